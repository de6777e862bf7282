// The settings screen's GitHub tab, in headless Chromium against a stub
// bridge: the token form, connecting (held, refused, answered), the connected
// view and disconnecting, and the typed token kept across tab changes.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { emit, release, sent, setAnswers, usePages, type Answers } from './support/pages';
import { recordingOverview } from './support/overview';

const pages = usePages({ viewport: { width: 460, height: 740 } });

const overview = recordingOverview;

const notConnected = { connected: false, login: '', name: '', repo: null };
const tess = { connected: true, login: 'tess', name: 'Tess Tester', repo: null };

function answers(more: Answers = {}): Answers {
  return {
    overview: { value: overview },
    screen_permission: { value: true },
    displays: { value: [] },
    jira_status: { value: { connected: false } },
    github_status: { value: notConnected },
    linear_status: { value: { connected: false } },
    update_status: { error: "This part of Vantrel isn't available yet." },
    ...more,
  };
}

async function openGithubTab(given: Answers): Promise<Page> {
  const page = await pages.open('/', { answers: given });
  await page.locator('main.frame header').waitFor();
  await page.evaluate(() => window.__VANTREL_EVENT__!('open-settings', 'github'));
  await card(page).waitFor();
  return page;
}

const card = (page: Page) =>
  page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'GitHub', exact: true }) });
const button = (page: Page, name: string) => card(page).getByRole('button', { name, exact: true });
const tokenField = (page: Page) => card(page).getByLabel('Personal access token');
const flat = (s: string) => s.replace(/\s+/g, ' ').trim();
const alertText = (page: Page) => card(page).locator('p.error[role=alert]');

describe('GitHub tab', () => {
  it('connects with the token, keeping it typed while a connection fails', async () => {
    const page = await openGithubTab(answers({ github_connect: { hold: true } }));
    expect(flat(await card(page).innerText())).toContain(
      'Send a clip straight to GitHub, as a new issue or a comment on an issue or pull request, with the video playing in it.',
    );
    expect(flat(await card(page).locator('.hint').innerText())).toBe(
      'Make a fine-grained token limited to the repositories you want to send to, with Issues and Pull requests set to ' +
        'read and write (Metadata: read is added for you). Vantrel keeps it in your keyring and only sends it to GitHub. ' +
        'Videos you send can only be watched by people who can see that repository.',
    );
    expect(await tokenField(page).getAttribute('type')).toBe('password');
    expect(await tokenField(page).getAttribute('placeholder')).toBe('paste the token');
    expect(await button(page, 'Connect with the token').isDisabled()).toBe(true);
    await tokenField(page).fill('   ');
    expect(await button(page, 'Connect with the token').isDisabled()).toBe(true);

    await tokenField(page).fill(' ghp-wrong ');
    await button(page, 'Connect with the token').click();
    await button(page, 'Connecting…').waitFor();
    expect(await button(page, 'Connecting…').isDisabled()).toBe(true);
    expect((await sent(page, 'github_connect'))[0].args).toEqual({ token: ' ghp-wrong ' });
    await release(page, 'github_connect', {
      error: "GitHub didn't accept that token. Check that it hasn't expired or been revoked.",
    });
    await alertText(page).waitFor();
    expect(await alertText(page).innerText()).toBe(
      "GitHub didn't accept that token. Check that it hasn't expired or been revoked.",
    );
    expect(await tokenField(page).inputValue()).toBe(' ghp-wrong ');

    // The typed token survives a trip to another tab.
    await page.getByRole('tab', { name: 'General' }).click();
    await page.getByRole('tab', { name: 'GitHub' }).click();
    expect(await tokenField(page).inputValue()).toBe(' ghp-wrong ');

    await tokenField(page).fill('ghp-tess');
    await setAnswers(page, { github_connect: { value: tess } });
    await button(page, 'Connect with the token').click();
    await button(page, 'Disconnect').waitFor();
    expect(await alertText(page).count()).toBe(0);
    expect(flat(await card(page).locator('p').first().innerText())).toBe('Connected as tess (Tess Tester).');
    expect(flat(await card(page).locator('.hint').innerText())).toBe(
      'In the review window, Send to GitHub puts the clip on a new issue, or in a comment on an issue or pull request, ' +
        'with the video playing in the page. The token is kept in your keyring and only ever sent to GitHub.',
    );

    // Disconnected again, the form starts empty.
    await setAnswers(page, { github_disconnect: { value: notConnected } });
    await button(page, 'Disconnect').click();
    await tokenField(page).waitFor();
    expect(await tokenField(page).inputValue()).toBe('');
  });

  it('shows the login alone when the name adds nothing, and follows github-changed', async () => {
    const page = await openGithubTab(answers({ github_status: { value: { ...tess, name: 'tess' } } }));
    const line = card(page).locator('p').first();
    await button(page, 'Disconnect').waitFor();
    expect(flat(await line.innerText())).toBe('Connected as tess.');

    await setAnswers(page, { github_status: { value: { ...tess, name: '' } } });
    await emit(page, 'github-changed');
    await expect.poll(async () => (await sent(page, 'github_status')).length).toBe(2);
    expect(flat(await line.innerText())).toBe('Connected as tess.');

    await setAnswers(page, { github_disconnect: { error: 'Vantrel could not remove the saved token from your keyring (locked).' } });
    await button(page, 'Disconnect').click();
    await alertText(page).waitFor();
    expect(await alertText(page).innerText()).toBe('Vantrel could not remove the saved token from your keyring (locked).');
    expect(await button(page, 'Disconnect').count()).toBe(1);
  });

  it('opens the token page', async () => {
    const page = await openGithubTab(answers());
    await button(page, 'Make a token…').click();
    await expect.poll(async () => (await sent(page, 'github_open_token_page')).length).toBe(1);
  });
});
