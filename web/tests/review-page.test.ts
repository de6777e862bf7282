// The review window's page, built, in headless Chromium: a stub bridge whose
// answers each test sets, and real H.264 clips made by ffmpeg, served the way
// the shell's loopback file server serves them (one encoded path segment
// under a token, Range requests answered with 206).
import { execFile } from 'node:child_process';
import { copyFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  closePage as closeReview,
  emit,
  release,
  sent,
  setAnswers,
  usePages,
  type Answer,
  type Answers,
} from './support/pages';

const pages = usePages({ viewport: { width: 900, height: 820 } });

// The clips: 6 s of ffmpeg's test picture, 320x240, 30 fps, a key frame every
// half second; the second is the same video under the next save's name; the
// third is not a video at all; the fourth is a second of a smaller picture,
// 160x90.
let clipPath = '';
let nextPath = '';
let brokenPath = '';
let smallPath = '';

beforeAll(async () => {
  const scratch = pages.scratch;
  clipPath = join(scratch, 'Vantrel 2026-12-14 at 14.05.03.mp4');
  nextPath = join(scratch, 'Vantrel 2026-12-14 at 14.07.41.mp4');
  brokenPath = join(scratch, 'Vantrel 2026-12-14 at 14.09.00.mp4');
  smallPath = join(scratch, 'Vantrel 2026-12-14 at 14.10.30.mp4');
  await promisify(execFile)('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=30', '-t', '6',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '15', '-movflags', '+faststart', clipPath,
  ]);
  await promisify(execFile)('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=30', '-t', '1',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', smallPath,
  ]);
  await copyFile(clipPath, nextPath);
  await writeFile(brokenPath, Buffer.alloc(4096, 7));
  for (const path of [clipPath, nextPath, brokenPath, smallPath]) pages.allow(path);
});

const steps = [
  { at: 0.5, text: 'Clicked “Sign in”', kind: 'click', app: 'Firefox', x: 10, y: 20 },
  { at: 1.5, text: 'Typed tess', kind: 'text', app: 'Firefox', x: null, y: null },
  { at: 2.5, text: 'Pressed Enter', kind: 'key', app: 'Firefox', x: null, y: null },
  { at: 4.25, text: 'Clicked Save', kind: 'click', app: 'Firefox', x: 5, y: 6 },
];

function info(path = clipPath, more: Record<string, unknown> = {}) {
  return {
    name: path.slice(pages.scratch.length + 1, -'.mp4'.length),
    path,
    seconds: 6,
    sizeBytes: 6291456,
    details: '{\n  "app": {\n    "version": "1.1.0"\n  }\n}',
    steps,
    ...more,
  };
}

const answers = (more: Answers = {}): Answers => ({
  review_info: { value: info() },
  overview: { value: { input: { mode: 'clicks' } } },
  jira_status: { value: { connected: false } },
  github_status: { error: 'Command github_status not found' },
  linear_status: { error: 'Command linear_status not found' },
  ...more,
});

// Opens the review page with the clock installed first (running, unless the
// test wants it still); `ready` waits until the clip's player knows its length.
async function openReview(given: Answers, ready = true, clock: 'running' | 'paused' = 'running'): Promise<Page> {
  const page = await pages.open('/review', { answers: given, clock });
  await page.locator('main.review').waitFor();
  if (ready) await expect.poll(() => logs(page)).toContainEqual(expect.stringMatching(/^player: /));
  return page;
}

const logs = async (page: Page) => (await sent(page, 'review_log')).map((m) => String(m.args.message));

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const slider = (page: Page, which: 'Start' | 'End') =>
  page.getByRole('slider', { name: `${which} of the part to keep` });
const valueOf = async (page: Page, which: 'Start' | 'End') =>
  Number(await slider(page, which).getAttribute('aria-valuenow'));
const player = (page: Page) =>
  page.evaluate(() => {
    const v = document.querySelector('video')!;
    return { t: v.currentTime, paused: v.paused };
  });
const clock = (page: Page) => page.locator('.clock').innerText();
// The video plays in real time, whatever the page's clock says, and a busy
// machine may let a short clip play to its end between two steps of a test.
// At rate 0 a playing video stays playing where it is; the test sets the rate
// back to 1 when it wants the video to move on.
const playRate = (page: Page, rate: number) =>
  page.evaluate((rate) => void (document.querySelector('video')!.playbackRate = rate), rate);

// Moves the playhead with the page's arrow keys (from the body, so nothing
// focused takes them) and waits until the video shows that frame.
async function playheadTo(page: Page, seconds: number): Promise<void> {
  await page.evaluate((t) => {
    const v = document.querySelector('video')!;
    v.currentTime = t;
    v.dispatchEvent(new Event('seeked'));
  }, seconds);
  await expect.poll(async () => (await player(page)).t).toBeCloseTo(seconds, 3);
}

describe('opening', () => {
  it('before the clip arrives says so; a refused clip shows the sentence alone', async () => {
    const page = await openReview(answers({ review_info: { hold: true } }), false);
    expect(await page.locator('.body').innerText()).toBe('Opening the clip…');
    const save = button(page, 'Save .zip');
    expect(await save.isDisabled()).toBe(true);
    await release(page, 'review_info', { error: 'There is no clip to review yet.' });
    const alert = page.getByRole('alert');
    await expect.poll(() => alert.innerText()).toBe('There is no clip to review yet.');
    expect(await alert.getAttribute('class')).toBe('error');
    expect(await page.locator('.body').innerText()).toBe('There is no clip to review yet.');
    expect(await button(page, 'Save video only').isDisabled()).toBe(true);

    // Only a "new-clip" brings a clip to a page that has none.
    await setAnswers(page, { review_info: { value: info() } });
    await emit(page, 'new-clip');
    await expect.poll(() => page.locator('h1').innerText()).toBe('Review your clip');
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(await save.isDisabled()).toBe(false);
    await closeReview(page);
  });

  it("plays the clip from the file server, logs the player's size and length and takes that length", async () => {
    // The back end measured 6.3 s; the player says 6 s: close enough to be the length.
    const page = await openReview(answers({ review_info: { value: info(clipPath, { seconds: 6.3 }) } }));
    expect(await logs(page)).toEqual(['player: 320x240, duration 6s (the clip says 6.300s)']);
    expect(await page.locator('header .name').innerText()).toBe('Vantrel 2026-12-14 at 14.05.03');
    expect(await page.locator('video').getAttribute('src')).toBe(
      `${pages.assetOrigin}${encodeURIComponent(clipPath)}`,
    );
    await expect.poll(() => clock(page)).toBe('0:00.0 / 0:06.0');
    expect(await valueOf(page, 'End')).toBe(6);
    expect(await slider(page, 'End').getAttribute('aria-valuetext')).toBe('0:06.0');
    expect(await page.locator('.trimmer .times > span').allInnerTexts()).toEqual(['0:00.0', 'Keeping 0:06.0', '0:06.0']);
    expect(await page.locator('.trimmer .times b').innerText()).toBe('0:06.0');
    expect(await page.locator('.goes .video').innerText()).toBe(
      'Video, 0:06.0 of 0:06.0, about 6.0 MB. The original stays as it is.',
    );
    const hint = page.locator('.column > p.hint');
    expect(await hint.innerText()).toBe(
      'Drag the handles, or press [ and ] at the playhead. Space plays, ← → step a second (with Shift a tenth).',
    );
    expect(await hint.locator('kbd').allInnerTexts()).toEqual(['[', ']', 'Space', '←', '→', 'Shift']);
    await page.getByText('Read what it says').click();
    expect(await page.locator('.goes pre').innerText()).toBe('{\n  "app": {\n    "version": "1.1.0"\n  }\n}');
    await closeReview(page);
  });

  it('a clip the player cannot decode says so and keeps the back end’s length for cutting and saving', async () => {
    const page = await openReview(answers({ review_info: { value: info(brokenPath, { seconds: 8 }) } }), false);
    const alert = page.getByRole('alert');
    await expect.poll(() => alert.count()).toBe(1);
    expect(await alert.innerText()).toBe('This clip could not be played here. It can still be cut and saved.');
    expect(await logs(page)).toEqual([expect.stringMatching(/^player error: code 4 /)]);
    expect(await page.locator('h1').innerText()).toBe('Review your clip');
    await slider(page, 'End').focus();
    await page.keyboard.press('Shift+ArrowLeft');
    expect(await valueOf(page, 'End')).toBe(7);
    await button(page, 'Save video only').click();
    await expect.poll(() => sent(page, 'review_save')).toHaveLength(1);
    expect((await sent(page, 'review_save'))[0].args.request).toMatchObject({ start: 0, end: 7 });
    await closeReview(page);
  });
});

describe('player', () => {
  // Animation frames stop in a covered window (here: the page's clock never
  // moves, so none come); the player's time updates alone must then stop the
  // video at the end of the kept part.
  it.each([
    ['with animation frames', 'running'],
    ['with animation frames stopped', 'paused'],
  ] as const)('plays the kept part from its start and stops at its end %s', async (_, pageClock) => {
    const page = await openReview(answers(), true, pageClock);
    await playheadTo(page, 2);
    await page.keyboard.press(']');
    expect(await valueOf(page, 'End')).toBeCloseTo(2, 3);
    await playheadTo(page, 0.5);
    await page.keyboard.press('[');
    expect(await valueOf(page, 'Start')).toBeCloseTo(0.5, 3);
    await playheadTo(page, 1.98);

    // Within 0.05 s of the end, Play starts over at the start: held there
    // until the test has seen it playing.
    await playRate(page, 0);
    await page.keyboard.press('Space');
    await expect.poll(() => player(page)).toEqual({ t: expect.closeTo(0.5, 3), paused: false });
    await expect.poll(() => button(page, 'Pause').count()).toBe(1);
    expect(await button(page, 'Pause').innerText()).toBe('Pause');
    await playRate(page, 1);
    await expect.poll(() => player(page)).toEqual({ t: expect.closeTo(1.999, 3), paused: true });
    await expect.poll(() => button(page, 'Play the part to keep').innerText()).toBe('Play');
    expect(await clock(page)).toBe('0:02.0 / 0:06.0');
    await closeReview(page);
  });

  it('the play button and a click on the video play and pause; a refused start is logged', async () => {
    const page = await openReview(answers());
    // Playing stays playing until the test pauses it.
    await playRate(page, 0);
    await button(page, 'Play the part to keep').click();
    await expect.poll(async () => (await player(page)).paused).toBe(false);
    await button(page, 'Pause').click();
    await expect.poll(async () => (await player(page)).paused).toBe(true);
    await page.locator('video').click();
    await expect.poll(async () => (await player(page)).paused).toBe(false);
    await page.locator('video').click();
    await expect.poll(() => button(page, 'Play the part to keep').count()).toBe(1);

    await page.evaluate(() => {
      HTMLMediaElement.prototype.play = () => Promise.reject(new DOMException('not now', 'NotAllowedError'));
    });
    await button(page, 'Play the part to keep').click();
    await expect.poll(() => logs(page)).toContain('play refused: not now');
    await closeReview(page);
  });
});

describe('trim bar', () => {
  it('handle keys move 0.1 s, 1 s with Shift, stay inside the clip and 0.1 s apart, and show the frame', async () => {
    const page = await openReview(answers());
    const start = slider(page, 'Start');
    await start.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowUp');
    expect(await valueOf(page, 'Start')).toBeCloseTo(0.2, 9);
    expect(await start.getAttribute('aria-valuetext')).toBe('0:00.2');
    expect(await player(page)).toEqual({ t: expect.closeTo(0.2, 3), paused: true });
    // Shift+Right on a handle moves it 1 s; on the page it would move the playhead 0.1 s.
    await page.keyboard.press('Shift+ArrowRight');
    expect(await valueOf(page, 'Start')).toBeCloseTo(1.2, 9);
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+ArrowLeft');
    expect(await valueOf(page, 'Start')).toBe(0);

    const end = slider(page, 'End');
    await end.focus();
    await page.keyboard.press('ArrowDown');
    expect(await valueOf(page, 'End')).toBeCloseTo(5.9, 9);
    expect(await player(page)).toEqual({ t: expect.closeTo(5.899, 3), paused: true });
    for (let i = 0; i < 8; i++) await page.keyboard.press('Shift+ArrowLeft');
    expect(await valueOf(page, 'End')).toBeCloseTo(0.1, 9);
    expect(await end.getAttribute('aria-valuemin')).toBe('0');
    expect(await start.getAttribute('aria-valuemax')).toBe(String(await valueOf(page, 'End')));
    for (let i = 0; i < 9; i++) await page.keyboard.press('Shift+ArrowRight');
    expect(await valueOf(page, 'End')).toBe(6);
    // Space and the brackets on a handle are the handle's own: nothing happens.
    await page.keyboard.press('Space');
    await page.keyboard.press('[');
    expect(await player(page)).toMatchObject({ paused: true });
    expect(await valueOf(page, 'Start')).toBe(0);
    await closeReview(page);
  });

  it('handles follow the pointer without jumping to it, clamp at the other handle, and the track moves the playhead', async () => {
    const page = await openReview(answers());
    const track = (await page.locator('.track').boundingBox())!;
    const x = (t: number) => track.x + (t / 6) * track.width;
    const y = track.y + track.height / 2;

    // Held 5 px right of the start handle's centre: 1 s of movement moves it 1 s.
    await page.mouse.move(x(0) + 5, y);
    await page.mouse.down();
    expect(await valueOf(page, 'Start')).toBe(0);
    await page.mouse.move(x(1) + 5, y, { steps: 4 });
    expect(await valueOf(page, 'Start')).toBeCloseTo(1, 1);
    expect(await player(page)).toEqual({ t: expect.closeTo(await valueOf(page, 'Start'), 3), paused: true });
    // Far past the end handle, and out of the track: it stops 0.1 s before the end.
    await page.mouse.move(track.x + track.width + 100, y, { steps: 4 });
    await page.mouse.up();
    expect(await valueOf(page, 'Start')).toBeCloseTo(5.9, 9);

    await page.mouse.move(x(6), y);
    await page.mouse.down();
    await page.mouse.move(x(0) - 50, y, { steps: 4 });
    await page.mouse.up();
    expect(await valueOf(page, 'End')).toBeCloseTo(6, 9);

    await slider(page, 'Start').focus();
    for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+ArrowLeft');
    await page.mouse.move(x(6) - 3, y);
    await page.mouse.down();
    await page.mouse.move(x(4.5) - 3, y, { steps: 4 });
    await page.mouse.up();
    expect(await valueOf(page, 'End')).toBeCloseTo(4.5, 1);
    expect(await player(page)).toEqual({ t: expect.closeTo(await valueOf(page, 'End') - 0.001, 3), paused: true });

    // A press on the track moves only the playhead, to the pointer.
    await page.mouse.click(x(3), y);
    expect(await player(page)).toEqual({ t: expect.closeTo(3, 1), paused: true });
    expect(await valueOf(page, 'Start')).toBeCloseTo(0.9, 9);
    expect(await valueOf(page, 'End')).toBeCloseTo(4.5, 1);
    await expect.poll(() => clock(page)).toBe('0:03.0 / 0:06.0');
    await closeReview(page);
  });

  it('"Start here" and "End here" keep at least 0.1 s, and the arrows step the playhead', async () => {
    const page = await openReview(answers());
    await playheadTo(page, 2);
    await button(page, 'Start here').click();
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('ArrowRight');
    await expect.poll(async () => (await player(page)).t).toBeCloseTo(3, 3);
    await page.keyboard.press('Shift+ArrowLeft');
    await expect.poll(async () => (await player(page)).t).toBeCloseTo(2.9, 3);
    await page.keyboard.press('Shift+ArrowRight');
    await button(page, 'End here').click();
    expect([await valueOf(page, 'Start'), await valueOf(page, 'End')]).toEqual([2, expect.closeTo(3, 3)]);

    await playheadTo(page, 5);
    await button(page, 'Start here').click();
    expect(await valueOf(page, 'Start')).toBeCloseTo(2.9, 3);
    await playheadTo(page, 1);
    await button(page, 'End here').click();
    expect(await valueOf(page, 'End')).toBeCloseTo(3, 3);
    await button(page, 'Start here').click();
    await button(page, 'End here').click();
    expect([await valueOf(page, 'Start'), await valueOf(page, 'End')]).toEqual([1, expect.closeTo(1.1, 9)]);
    expect(await button(page, 'Start here').getAttribute('title')).toBe('Start the clip here ( [ )');
    expect(await button(page, 'End here').getAttribute('title')).toBe('End the clip here ( ] )');
    await closeReview(page);
  });
});

describe('keys', () => {
  it('leave focused pickers, editable text, fields and buttons alone', async () => {
    const page = await openReview(answers());
    // Pickers of the send panels and editable text take Space and the arrows themselves.
    await page.evaluate(() => {
      const column = document.querySelectorAll('.column')[1];
      const select = document.createElement('select');
      select.setAttribute('aria-label', 'Repository');
      for (const name of ['octo/app', 'octo/web']) select.append(new Option(name, name));
      const editable = document.createElement('div');
      editable.contentEditable = 'true';
      editable.innerHTML = '<b>words</b>';
      column.append(select, editable);
    });
    const keys = ['Space', 'ArrowRight', 'Shift+ArrowLeft', 'BracketRight'];
    // Clicking a select would open its popup, which takes the keys before the page could.
    for (const target of ['select', '[contenteditable] b', '#review-title']) {
      if (target === 'select') await page.locator(target).focus();
      else await page.locator(target).click();
      for (const key of keys) await page.keyboard.press(key);
      expect(await player(page), target).toEqual({ t: 0, paused: true });
      expect(await valueOf(page, 'End'), target).toBe(6);
    }
    // Shift+Left selected the typed space, which "]" replaced.
    expect(await page.locator('#review-title').inputValue()).toBe(']');

    // Space in the notes types a space; on a focused button it presses the button.
    await page.locator('#review-notes').fill('a');
    await page.locator('#review-notes').press('Space');
    expect(await page.locator('#review-notes').inputValue()).toBe('a ');
    await playheadTo(page, 2);
    await button(page, 'End here').focus();
    await page.keyboard.press('Space');
    expect(await valueOf(page, 'End')).toBeCloseTo(2, 3);
    expect(await player(page)).toMatchObject({ paused: true });
    await closeReview(page);
  });

  it('Ctrl+W closes the window from anywhere, and a refused close is only logged', async () => {
    const page = await openReview(answers({ 'op:window.close': { error: 'window.close is not allowed here' } }));
    await page.locator('#review-notes').fill('draft');
    await page.locator('#review-notes').press('Control+w');
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+W');
    expect(await sent(page, 'window.close')).toEqual([
      { op: 'window.close', args: {} },
      { op: 'window.close', args: {} },
    ]);
    await expect.poll(() => logs(page)).toContain('could not close the window: window.close is not allowed here');
    expect(await page.locator('#review-notes').inputValue()).toBe('draft');
    await closeReview(page);
  });
});

describe('a newer clip', () => {
  it('is offered, not swapped in; "Review it instead" starts afresh but keeps the details choice', async () => {
    const page = await openReview(answers());
    await page.locator('#review-title').fill('Login does nothing');
    await page.locator('#review-notes').fill('Twice.');
    await page.getByLabel('System details').uncheck();
    await slider(page, 'End').focus();
    await page.keyboard.press('Shift+ArrowLeft');
    await button(page, 'Remove: Typed tess').click();

    // The same clip again changes nothing.
    await emit(page, 'new-clip');
    await expect.poll(() => sent(page, 'review_info')).toHaveLength(2);
    expect(await page.locator('.notice').count()).toBe(0);

    await setAnswers(page, { review_info: { value: info(nextPath, { seconds: 6, steps: null }) } });
    await emit(page, 'new-clip');
    const notice = page.locator('.notice');
    await expect.poll(() => notice.count()).toBe(1);
    expect(await notice.locator('p').innerText()).toBe('A newer clip was saved.');
    expect(await notice.getByRole('button').innerText()).toBe('Review it instead');
    expect(await page.locator('#review-title').inputValue()).toBe('Login does nothing');
    expect(await page.locator('header .name').innerText()).toBe('Vantrel 2026-12-14 at 14.05.03');
    expect(await valueOf(page, 'End')).toBe(5);

    // Playing the shown clip when switching (still playing, held at its
    // start): the new one starts paused at 0.
    await playRate(page, 0);
    await button(page, 'Play the part to keep').click();
    await expect.poll(() => button(page, 'Pause').count()).toBe(1);
    await button(page, 'Review it instead').click();
    await expect.poll(() => page.locator('header .name').innerText()).toBe('Vantrel 2026-12-14 at 14.07.41');
    // The new clip's player knows its picture and length before the test
    // reads or clicks anything placed below the video.
    const ready = expect.stringMatching(/^player: /);
    await expect.poll(() => logs(page)).toEqual([ready, ready]);
    await expect.poll(() => button(page, 'Play the part to keep').count()).toBe(1);
    expect(await player(page)).toEqual({ t: 0, paused: true });
    expect(await clock(page)).toBe('0:00.0 / 0:06.0');
    expect(await notice.count()).toBe(0);
    expect(await page.locator('#review-title').inputValue()).toBe('');
    expect(await page.locator('#review-notes').inputValue()).toBe('');
    expect(await page.getByLabel('System details').isChecked()).toBe(false);
    expect(await valueOf(page, 'End')).toBe(6);
    // Nothing of the old playing goes on: the playhead can go past the kept end.
    await slider(page, 'End').focus();
    await page.keyboard.press('Shift+ArrowLeft');
    const track = (await page.locator('.track').boundingBox())!;
    await page.mouse.click(track.x + (5.5 / 6) * track.width, track.y + track.height / 2);
    await expect.poll(() => clock(page)).toBe('0:05.5 / 0:06.0');
    expect(await player(page)).toEqual({ t: expect.closeTo(5.5, 1), paused: true });
    expect(await page.locator('video').getAttribute('src')).toBe(`${pages.assetOrigin}${encodeURIComponent(nextPath)}`);
    // That clip kept no steps; input logging is on but was not watching.
    await expect.poll(() => page.locator('.goes > p.hint').innerText()).toBe(
      'Vantrel wasn’t watching clicks and keys when this clip was saved. Check Settings',
    );
    await button(page, 'Save .zip').click();
    await expect.poll(() => sent(page, 'review_save')).toHaveLength(1);
    expect((await sent(page, 'review_save'))[0].args.request).toMatchObject({
      clip: 'Vantrel 2026-12-14 at 14.07.41',
      title: '',
      includeDetails: false,
      steps: [],
    });
    await closeReview(page);
  });

  it("keeps the player's box while it loads: nothing below it moves when the picture comes; another size gets its own box", async () => {
    const page = await openReview(answers());
    const boxes = async () => ({
      video: await page.locator('video').boundingBox(),
      track: await page.locator('.track').boundingBox(),
    });
    const shown = (await boxes()).video!;
    await setAnswers(page, { review_info: { value: info(nextPath) } });
    await emit(page, 'new-clip');
    const held = pages.hold(nextPath);
    await button(page, 'Review it instead').click();
    await held.asked;
    // The new clip is asked for and has no picture yet.
    expect(await page.evaluate(() => document.querySelector('video')!.readyState)).toBe(0);
    const loading = await boxes();
    expect(loading.video).toMatchObject({ width: shown.width, height: shown.height });

    held.release();
    const ready = expect.stringMatching(/^player: /);
    await expect.poll(() => logs(page)).toEqual([ready, ready]);
    expect(await boxes()).toEqual(loading);

    // A clip of another size gets its own box once its picture arrives.
    await setAnswers(page, { review_info: { value: info(smallPath, { seconds: 1 }) } });
    await emit(page, 'new-clip');
    await button(page, 'Review it instead').click();
    await expect.poll(() => logs(page)).toEqual([ready, ready, ready]);
    expect(await page.locator('video').boundingBox()).toMatchObject({ width: 160, height: 90 });
    await closeReview(page);
  });
});

describe('what goes with it', () => {
  it('lists the kept steps at their time in the saved video; each seeks, each can be removed and put back', async () => {
    const page = await openReview(answers());
    const list = page.getByRole('list', { name: 'What you did' });
    const count = page.locator('.goes .count');
    expect(await count.innerText()).toBe('4 steps');

    // Keep 1.5 s to 4.25 s: both ends are in.
    await playheadTo(page, 1.5);
    await page.keyboard.press('[');
    await playheadTo(page, 4.25);
    await page.keyboard.press(']');
    expect(await count.innerText()).toBe('3 steps');
    expect(await list.locator('li button.time').allInnerTexts()).toEqual(['0:00', '0:01', '0:02']);
    expect(await list.locator('li .text').allInnerTexts()).toEqual(['Typed tess', 'Pressed Enter', 'Clicked Save']);
    expect(await list.locator('li button.time').first().getAttribute('title')).toBe('Show this moment');
    await list.getByRole('button', { name: '0:01' }).click();
    expect(await player(page)).toEqual({ t: expect.closeTo(2.5, 3), paused: true });

    await button(page, 'Remove: Pressed Enter').click();
    expect(await count.innerText()).toBe('2 steps');
    // Moving the start past the removed step and back leaves it removed.
    await slider(page, 'Start').focus();
    for (let i = 0; i < 2; i++) await page.keyboard.press('Shift+ArrowRight');
    expect(await count.innerText()).toBe('1 step');
    for (let i = 0; i < 2; i++) await page.keyboard.press('Shift+ArrowLeft');
    expect(await list.locator('li .text').allInnerTexts()).toEqual(['Typed tess', 'Clicked Save']);
    await button(page, 'Save .zip').click();
    await expect.poll(() => sent(page, 'review_save')).toHaveLength(1);

    await button(page, 'Put back what I removed').click();
    expect(await list.locator('li .text').allInnerTexts()).toEqual(['Typed tess', 'Pressed Enter', 'Clicked Save']);
    expect(await button(page, 'Put back what I removed').count()).toBe(0);
    // Without the steps nothing is listed or sent; the count stays.
    await page.getByLabel(/What you did/).first().uncheck();
    expect(await list.count()).toBe(0);
    expect(await count.innerText()).toBe('3 steps');
    await button(page, 'Save video only').click();
    await expect.poll(() => sent(page, 'review_save')).toHaveLength(2);
    expect((await sent(page, 'review_save')).map((m) => m.args.request)).toEqual([
      {
        clip: 'Vantrel 2026-12-14 at 14.05.03',
        start: 1.5,
        end: expect.closeTo(4.25, 3),
        title: '',
        notes: '',
        includeDetails: true,
        steps: [1, 3],
        zip: true,
      },
      expect.objectContaining({ steps: [], zip: false }),
    ]);

    // Nothing kept: the list says so.
    await page.getByLabel(/What you did/).first().check();
    await slider(page, 'End').focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
    expect(await count.innerText()).toBe('2 steps');
    await slider(page, 'Start').focus();
    await page.keyboard.press('ArrowRight');
    await button(page, 'Remove: Pressed Enter').click();
    expect(await count.innerText()).toBe('0 steps');
    expect(await list.locator('li').allInnerTexts()).toEqual(['Nothing in the part you keep.']);
    await closeReview(page);
  });

  it.each([
    ['an empty step list', [], { value: {} }, 'What you did: no clicks or keys were recorded in this clip.', null],
    [
      'no step list while input logging is off',
      null,
      { value: { input: { mode: 'off' } } },
      'Vantrel can also list your clicks and shortcuts here, so a ticket says how to get there. Turn on…',
      'Turn on…',
    ],
    [
      'no step list while logging clicks',
      null,
      { value: { input: { mode: 'clicks' } } },
      'Vantrel wasn’t watching clicks and keys when this clip was saved. Check Settings',
      'Check Settings',
    ],
    ['no step list and no overview', null, { error: 'Command overview not found' }, null, null],
  ] as const)('%s', async (_, clipSteps, overview, hint, action) => {
    const page = await openReview(
      answers({ review_info: { value: info(clipPath, { steps: clipSteps }) }, overview: overview as Answer }),
    );
    const shown = page.locator('.goes > p.hint');
    if (hint === null) {
      await expect.poll(() => sent(page, 'overview')).toHaveLength(1);
      expect(await shown.count()).toBe(0);
    } else {
      await expect.poll(() => shown.innerText()).toBe(hint);
    }
    expect(await page.locator('.goes .count').count()).toBe(0);
    if (action) {
      await button(page, action).click();
      await expect.poll(() => sent(page, 'show_settings')).toEqual([{ cmd: 'show_settings', args: { tab: 'recording' } }]);
    }
    await closeReview(page);
  });
});

describe('saving', () => {
  it('holds both buttons while saving, then names the export and shows it in Files; a failure shows the sentence', async () => {
    const page = await openReview(answers({ review_save: { hold: true } }));
    await page.locator('#review-title').fill('  Login: does nothing ');
    await page.locator('#review-notes').fill('Line one\nLine two');
    const status = page.locator('footer .status');
    await button(page, 'Save .zip').click();
    expect(await status.innerText()).toBe('Saving…');
    expect(await button(page, 'Save .zip').isDisabled()).toBe(true);
    expect(await button(page, 'Save video only').isDisabled()).toBe(true);
    const [request] = await sent(page, 'review_save');
    expect(JSON.stringify(request.args)).toBe(
      JSON.stringify({
        request: {
          clip: 'Vantrel 2026-12-14 at 14.05.03',
          start: 0,
          end: 6,
          title: '  Login: does nothing ',
          notes: 'Line one\nLine two',
          includeDetails: true,
          steps: [0, 1, 2, 3],
          zip: true,
        },
      }),
    );
    await release(page, 'review_save', { value: { name: 'Vantrel 2026-12-14 at 14.05.03 - Login does nothing.zip' } });
    await expect.poll(() => status.innerText()).toBe(
      'Saved Vantrel 2026-12-14 at 14.05.03 - Login does nothing.zip Show in Files',
    );
    expect(await status.getAttribute('aria-live')).toBe('polite');
    await button(page, 'Show in Files').click();
    await expect.poll(() => sent(page, 'reveal_export')).toHaveLength(1);

    const refusal =
      'A newer clip was saved. Press “Review it instead” at the top of this window to carry on with that one; this clip\'s file is still in your clips folder.';
    await button(page, 'Save video only').click();
    expect(await status.innerText()).toBe('Saving…');
    await release(page, 'review_save', { error: refusal });
    await expect.poll(() => status.getByRole('alert').innerText()).toBe(refusal);
    expect(await status.getByRole('alert').getAttribute('class')).toBe('problem');
    expect(await page.locator('#review-title').inputValue()).toBe('  Login: does nothing ');
    expect(await button(page, 'Save .zip').isDisabled()).toBe(false);
    await closeReview(page);
  });

  it.each([
    ['no tracker connected', {}, false],
    ['Jira connected', { jira_status: { value: { connected: true } } }, true],
    ['only GitHub connected', { github_status: { value: { connected: true } } }, true],
  ] as const)('"Save .zip" with %s is quiet: %s', async (_, statuses, quiet) => {
    const page = await openReview(answers(statuses as Answers));
    await expect.poll(() => sent(page, 'linear_status')).toHaveLength(1);
    await expect.poll(async () => (await button(page, 'Save .zip').getAttribute('class')) ?? '').toBe(quiet ? 'quiet' : '');
    expect(await page.locator('footer .hint').innerText()).toBe('Or save on this computer:');
    await closeReview(page);
  });

  it('reads each tracker only once the shell delivers its change event', async () => {
    const page = await openReview(answers({ 'op:event.listen': { hold: true } }));
    const listens = async () => (await sent(page, 'event.listen')).map((m) => m.args.event);
    await expect
      .poll(listens)
      .toEqual(expect.arrayContaining(['new-clip', 'jira-changed', 'github-changed', 'linear-changed']));
    for (const tracker of ['jira', 'github', 'linear']) expect(await sent(page, `${tracker}_status`)).toEqual([]);
    await setAnswers(page, { 'op:event.listen': { value: null } });
    for (const _ of await listens()) await release(page, 'op:event.listen', { value: null });
    for (const tracker of ['jira', 'github', 'linear'])
      await expect.poll(async () => (await sent(page, `${tracker}_status`)).length).toBeGreaterThan(0);
    await closeReview(page);
  });

  it('follows a tracker connected later', async () => {
    const page = await openReview(answers());
    await setAnswers(page, { linear_status: { value: { connected: true } } });
    await emit(page, 'linear-changed');
    await expect.poll(() => button(page, 'Save .zip').getAttribute('class')).toBe('quiet');
    await closeReview(page);
  });
});
