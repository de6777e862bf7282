// The settings screen's GitHub and Linear tabs, in headless Chromium against a
// stub bridge: the token or key form, connecting (held, refused, answered),
// the connected view and disconnecting, and the typed secret kept across tab
// changes. The two tabs differ only in their words and commands, listed here.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { emit, release, sent, setAnswers, usePages, type Answers } from './support/pages';
import { recordingOverview, updateView } from './support/overview';

const pages = usePages({ viewport: { width: 460, height: 740 } });

const tabs = {
  github: {
    heading: 'GitHub',
    notConnected: { connected: false, login: '', name: '', repo: null },
    connected: { connected: true, login: 'tess', name: 'Tess Tester', repo: null },
    invitation:
      'Send a clip straight to GitHub, as a new issue or a comment on an issue or pull request, with the video playing in it.',
    formHint:
      'Make a fine-grained token limited to the repositories you want to send to, with Issues and Pull requests set to ' +
      'read and write (Metadata: read is added for you). Vantrel keeps it in your keyring and only sends it to GitHub. ' +
      'Videos you send can only be watched by people who can see that repository.',
    bold: ['fine-grained', 'Issues', 'Pull requests'],
    field: 'Personal access token',
    placeholder: 'paste the token',
    connect: 'Connect with the token',
    argument: 'token',
    refused: "GitHub didn't accept that token. Check that it hasn't expired or been revoked.",
    connectedLine: 'Connected as tess (Tess Tester).',
    connectedHint:
      'In the review window, Send to GitHub puts the clip on a new issue, or in a comment on an issue or pull request, ' +
      'with the video playing in the page. The token is kept in your keyring and only ever sent to GitHub.',
    make: ['Make a token…', 'github_open_token_page'],
  },
  linear: {
    heading: 'Linear',
    notConnected: { connected: false, name: '', team: null },
    connected: { connected: true, name: 'Tess Tester', team: null },
    invitation: 'Send a clip straight to Linear, as a new issue or a comment on one that exists, with the video in it.',
    formHint:
      'Make one in Linear under Settings → Security & access → Personal API keys. Vantrel keeps it in your keyring and ' +
      'only sends it to Linear. Videos you send can only be watched by people in your Linear workspace.',
    bold: ['Settings → Security & access → Personal API keys'],
    field: 'Personal API key',
    placeholder: 'paste the key',
    connect: 'Connect with the key',
    argument: 'key',
    refused: "Linear didn't accept that key. Check that it hasn't been revoked, and that you pasted all of it.",
    connectedLine: 'Connected as Tess Tester.',
    connectedHint:
      'In the review window, Send to Linear puts the clip on a new issue, or in a comment on an issue that exists, ' +
      'with the video in it. The key is kept in your keyring and only ever sent to Linear.',
    make: ['Make a key…', 'linear_open_key_page'],
  },
} as const;

type Tab = (typeof tabs)[keyof typeof tabs];
const tracker = (t: Tab) => (t === tabs.github ? 'github' : 'linear');

function answers(t: Tab, more: Answers = {}): Answers {
  return {
    overview: { value: recordingOverview },
    screen_permission: { value: true },
    displays: { value: [] },
    jira_status: { value: { connected: false } },
    github_status: { value: tabs.github.notConnected },
    linear_status: { value: tabs.linear.notConnected },
    update_status: { value: updateView },
    [`${tracker(t)}_status`]: { value: t.notConnected },
    ...more,
  };
}

async function openTab(t: Tab, given: Answers): Promise<Page> {
  const page = await pages.open('/', { answers: given });
  await page.locator('main.frame header').waitFor();
  await page.evaluate((tab) => window.__VANTREL_EVENT__!('open-settings', tab), tracker(t));
  await card(page, t).waitFor();
  return page;
}

const card = (page: Page, t: Tab) =>
  page.locator('section.card').filter({ has: page.getByRole('heading', { name: t.heading, exact: true }) });
const flat = (s: string) => s.replace(/\s+/g, ' ').trim();

describe.each(Object.values(tabs).map((t) => [t.heading, t] as [string, Tab]))('%s tab', (_, t) => {
  const button = (page: Page, name: string) => card(page, t).getByRole('button', { name, exact: true });
  const secretField = (page: Page) => card(page, t).getByLabel(t.field);
  const alertText = (page: Page) => card(page, t).locator('p.error[role=alert]');

  it('connects with the secret, keeping it typed while a connection fails', async () => {
    const page = await openTab(t, answers(t, { [`${tracker(t)}_connect`]: { hold: true } }));
    expect(flat(await card(page, t).innerText())).toContain(t.invitation);
    expect(flat(await card(page, t).locator('.hint').innerText())).toBe(t.formHint);
    expect(await card(page, t).locator('.hint strong').allInnerTexts()).toEqual(t.bold);
    expect(await secretField(page).getAttribute('type')).toBe('password');
    expect(await secretField(page).getAttribute('placeholder')).toBe(t.placeholder);
    expect(await secretField(page).getAttribute('autocomplete')).toBe('off');
    expect(await button(page, t.connect).isDisabled()).toBe(true);
    await secretField(page).fill('   ');
    expect(await button(page, t.connect).isDisabled()).toBe(true);

    await secretField(page).fill(' wrong-secret ');
    await button(page, t.connect).click();
    await button(page, 'Connecting…').waitFor();
    expect(await button(page, 'Connecting…').isDisabled()).toBe(true);
    expect((await sent(page, `${tracker(t)}_connect`))[0].args).toEqual({ [t.argument]: ' wrong-secret ' });
    await release(page, `${tracker(t)}_connect`, { error: t.refused });
    await alertText(page).waitFor();
    expect(await alertText(page).innerText()).toBe(t.refused);
    expect(await secretField(page).inputValue()).toBe(' wrong-secret ');

    // The typed secret survives a trip to another tab.
    await page.getByRole('tab', { name: 'General' }).click();
    await page.getByRole('tab', { name: t.heading }).click();
    expect(await secretField(page).inputValue()).toBe(' wrong-secret ');

    await secretField(page).fill('good-secret');
    await setAnswers(page, { [`${tracker(t)}_connect`]: { value: t.connected } });
    await button(page, t.connect).click();
    await button(page, 'Disconnect').waitFor();
    expect(await alertText(page).count()).toBe(0);
    expect(flat(await card(page, t).locator('p').first().innerText())).toBe(t.connectedLine);
    expect(flat(await card(page, t).locator('.hint').innerText())).toBe(t.connectedHint);

    // Disconnected again, the form starts empty.
    await setAnswers(page, { [`${tracker(t)}_disconnect`]: { value: t.notConnected } });
    await button(page, 'Disconnect').click();
    await secretField(page).waitFor();
    expect(await secretField(page).inputValue()).toBe('');
  });

  it('follows its change event, and keeps the view when disconnecting fails', async () => {
    const page = await openTab(t, answers(t));
    await secretField(page).waitFor();
    await setAnswers(page, { [`${tracker(t)}_status`]: { value: t.connected } });
    await emit(page, `${tracker(t)}-changed`);
    await button(page, 'Disconnect').waitFor();
    expect(flat(await card(page, t).locator('p').first().innerText())).toBe(t.connectedLine);

    const locked = 'Vantrel could not remove the saved secret from your keyring (locked).';
    await setAnswers(page, { [`${tracker(t)}_disconnect`]: { error: locked } });
    await button(page, 'Disconnect').click();
    await alertText(page).waitFor();
    expect(await alertText(page).innerText()).toBe(locked);
    expect(await button(page, 'Disconnect').count()).toBe(1);
  });

  it('opens the page that makes one', async () => {
    const page = await openTab(t, answers(t));
    await button(page, t.make[0]).click();
    await expect.poll(async () => (await sent(page, t.make[1])).length).toBe(1);
  });
});

describe('GitHub tab', () => {
  it('shows the login alone when the name adds nothing', async () => {
    const tess = tabs.github.connected;
    const page = await openTab(tabs.github, answers(tabs.github, { github_status: { value: { ...tess, name: 'tess' } } }));
    const line = card(page, tabs.github).locator('p').first();
    await card(page, tabs.github).getByRole('button', { name: 'Disconnect' }).waitFor();
    expect(flat(await line.innerText())).toBe('Connected as tess.');

    await setAnswers(page, { github_status: { value: { ...tess, login: 'tess2', name: '' } } });
    await emit(page, 'github-changed');
    await expect.poll(async () => flat(await line.innerText())).toBe('Connected as tess2.');
  });
});
