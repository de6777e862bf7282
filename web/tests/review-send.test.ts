// Sending from the review window, in headless Chromium against a stub bridge:
// which tracker the page offers and shows, and the GitHub and Linear panels'
// roads (lookups, send, progress, retry, link). The page's clock is paused
// from the start, so the 300 ms lookup wait moves only when a test moves it.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { closePage, emit, sent, setAnswers, usePages, type Answers } from './support/pages';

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

    // A status that fails leaves the flag as it was.
    await setAnswers(page, { linear_status: { error: 'Vantrel could not read your keyring.' } });
    await emit(page, 'linear-changed');
    await expect.poll(async () => (await sent(page, 'linear_status')).length).toBe(4);
    expect(await heading(page).innerText()).toBe('Send to Linear');

    // Linear disconnected too: the Jira invitation and the two links.
    await setAnswers(page, answers({}));
    await emit(page, 'linear-changed');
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
