// The settings screen's Jira tab in headless Chromium against a stub bridge:
// the token form, the connected view, the browser sign-in and its site choice.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { updateView } from './support/overview';
import { closePage, emit, release, sent, setAnswers, usePages, type Answers } from './support/pages';

const pages = usePages({ viewport: { width: 460, height: 740 } });

const notConnected = { connected: false, auth: 'token', host: '', email: '', name: '', oauthAvailable: false };
const connected = {
  connected: true,
  auth: 'token',
  host: 'acme.atlassian.net',
  email: 'tester@example.com',
  name: 'Tess Tester',
  project: null,
  issueType: null,
  oauthAvailable: false,
};

function answers(more: Answers = {}): Answers {
  return {
    overview: {
      value: {
        status: 'recording',
        label: 'Recording',
        dock: false,
        iconHidden: false,
        saveHotkey: '',
        moreHotkey: '',
        windowSeconds: 60,
        windowText: 'minute',
        moreSeconds: 30,
        lastClip: null,
        input: { mode: 'off', allowed: true, running: false },
      },
    },
    screen_permission: { value: true },
    settings: { hold: true },
    displays: { value: [] },
    jira_status: { value: notConnected },
    github_status: { value: { connected: false } },
    linear_status: { value: { connected: false } },
    update_status: { value: updateView },
    ...more,
  };
}

async function openJiraTab(given: Answers): Promise<Page> {
  const page = await pages.open('/', { answers: given, refuseUnanswered: true });
  await page.locator('main.frame header').waitFor();
  await page.evaluate(() => window.__VANTREL_EVENT__!('open-settings', 'jira'));
  await page.locator('#panel h2', { hasText: 'Jira' }).waitFor();
  return page;
}

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const flat = (s: string) => s.replace(/\s+/g, ' ').trim();
const tab = (page: Page) => page.locator('#panel section.card');

describe('Jira tab', () => {
  it('connects with a token: the button waits for all three fields, the token field empties on success', async () => {
    const page = await openJiraTab(answers({ jira_connect: { hold: true } }));
    await expect.poll(async () => flat(await tab(page).innerText())).toContain(
      "This copy of Vantrel isn't set up for Atlassian sign-in yet. Use an API token below.",
    );
    expect(await button(page, 'Connect with Atlassian').isDisabled()).toBe(true);
    await page.getByText('Use an API token instead').click();
    const connect = button(page, 'Connect with the token');
    const site = page.getByLabel('Jira site');
    const email = page.getByLabel('Email');
    const token = page.getByLabel('API token');
    expect(await token.getAttribute('type')).toBe('password');
    await site.fill('acme');
    await email.fill('tester@example.com');
    await token.fill('   ');
    expect(await connect.isDisabled()).toBe(true);
    await token.fill('secret-token');
    expect(await connect.isDisabled()).toBe(false);
    await connect.click();
    await button(page, 'Connecting…').waitFor();
    expect(await button(page, 'Connecting…').isDisabled()).toBe(true);
    expect((await sent(page, 'jira_connect'))[0].args).toEqual({
      site: 'acme',
      email: 'tester@example.com',
      token: 'secret-token',
    });
    await release(page, 'jira_connect', { value: connected });
    await expect.poll(async () => flat(await tab(page).innerText())).toContain(
      'Connected to acme.atlassian.net as Tess Tester (tester@example.com), signed in with an API token.',
    );
    expect(flat(await tab(page).innerText())).toContain(
      'The token is kept in your keyring and only ever sent to this site.',
    );

    // Disconnecting shows the form again, site and e-mail kept, token gone.
    await setAnswers(page, { jira_disconnect: { value: notConnected } });
    await button(page, 'Disconnect').click();
    await page.getByText('Use an API token instead').click();
    expect(await page.getByLabel('Jira site').inputValue()).toBe('acme');
    expect(await page.getByLabel('Email').inputValue()).toBe('tester@example.com');
    expect(await page.getByLabel('API token').inputValue()).toBe('');
    await closePage(page);
  });

  it('shows a refused token in its error line and keeps the fields', async () => {
    const refusal = "Jira didn't accept that email and token.";
    const page = await openJiraTab(answers({ jira_connect: { error: refusal } }));
    await page.getByText('Use an API token instead').click();
    await page.getByLabel('Jira site').fill('acme');
    await page.getByLabel('Email').fill('tester@example.com');
    await page.getByLabel('API token').fill('wrong');
    await button(page, 'Connect with the token').click();
    await expect.poll(() => page.locator('section.card p.error[role=alert]').innerText()).toBe(refusal);
    expect(await page.getByLabel('API token').inputValue()).toBe('wrong');
    await closePage(page);
  });

  it('follows jira-changed and names the sign-in of an Atlassian connection', async () => {
    const page = await openJiraTab(answers());
    await setAnswers(page, {
      jira_status: { value: { ...connected, auth: 'oauth', email: '' } },
    });
    await emit(page, 'jira-changed');
    await expect.poll(async () => flat(await tab(page).innerText())).toContain(
      'Connected to acme.atlassian.net as Tess Tester, signed in with Atlassian.',
    );
    expect(flat(await tab(page).innerText())).toContain(
      'Disconnecting forgets the sign-in on this computer; you can also remove Vantrel',
    );
    await closePage(page);
  });

  it('signs in in the browser and offers the sites to choose from', async () => {
    const sites = [
      { id: 'c1', name: 'acme', url: 'https://acme.atlassian.net' },
      { id: 'c2', name: 'beta', url: 'http://beta.example' },
    ];
    const page = await openJiraTab(
      answers({
        jira_status: { value: { ...notConnected, oauthAvailable: true } },
        jira_sign_in: { hold: true },
        jira_cancel_sign_in: { value: null },
        jira_choose_site: { value: connected },
      }),
    );
    await button(page, 'Connect with Atlassian').click();
    await expect
      .poll(() => page.getByRole('status').innerText())
      .toBe('Waiting for you in the browser… approve Vantrel there, then come back here.');
    await release(page, 'jira_sign_in', { value: { status: { ...notConnected, oauthAvailable: true }, sites } });
    await expect.poll(async () => flat(await tab(page).innerText())).toContain(
      'Your Atlassian account has more than one Jira site. Which should Vantrel use?',
    );
    const choices = page.locator('.sites button');
    expect((await choices.allInnerTexts()).map(flat)).toEqual(['acme acme.atlassian.net', 'beta http://beta.example']);
    await choices.nth(0).click();
    await expect.poll(async () => flat(await tab(page).innerText())).toContain('Connected to acme.atlassian.net');
    expect((await sent(page, 'jira_choose_site'))[0].args).toEqual({ id: 'c1' });
    await closePage(page);
  });
});
