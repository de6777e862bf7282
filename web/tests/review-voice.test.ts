// The review page's voice-over card in headless Chromium: a stub bridge for
// the voice commands, a real H.264 clip and a real AAC take from ffmpeg, both
// served by the loopback file server.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { closePage, emit, release, sent, setAnswers, tick, usePages, type Answers } from './support/pages';

const pages = usePages({ viewport: { width: 900, height: 900 } });
const run = promisify(execFile);

let clipPath = '';
let nextPath = '';
let takePath = '';

beforeAll(async () => {
  clipPath = join(pages.scratch, 'Vantrel 2026-12-14 at 14.05.03.mp4');
  nextPath = join(pages.scratch, 'Vantrel 2026-12-14 at 14.07.41.mp4');
  takePath = join(pages.scratch, 'vantrel-voice-42', 'voice-1.m4a');
  await run('mkdir', ['-p', join(pages.scratch, 'vantrel-voice-42')]);
  await run('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=30', '-t', '8',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '15', '-movflags', '+faststart', clipPath,
  ]);
  await run('cp', [clipPath, nextPath]);
  await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=duration=3', '-ac', '1', '-c:a', 'aac', takePath]);
  for (const path of [clipPath, nextPath, takePath]) pages.allow(path);
});

const clipName = 'Vantrel 2026-12-14 at 14.05.03';
const info = (path = clipPath) => ({
  name: path.slice(pages.scratch.length + 1, -'.mp4'.length),
  path,
  seconds: 8,
  sizeBytes: 1000,
  details: '{}',
  steps: [],
});
const take = (more: Record<string, unknown> = {}) => ({ clip: clipName, path: takePath, offset: 4, duration: 3, ...more });

const answers = (more: Answers = {}): Answers => ({
  review_info: { value: info() },
  voice_status: { value: { supported: true, mic: 'allowed' } },
  voice_take: { value: null },
  voice_level: { value: 0.42 },
  ...more,
});

async function openReview(given: Answers, clock: 'running' | 'none' = 'running'): Promise<Page> {
  const page = await pages.open('/review', { answers: given, clock });
  await page.locator('main.review').waitFor();
  await expect.poll(() => sent(page, 'review_log')).toContainEqual(expect.objectContaining({ cmd: 'review_log' }));
  return page;
}

const card = (page: Page) => page.getByRole('region', { name: 'Voice-over' });
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const video = (page: Page) =>
  page.evaluate(() => {
    const v = document.querySelector('video')!;
    return { t: v.currentTime, paused: v.paused };
  });
const audio = (page: Page) =>
  page.evaluate(() => {
    const a = document.querySelector('.voice audio') as HTMLAudioElement | null;
    return a && { t: a.currentTime, paused: a.paused };
  });
// The page's video starts playing only when the test lets it, as a video
// slow to start does: meanwhile the take runs at the kept start. A playing
// video reaches the kept end in real time, whatever the page's clock says,
// and ends the take there. Gives what lets it play, and where each play()
// found the video.
interface HeldPlay {
  letPlay: () => Promise<void>;
  playedFrom: () => Promise<number[]>;
}
async function holdPlay(page: Page): Promise<HeldPlay> {
  await page.evaluate(() => {
    const real = HTMLMediaElement.prototype.play;
    const held = window as unknown as { letPlay: () => void; playedFrom: number[] };
    const gate = new Promise<void>((resolve) => (held.letPlay = resolve));
    held.playedFrom = [];
    HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
      held.playedFrom.push(this.currentTime);
      return gate.then(() => real.call(this));
    };
  });
  return {
    letPlay: () => page.evaluate(() => (window as unknown as { letPlay: () => void }).letPlay()),
    playedFrom: () => page.evaluate(() => (window as unknown as { playedFrom: number[] }).playedFrom),
  };
}
const storedChoice = (page: Page) => page.evaluate(() => localStorage.getItem('voice-rerecord-warning-off'));

describe('voice-over card', () => {
  it('shows only once the back end says it is supported, with the empty body', async () => {
    const held = await openReview(answers({ voice_status: { hold: true } }));
    expect(await card(held).count()).toBe(0);
    await release(held, 'voice_status', { value: { supported: false, mic: 'allowed' } });
    await expect.poll(() => sent(held, 'voice_take')).toHaveLength(1);
    expect(await card(held).count()).toBe(0);
    await closePage(held);

    const page = await openReview(answers());
    await expect.poll(() => card(page).count()).toBe(1);
    expect(await card(page).innerText()).toBe(
      'Voice-over\n\nThe clip plays from the start of the part you keep while you talk over it. Nothing is recorded ' +
        'until you press the button, and your voice stays on this computer until you save or send the clip.\n\n' +
        'Record voice-over',
    );
    expect((await sent(page, 'voice_take'))[0].args).toEqual({ clip: clipName });
    await closePage(page);
  });

  it('records from the kept start with a live level, locks the page, and the kept end stops the take', async () => {
    const page = await openReview(answers({ voice_start: { value: null }, voice_stop: { value: take({ offset: 1, duration: 2.5 }) } }));
    // Keep 1.0 to 2.0.
    await page.evaluate(() => {
      const v = document.querySelector('video')!;
      v.currentTime = 2;
      v.dispatchEvent(new Event('seeked'));
    });
    await page.keyboard.press(']');
    await page.evaluate(() => {
      const v = document.querySelector('video')!;
      v.currentTime = 1;
      v.dispatchEvent(new Event('seeked'));
    });
    await page.keyboard.press('[');
    await page.evaluate(() => (document.querySelector('video')!.currentTime = 0.2));
    // The kept part plays for one second: the level is checked before the
    // video may start.
    const video = await holdPlay(page);

    await button(page, 'Record voice-over').click();
    await expect.poll(() => page.getByRole('status').innerText()).toBe('Recording…\nStop');
    expect((await sent(page, 'voice_start'))[0].args).toEqual({ clip: clipName, offset: 1 });
    expect(await video.playedFrom()).toEqual([1]);
    expect(await page.locator('button.play').isDisabled()).toBe(true);
    expect(await card(page).locator('.hint').innerText()).toBe(
      'Talk over the clip as it plays. It stops by itself at the end of the part you keep.',
    );
    await expect.poll(() => card(page).locator('.level span').getAttribute('style')).toBe('width: 42%;');
    // The level is asked for again and again while the take runs.
    const polls = (await sent(page, 'voice_level')).length;
    await tick(page, 300);
    await expect
      .poll(async () => (await sent(page, 'voice_level')).length, { message: 'the level polled on while the take runs' })
      .toBeGreaterThanOrEqual(polls + 2);

    // The player pauses at the kept end; that ends the take.
    await video.letPlay();
    await expect
      .poll(() => sent(page, 'voice_stop'), { message: 'the video playing on to the kept end (2 s) stops the take' })
      .toHaveLength(1);
    await expect.poll(() => card(page).locator('p').first().innerText()).toBe(
      'Your voice, 0:02.5. It plays along with the clip, and goes into the video you save or send.',
    );
    expect(await card(page).locator('audio').getAttribute('src')).toBe(`${pages.assetOrigin}${encodeURIComponent(takePath)}`);
    expect(await card(page).locator('audio').getAttribute('controls')).toBeNull();
    expect(await page.locator('button.play').isDisabled()).toBe(false);
    const polled = (await sent(page, 'voice_level')).length;
    await tick(page, 500);
    expect((await sent(page, 'voice_level')).length).toBe(polled);
    await closePage(page);
  });

  it.each([
    ['a take too short', { voice_stop: { value: null } }, 'Nothing was recorded.'],
    ['a failing stop', { voice_stop: { error: 'The shell said no.' } }, 'The shell said no.'],
  ])('Stop with %s explains it', async (_, more, text) => {
    const page = await openReview(answers({ voice_start: { value: null }, ...more }));
    // The take runs until Stop: the video plays without moving on (rate 0),
    // so it cannot reach the kept end and stop the take by itself first.
    await page.evaluate(() => void (document.querySelector('video')!.playbackRate = 0));
    await button(page, 'Record voice-over').click();
    await button(page, 'Stop').click();
    await expect.poll(() => card(page).locator('.voiceProblem').innerText()).toBe(text);
    expect(await card(page).locator('.voiceProblem').getAttribute('role')).toBe('alert');
    expect(await video(page)).toMatchObject({ paused: true });
    expect(await button(page, 'Record voice-over').count()).toBe(1);
    await closePage(page);
  });

  it('a refused start shows the sentence, asks the status again, and offers Settings only when denied', async () => {
    const refused =
      "Vantrel isn't allowed to use the microphone. Allow it in Settings → Privacy & Security → Microphone, then try again.";
    const page = await openReview(answers({ voice_start: { error: refused }, voice_status: { value: { supported: true, mic: 'ask' } } }));
    await button(page, 'Record voice-over').click();
    await expect.poll(() => card(page).locator('.voiceProblem').innerText()).toBe(refused);
    await expect.poll(() => sent(page, 'voice_status')).toHaveLength(2);
    expect(await button(page, 'Open Settings').count()).toBe(0);
    expect(await video(page)).toMatchObject({ paused: true });

    await setAnswers(page, { voice_status: { value: { supported: true, mic: 'denied' } } });
    await button(page, 'Record voice-over').click();
    await expect.poll(() => button(page, 'Open Settings').count()).toBe(1);
    await button(page, 'Open Settings').click();
    await expect.poll(() => sent(page, 'voice_open_settings')).toHaveLength(1);
    await closePage(page);
  });

  it('a video that will not play stops the fresh take and says why', async () => {
    const page = await openReview(answers({ voice_start: { value: null }, voice_stop: { value: take() } }));
    await page.evaluate(() => {
      HTMLMediaElement.prototype.play = () => Promise.reject(new DOMException('not now', 'NotAllowedError'));
    });
    await button(page, 'Record voice-over').click();
    await expect.poll(() => card(page).locator('.voiceProblem').innerText()).toBe(
      'The clip wouldn’t play, so nothing was recorded (not now).',
    );
    expect(await sent(page, 'voice_stop')).toHaveLength(1);
    await closePage(page);
  });

  it('recording again warns first; the warning can be switched off, and Cancel stores nothing', async () => {
    const page = await openReview(answers({ voice_take: { value: take() }, voice_start: { value: null } }));
    await expect.poll(() => button(page, 'Remove').count()).toBe(1);
    await button(page, 'Record again').click();
    const warning = card(page).getByRole('alert');
    expect(await warning.innerText()).toBe(
      'Recording again removes your current voice-over.\n\nDon’t show this again\nRecord again\nCancel',
    );
    await warning.getByLabel('Don’t show this again').check();
    await button(page, 'Cancel').click();
    expect(await storedChoice(page)).toBeNull();
    expect(await sent(page, 'voice_start')).toHaveLength(0);

    await button(page, 'Record again').click();
    await warning.getByLabel('Don’t show this again').check();
    await warning.getByRole('button', { name: 'Record again' }).click();
    await expect.poll(() => sent(page, 'voice_start')).toHaveLength(1);
    expect(await storedChoice(page)).toBe('1');
    await closePage(page);

    // With the warning off, "Record again" starts at once.
    const next = await pages.newPage({ answers: answers({ voice_take: { value: take() }, voice_start: { value: null } }) });
    await next.addInitScript(() => localStorage.setItem('voice-rerecord-warning-off', '1'));
    await next.goto(`${pages.origin}/review`);
    await expect.poll(() => button(next, 'Remove').count()).toBe(1);
    await button(next, 'Record again').click();
    await expect.poll(() => sent(next, 'voice_start')).toHaveLength(1);
    expect(await card(next).getByRole('alert').count()).toBe(0);
    await closePage(next);
  });

  it('Remove discards the take; another clip drops it on both sides', async () => {
    const page = await openReview(answers({ voice_take: { value: take() } }));
    await expect.poll(() => button(page, 'Remove').count()).toBe(1);
    await button(page, 'Remove').click();
    await expect.poll(() => button(page, 'Record voice-over').count()).toBe(1);
    expect(await sent(page, 'voice_discard')).toHaveLength(1);
    await closePage(page);

    const again = await openReview(answers({ voice_take: { value: take() } }));
    await expect.poll(() => button(again, 'Remove').count()).toBe(1);
    await setAnswers(again, { review_info: { value: info(nextPath) } });
    await emit(again, 'new-clip');
    await button(again, 'Review it instead').click();
    await expect.poll(() => button(again, 'Record voice-over').count()).toBe(1);
    expect(await sent(again, 'voice_discard')).toHaveLength(1);
    // The take is asked for only for the first clip shown.
    expect(await sent(again, 'voice_take')).toHaveLength(1);
    await closePage(again);
  });

  it('the take sounds only inside its own stretch of the playing clip', async () => {
    const page = await openReview(answers({ voice_take: { value: take() } }), 'none');
    await expect.poll(() => audio(page)).not.toBeNull();
    // At rate 0 the video plays without moving on.
    const playFrom = (t: number, rate = 1) =>
      page.evaluate(
        ([t, rate]) => {
          const v = document.querySelector('video')!;
          v.playbackRate = rate;
          v.currentTime = t;
          return v.play();
        },
        [t, rate] as const,
      );
    const pause = () => page.evaluate(() => document.querySelector('video')!.pause());

    await playFrom(5);
    await expect.poll(() => audio(page)).toMatchObject({ paused: false });
    // Where the take is against where the video is, read at one moment: the
    // page puts a drift right at its next frame, which a busy machine delays.
    // A busy machine may also let the video play past the take's stretch (4 s
    // to 7 s) before a look: it then plays from 5 s again, and that look
    // counts as no match.
    const drift = () =>
      page.evaluate(() => {
        const v = document.querySelector('video')!;
        const a = document.querySelector('.voice audio') as HTMLAudioElement;
        if (v.paused || v.currentTime < 4 || v.currentTime >= 7) {
          v.currentTime = 5;
          void v.play();
          return Infinity;
        }
        return Math.abs(a.currentTime - (v.currentTime - 4));
      });
    await expect
      .poll(drift, { message: 'the take follows the video playing inside its stretch, 4 s behind it' })
      .toBeLessThan(0.3);
    await pause();
    await expect.poll(() => audio(page)).toMatchObject({ paused: true });

    // Playing before the stretch, held there: the take stays quiet through
    // the page's next frames.
    await playFrom(2, 0);
    await expect.poll(async () => (await video(page)).paused).toBe(false);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await audio(page)).toMatchObject({ paused: true });
    expect(await video(page)).toEqual({ t: 2, paused: false });
    await pause();
    await playFrom(7.5);
    await expect.poll(async () => (await video(page)).t).toBeGreaterThan(7.55);
    expect(await audio(page)).toMatchObject({ paused: true });
    await closePage(page);
  });
});
