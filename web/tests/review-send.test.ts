// Sending from the review window, in headless Chromium against a stub bridge:
// which tracker the page offers and shows, and the GitHub and Linear panels'
// roads (lookups, send, progress, retry, link). The page's clock is paused
// from the start, so the 300 ms lookup wait moves only when a test moves it.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { closePage, emit, release, sent, setAnswers, tick, usePages, type Answers } from './support/pages';

const pages = usePages({ viewport: { width: 900, height: 820 } });

let clipPath = '';

beforeAll(async () => {
  clipPath = join(pages.scratch, 'Vantrel 2026-12-14 at 14.05.03.mp4');
  await promisify(execFile)('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=10', '-t', '2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clipPath,
  ]);
  pages.allow(clipPath);
});

const clipInfo = () => ({
  name: 'Vantrel 2026-12-14 at 14.05.03',
  path: clipPath,
  seconds: 2,
  sizeBytes: 100000,
  details: '{}',
  steps: [{ at: 0.5, text: 'Clicked Save', kind: 'click', app: 'Firefox', x: 5, y: 6 }],
});

const jiraOn = { connected: true, host: 'acme.atlassian.net', name: 'Tess', project: null, issueType: null };
const githubOn = { connected: true, login: 'tess', name: 'Tess', repo: null };
const linearOn = { connected: true, name: 'Tess Tester', team: null };
const off = { connected: false };

type Connected = Partial<Record<'jira' | 'github' | 'linear', boolean>>;

function answers(on: Connected, more: Answers = {}): Answers {
  return {
    review_info: { value: clipInfo() },
    jira_status: { value: on.jira ? jiraOn : off },
    github_status: { value: on.github ? githubOn : { ...off, login: '', name: '', repo: null } },
    linear_status: { value: on.linear ? linearOn : { ...off, name: '', team: null } },
    github_repos: { value: [] },
    linear_teams: { value: [] },
    github_suggest: { value: [] },
    linear_suggest: { value: [] },
    ...more,
  };
}

// Opens the review page with `stored` under "tracker" in the page's storage
// (`throw` makes the storage fail), and waits until every status is asked.
async function openReview(given: Answers, stored: string | null | 'throw' = null): Promise<Page> {
  const page = await pages.newPage({ answers: given });
  if (stored === 'throw')
    await page.addInitScript(() => {
      Storage.prototype.getItem = () => {
        throw new DOMException('denied', 'SecurityError');
      };
      Storage.prototype.setItem = () => {
        throw new DOMException('denied', 'SecurityError');
      };
    });
  else if (stored !== null) await page.addInitScript((v) => localStorage.setItem('tracker', v), stored);
  await page.goto(`${pages.origin}/review`);
  await page.locator('h1').waitFor();
  await expect.poll(async () => (await sent(page, 'linear_status')).length).toBeGreaterThan(0);
  return page;
}

const choice = (page: Page) => page.getByRole('radiogroup', { name: 'Send to' });
const panel = (page: Page) => page.locator('section.send-panel');
const heading = (page: Page) => panel(page).locator('h2');
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const flat = (s: string) => s.replace(/\s+/g, ' ').trim();

// The choice as shown: the options with the checked one marked, and the panel's heading.
async function shown(page: Page): Promise<{ options: string[]; panel: string }> {
  const labels = choice(page).locator('label');
  const options: string[] = [];
  for (const label of await labels.all()) {
    const checked = await label.locator('input').isChecked();
    const on = (await label.getAttribute('class'))?.split(' ').includes('on') ?? false;
    expect(on, 'the checked option carries "on"').toBe(checked);
    options.push((checked ? '*' : '') + (await label.innerText()).trim());
  }
  return { options, panel: await heading(page).innerText() };
}

describe('tracker choice', () => {
  it.each([
    ['nothing connected', {}, null, [], 'Send to Jira'],
    ['only GitHub connected, Linear stored', { github: true }, 'linear', [], 'Send to GitHub'],
    ['all three connected, nothing stored', { jira: true, github: true, linear: true }, null, ['*Jira', 'GitHub', 'Linear'], 'Send to Jira'],
    ['all three connected, Linear stored', { jira: true, github: true, linear: true }, 'linear', ['Jira', 'GitHub', '*Linear'], 'Send to Linear'],
    ['GitHub and Linear connected, an unknown value stored', { github: true, linear: true }, 'asana', ['*GitHub', 'Linear'], 'Send to GitHub'],
    ['GitHub and Linear connected, Jira stored', { github: true, linear: true }, 'jira', ['*GitHub', 'Linear'], 'Send to GitHub'],
    ['Jira and Linear connected, storage failing', { jira: true, linear: true }, 'throw', ['*Jira', 'Linear'], 'Send to Jira'],
  ] as const)('%s', async (_, on, stored, options, panelHeading) => {
    const page = await openReview(answers(on), stored);
    await expect.poll(() => shown(page)).toEqual({ options, panel: panelHeading });
    expect(await choice(page).count()).toBe(options.length > 0 ? 1 : 0);
    expect(await page.locator('.connect-more').count()).toBe(Object.keys(on).length === 0 ? 1 : 0);
    await closePage(page);
  });

  it('choosing a tracker stores it and gives a fresh panel', async () => {
    const page = await openReview(answers({ jira: true, github: true, linear: true }));
    await expect.poll(() => shown(page)).toEqual({ options: ['*Jira', 'GitHub', 'Linear'], panel: 'Send to Jira' });
    await choice(page).getByText('GitHub').click();
    await expect.poll(() => shown(page)).toEqual({ options: ['Jira', '*GitHub', 'Linear'], panel: 'Send to GitHub' });
    expect(await page.evaluate(() => localStorage.getItem('tracker'))).toBe('github');
    await panel(page).getByText('Existing issue or PR').click();
    expect(await panel(page).getByLabel('Issue or pull request').count()).toBe(1);

    await choice(page).getByText('Linear').click();
    await expect.poll(() => heading(page).innerText()).toBe('Send to Linear');
    expect(await page.evaluate(() => localStorage.getItem('tracker'))).toBe('linear');
    await choice(page).getByText('GitHub').click();
    await expect.poll(() => heading(page).innerText()).toBe('Send to GitHub');
    // Nothing of the old GitHub panel survives: it starts on a new issue.
    expect(await panel(page).getByRole('radio', { name: 'New issue' }).isChecked()).toBe(true);
    expect(await panel(page).getByLabel('Issue or pull request').count()).toBe(0);
    await closePage(page);
  });

  it('a failing storage still lets the tester choose', async () => {
    const page = await openReview(answers({ github: true, linear: true }), 'throw');
    await expect.poll(() => shown(page)).toEqual({ options: ['*GitHub', 'Linear'], panel: 'Send to GitHub' });
    await choice(page).getByText('Linear').click();
    await expect.poll(() => shown(page)).toEqual({ options: ['GitHub', '*Linear'], panel: 'Send to Linear' });
    await closePage(page);
  });

  it('follows connections and disconnections while open', async () => {
    const page = await openReview(answers({ github: true, linear: true }), 'github');
    await expect.poll(() => shown(page)).toEqual({ options: ['*GitHub', 'Linear'], panel: 'Send to GitHub' });

    // GitHub disconnected in the settings: the next connected tracker shows.
    await setAnswers(page, answers({ linear: true }));
    await emit(page, 'github-changed');
    await expect.poll(() => shown(page)).toEqual({ options: [], panel: 'Send to Linear' });

    // A status that fails leaves the flag as it was: GitHub, read after it,
    // comes back beside a Linear still connected.
    await setAnswers(page, { linear_status: { error: 'Vantrel could not read your keyring.' }, github_status: { value: githubOn } });
    await emit(page, 'linear-changed');
    await emit(page, 'github-changed');
    await expect.poll(() => shown(page)).toEqual({ options: ['*GitHub', 'Linear'], panel: 'Send to GitHub' });

    // Both disconnected: the Jira invitation and the two links.
    await setAnswers(page, answers({}));
    await emit(page, 'linear-changed');
    await emit(page, 'github-changed');
    await expect.poll(() => shown(page)).toEqual({ options: [], panel: 'Send to Jira' });
    expect(await page.locator('.connect-more').count()).toBe(1);

    // GitHub back: preferred again, and its panel asks its status afresh.
    const asked = (await sent(page, 'github_status')).length;
    await setAnswers(page, answers({ github: true }));
    await emit(page, 'github-changed');
    await expect.poll(() => shown(page)).toEqual({ options: [], panel: 'Send to GitHub' });
    await expect.poll(async () => (await sent(page, 'github_status')).length).toBe(asked + 2);
    await closePage(page);
  });

  it('with nothing connected, invites to connect each tracker on its settings tab', async () => {
    const page = await openReview(answers({}, { jira_status: { hold: true } }));
    await expect.poll(async () => flat(await panel(page).innerText())).toBe('Send to Jira Checking Jira…');
    await page.close();

    const ready = await openReview(answers({}));
    await expect.poll(async () => flat(await panel(ready).innerText())).toBe(
      'Send to Jira Connect Jira to put this clip straight onto a ticket, new or existing, with the video attached. Connect Jira…',
    );
    expect(await panel(ready).getAttribute('class')).toContain('jira');
    expect(flat(await ready.locator('.connect-more').innerText())).toBe(
      'Or send it to GitHub or Linear: Connect GitHub… Connect Linear…',
    );
    for (const [name, tab] of [
      ['Connect Jira…', 'jira'],
      ['Connect GitHub…', 'github'],
      ['Connect Linear…', 'linear'],
    ]) {
      await button(ready, name).click();
      await expect.poll(async () => (await sent(ready, 'show_settings')).at(-1)?.args).toEqual({ tab });
    }
    expect(await button(ready, 'Connect GitHub…').getAttribute('class')).toBe('ghost');
    expect(await button(ready, 'Connect Jira…').getAttribute('class')).toBeNull();
    await closePage(ready);
  });
});

// The GitHub and Linear panels run one road; what differs is here.
const repos = [
  { id: 1, fullName: 'acme/web', private: true },
  { id: 2, fullName: 'acme/mobile', private: false },
];
const teams = [
  { id: 't1', key: 'ENG', name: 'Engineering' },
  { id: 't2', key: 'OPS', name: 'Operations' },
];
const pr7 = { number: 7, title: 'Fix login', state: 'open', isPr: true, url: 'https://github.com/acme/web/pull/7' };
const issue12 = { number: 12, title: 'Crash on save', state: '', isPr: false, url: 'https://github.com/acme/web/issues/12' };
const eng42 = { id: 'i42', identifier: 'ENG-42', title: 'Crash on save', url: 'https://linear.app/acme/issue/ENG-42', state: 'Todo' };
const eng7 = { id: 'i7', identifier: 'ENG-7', title: 'Fix login', url: 'https://linear.app/acme/issue/ENG-7', state: '' };

const trackers = {
  github: {
    label: 'GitHub',
    on: { github: true },
    lists: { github_repos: { value: repos } },
    signedIn: 'Signed in as tess.',
    existing: 'Existing issue or PR',
    lookup: 'Issue or pull request',
    find: 'github_find',
    suggest: 'github_suggest',
    // What find and suggest are asked with, for the chosen entry and the typed text.
    args: (typed: string) => ({ repo: 'acme/web', typed }),
    items: [pr7, issue12],
    itemTexts: ['#7 Fix login · PR, open', '#12 Crash on save · Issue'],
    found: issue12,
    foundText: '#12 Crash on save · Issue',
    pickedRef: '#12',
    uploadTo: 'Upload to #12',
    recent: 'Recent in this repository',
    destination: { repo: 'acme/web' },
    existingTarget: { kind: 'existing', number: 12 },
    send: 'github_send',
    open: 'github_open',
    copy: 'github_copy_link',
    progress: 'github-progress',
    // Typed text and what it asks.
    lookups: [
      ['12', 'github_find'],
      ['#12', 'github_find'],
      [' octo/app#12 ', 'github_find'],
      ['https://github.com/acme/web/pull/7', 'github_find'],
      ['login button', 'github_suggest'],
      ['acme/web', 'github_suggest'],
      ['', 'github_suggest'],
    ],
    reasons: { noEntry: 'Choose a repository.', noItem: 'Pick the issue or pull request first.' },
    empty: ['github_repos', 'No repositories this token can use'],
  },
  linear: {
    label: 'Linear',
    on: { linear: true },
    lists: { linear_teams: { value: teams } },
    signedIn: 'Signed in as Tess Tester.',
    existing: 'Existing issue',
    lookup: 'Issue',
    find: 'linear_find',
    suggest: 'linear_suggest',
    args: (typed: string, find = false) => (find ? { typed } : { teamId: 't1', teamKey: 'ENG', typed }),
    items: [eng7, eng42],
    itemTexts: ['ENG-7 Fix login', 'ENG-42 Crash on save · Todo'],
    found: eng42,
    foundText: 'ENG-42 Crash on save · Todo',
    pickedRef: 'ENG-42',
    uploadTo: 'Upload to ENG-42',
    recent: 'Recent in this team',
    destination: { team: teams[0] },
    existingTarget: { kind: 'existing', identifier: 'ENG-42' },
    send: 'linear_send',
    open: 'linear_open',
    copy: 'linear_copy_link',
    progress: 'linear-progress',
    lookups: [
      ['eng-42', 'linear_find'],
      ['A1B2C3D4E5-7', 'linear_find'],
      ['https://linear.app/acme/issue/ENG-42/crash-on-save', 'linear_find'],
      ['ENGINEERING1-2', 'linear_suggest'],
      ['crash on save', 'linear_suggest'],
      ['', 'linear_suggest'],
    ],
    reasons: { noEntry: 'Choose a team.', noItem: 'Pick the issue first.' },
    empty: ['linear_teams', 'No teams this key can use'],
  },
} as const;

type Road = (typeof trackers)[keyof typeof trackers];
const roads = Object.values(trackers).map((t) => [t.label, t] as [string, Road]);
const argsOf = (t: Road, cmd: string, typed: string) => (t.args as (typed: string, find?: boolean) => unknown)(typed, cmd === t.find);

// Opens the review page on the tracker's panel, connected, its list loaded.
async function openPanel(t: Road, more: Answers = {}): Promise<Page> {
  const page = await openReview(answers(t.on, { ...t.lists, ...more }));
  await expect.poll(() => heading(page).innerText()).toBe(`Send to ${t.label}`);
  await panel(page).locator('.go').waitFor();
  return page;
}

const lastSent = async (page: Page, names: string[]) =>
  (await sent(page)).filter((m) => m.cmd && names.includes(m.cmd)).at(-1);

async function existing(page: Page, t: Road): Promise<void> {
  await panel(page).getByText(t.existing, { exact: true }).click();
  await panel(page).getByLabel(t.lookup, { exact: true }).waitFor();
}

const lookupField = (page: Page, t: Road) => panel(page).getByRole('textbox', { name: t.lookup, exact: true });
const goButton = (page: Page) => panel(page).locator('.go button');
const reasonHint = (page: Page) => panel(page).locator('.go .hint');

describe.each(roads)('%s panel', (_, t) => {
  it('tells references from words, and an empty field asks for the recent items', async () => {
    const page = await openPanel(t);
    expect(flat(await panel(page).locator('p.hint').first().innerText())).toBe(t.signedIn);
    await existing(page, t);
    // Switching to an existing issue lists the recent items at once.
    await expect.poll(() => lastSent(page, [t.find, t.suggest])).toEqual({ cmd: t.suggest, args: argsOf(t, t.suggest, '') });
    for (const [typed, cmd] of t.lookups) {
      const before = (await sent(page)).length;
      await lookupField(page, t).fill(typed === '' ? 'x' : '');
      await lookupField(page, t).fill(typed);
      await tick(page, 300);
      await expect.poll(() => lastSent(page, [t.find, t.suggest]), { message: typed }).toEqual({ cmd, args: argsOf(t, cmd, typed.trim()) });
      // The two edits within 300 ms asked once.
      expect((await sent(page)).slice(before).filter((m) => m.cmd === t.find || m.cmd === t.suggest), typed).toHaveLength(1);
    }
    await closePage(page);
  });

  it('waits for typing to rest, drops older answers, and confirms a picked suggestion', async () => {
    const page = await openPanel(t, { [t.suggest]: { value: t.items } });
    await existing(page, t);
    const suggestions = panel(page).locator('.suggestions button');
    await expect.poll(() => suggestions.allInnerTexts()).toEqual(t.itemTexts);
    expect(await panel(page).getByText(t.recent, { exact: true }).count()).toBe(1);

    // Words, then within 300 ms more words: one request, once typing rests.
    await setAnswers(page, { [t.suggest]: { hold: true }, [t.find]: { hold: true } });
    const asked = async () => (await sent(page)).filter((m) => m.cmd === t.find || m.cmd === t.suggest).length;
    const before = await asked();
    await lookupField(page, t).pressSequentially('cr');
    await tick(page, 200);
    await lookupField(page, t).pressSequentially('ash');
    await tick(page, 299);
    expect(await asked()).toBe(before);
    await tick(page, 1);
    expect(await asked()).toBe(before + 1);

    // A reference asked next; the older words answer last and are ignored.
    await lookupField(page, t).fill(t.pickedRef);
    await tick(page, 300);
    expect(await asked()).toBe(before + 2);
    await release(page, t.find, { value: t.found });
    await expect.poll(async () => flat(await panel(page).locator('.found').innerText())).toBe(t.foundText);
    await release(page, t.suggest, { value: t.items });
    await tick(page, 0);
    expect(await suggestions.count()).toBe(0);
    expect(await panel(page).locator('.found').count()).toBe(1);
    expect(await goButton(page).innerText()).toBe(t.uploadTo);
    expect(await panel(page).getByText('The video is added as a comment. Nothing already there is changed.').count()).toBe(1);

    // Picking a suggestion writes its reference and the find confirms it.
    await lookupField(page, t).fill('');
    expect(await panel(page).locator('.found').count()).toBe(0);
    await tick(page, 300);
    await release(page, t.suggest, { value: t.items });
    await suggestions.nth(1).click();
    expect(await lookupField(page, t).inputValue()).toBe(t.pickedRef);
    await tick(page, 300);
    await expect.poll(() => lastSent(page, [t.find, t.suggest])).toEqual({ cmd: t.find, args: argsOf(t, t.find, t.pickedRef) });
    await release(page, t.find, { error: 'That issue is gone.' });
    const problem = panel(page).locator('p.problem[role=alert]');
    await expect.poll(() => problem.innerText()).toBe('That issue is gone.');
    expect(await reasonHint(page).innerText()).toBe(t.reasons.noItem);
    await closePage(page);
  });

  it('names the reason it cannot send', async () => {
    const none = await openPanel(t, { [t.empty[0]]: { value: [] } });
    const select = panel(none).locator('select');
    await expect.poll(() => select.locator('option').allInnerTexts()).toEqual([t.empty[1]]);
    expect(await reasonHint(none).innerText()).toBe(t.reasons.noEntry);
    expect(await goButton(none).isDisabled()).toBe(true);
    await closePage(none);

    const page = await openPanel(t);
    expect(await goButton(page).innerText()).toBe('Create issue and upload');
    expect(await reasonHint(page).innerText()).toBe('Give the clip a title. It becomes the issue’s title.');
    await page.locator('#review-title').fill('   ');
    expect(await goButton(page).isDisabled()).toBe(true);
    await page.locator('#review-title').fill('Crash');
    await expect.poll(() => reasonHint(page).count()).toBe(0);
    expect(await goButton(page).isDisabled()).toBe(false);
    await existing(page, t);
    expect(await goButton(page).innerText()).toBe('Upload to issue');
    expect(await reasonHint(page).innerText()).toBe(t.reasons.noItem);
    expect(await goButton(page).isDisabled()).toBe(true);
    await closePage(page);
  });

  it('sends, shows the upload, and a retry reuses the uploaded video', async () => {
    const page = await openPanel(t, { [t.send]: { hold: true } });
    await page.locator('#review-title').fill('Login does nothing');
    await page.locator('#review-notes').fill('Pressed it twice.');
    await goButton(page).click();
    const progress = panel(page).locator('.progress');
    await expect.poll(() => progress.innerText()).toBe('Working…');
    expect(await goButton(page).isDisabled()).toBe(true);
    expect(await reasonHint(page).count()).toBe(0);
    const request = (await sent(page, t.send))[0].args.request as Record<string, unknown>;
    expect(request).toEqual({
      clip: 'Vantrel 2026-12-14 at 14.05.03',
      start: 0,
      end: expect.closeTo(2, 1),
      title: 'Login does nothing',
      notes: 'Pressed it twice.',
      includeDetails: true,
      steps: [0],
      ...t.destination,
      target: { kind: 'new' },
      videoUrl: null,
    });
    expect(Object.keys(request)).toEqual([
      'clip', 'start', 'end', 'title', 'notes', 'includeDetails', 'steps', ...Object.keys(t.destination), 'target', 'videoUrl',
    ]);

    await emit(page, t.progress, { label: 'video', sent: 512, total: 2048 });
    await expect.poll(() => progress.innerText()).toBe('Uploading… 25%');
    expect(await progress.locator('progress').evaluate((p: HTMLProgressElement) => [p.value, p.max])).toEqual([512, 2048]);

    const videoUrl = 'https://uploads.example/video-1';
    const problem = 'The video is uploaded, but the issue could not be made. Try again.';
    await release(page, t.send, { value: { url: '', created: false, videoUrl, problem } });
    const result = panel(page).locator('.result');
    await expect.poll(() => result.getAttribute('class')).toContain('warn');
    expect(flat(await result.innerText())).toBe(`${problem} Try again`);
    expect(await progress.count()).toBe(0);

    await result.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await sent(page, t.send)).length).toBe(2);
    expect(await result.getByRole('button', { name: 'Try again' }).isDisabled()).toBe(true);
    expect((await sent(page, t.send))[1].args.request).toEqual({ ...request, videoUrl });
    const url = 'https://tracker.example/acme/3';
    await release(page, t.send, { value: { url, created: true, videoUrl, problem: null } });
    await expect.poll(async () => flat(await result.innerText())).toBe(
      `✓ Issue created, with the video playing in it. Open in ${t.label} Copy link`,
    );
    expect(await result.getAttribute('class')).not.toContain('warn');

    await result.getByRole('button', { name: `Open in ${t.label}` }).click();
    await expect.poll(() => sent(page, t.open)).toEqual([{ cmd: t.open, args: { address: url } }]);
    await result.getByRole('button', { name: 'Copy link' }).click();
    await expect.poll(() => result.getByRole('button', { name: 'Link copied' }).count()).toBe(1);
    expect(await sent(page, t.copy)).toEqual([{ cmd: t.copy, args: { address: url } }]);

    // The next send starts over: the link is no longer copied, a failure shows alone.
    await setAnswers(page, { [t.send]: { error: 'This clip is no longer the newest one.' } });
    await goButton(page).click();
    const error = panel(page).locator('p.error[role=alert]');
    await expect.poll(() => error.innerText()).toBe('This clip is no longer the newest one.');
    expect(await result.count()).toBe(0);
    await closePage(page);
  });

  it('sends onto the found issue', async () => {
    const page = await openPanel(t, { [t.find]: { value: t.found }, [t.send]: { value: { url: 'u', created: false, videoUrl: 'v', problem: null } } });
    await page.locator('#review-title').fill('Crash');
    await existing(page, t);
    await lookupField(page, t).fill(t.pickedRef);
    await tick(page, 300);
    await expect.poll(() => goButton(page).innerText()).toBe(t.uploadTo);
    await goButton(page).click();
    await expect.poll(async () => flat(await panel(page).locator('.result').innerText())).toBe(
      `✓ Comment added, with the video playing in it. Open in ${t.label} Copy link`,
    );
    expect((await sent(page, t.send))[0].args.request).toMatchObject({ ...t.destination, target: t.existingTarget });
    await closePage(page);
  });
});

describe('GitHub panel', () => {
  it('keeps the chosen repository first when a filter leaves it out', async () => {
    const page = await openPanel(trackers.github, { github_status: { value: { ...githubOn, repo: { id: 2, fullName: 'acme/mobile' } } } });
    const select = panel(page).getByRole('combobox', { name: 'Repository' });
    await expect.poll(() => select.inputValue()).toBe('acme/mobile');
    expect(await select.locator('option').allInnerTexts()).toEqual(['acme/web (private)', 'acme/mobile']);
    await setAnswers(page, { github_repos: { value: [{ id: 3, fullName: 'acme/webapp', private: false }] } });
    await panel(page).getByLabel('Filter repositories').fill('web');
    await tick(page, 300);
    await expect.poll(() => select.locator('option').allInnerTexts()).toEqual(['acme/mobile', 'acme/webapp']);
    expect(await select.inputValue()).toBe('acme/mobile');
    expect((await sent(page, 'github_repos')).map((m) => m.args)).toEqual([{ query: '' }, { query: 'web' }]);
    await closePage(page);
  });
});

describe('Linear panel', () => {
  it('lists the teams with their keys and starts on the remembered one', async () => {
    const page = await openPanel(trackers.linear, { linear_status: { value: { ...linearOn, team: teams[1] } } });
    const select = panel(page).getByRole('combobox', { name: 'Team' });
    await expect.poll(() => select.inputValue()).toBe('t2');
    expect(await select.locator('option').allInnerTexts()).toEqual(['Engineering (ENG)', 'Operations (OPS)']);
    await closePage(page);
  });
});

describe('a send under way', () => {
  it('holds the tracker choice, and a tracker connecting meanwhile leaves the panel and its outcome in place', async () => {
    const page = await openReview(answers({ github: true, linear: true }, { ...trackers.github.lists, github_send: { hold: true } }), 'jira');
    await expect.poll(() => shown(page)).toEqual({ options: ['*GitHub', 'Linear'], panel: 'Send to GitHub' });
    const disabled = () => choice(page).getByRole('radio').evaluateAll((rs) => rs.map((r) => (r as HTMLInputElement).disabled));
    expect(await disabled()).toEqual([false, false]);
    await page.locator('#review-title').fill('Crash');
    await goButton(page).click();
    await expect.poll(() => panel(page).locator('.progress').count()).toBe(1);
    expect(await disabled()).toEqual([true, true]);

    // Jira, the stored choice, connects while the send runs.
    await setAnswers(page, { jira_status: { value: jiraOn } });
    await emit(page, 'jira-changed');
    await expect.poll(() => shown(page)).toEqual({ options: ['Jira', '*GitHub', 'Linear'], panel: 'Send to GitHub' });
    expect(await disabled()).toEqual([true, true, true]);

    await release(page, 'github_send', { value: { url: 'https://tracker.example/acme/3', created: true, videoUrl: 'v', problem: null } });
    await expect.poll(async () => flat(await panel(page).locator('.result').innerText())).toBe(
      '✓ Issue created, with the video playing in it. Open in GitHub Copy link',
    );
    expect(await disabled()).toEqual([false, false, false]);
    expect(await shown(page)).toEqual({ options: ['Jira', '*GitHub', 'Linear'], panel: 'Send to GitHub' });
    expect(await sent(page, 'github_send')).toHaveLength(1);
    expect(await page.evaluate(() => localStorage.getItem('tracker'))).toBe('jira');
    await closePage(page);
  });
});
