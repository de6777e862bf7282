// The review page's "Send to Jira" card in headless Chromium with a stub
// bridge: the invitation, the project, ticket type and required-field pickers,
// the lookup of an existing ticket, the send with its progress events, a partly
// done send and its "Try again", and the failures the card shows. Time moves
// only through the page's clock, paused from before the page loads.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Locator, Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { closePage, emit, release, sent, setAnswers, tick, usePages, type Answers } from './support/pages';

const pages = usePages({ viewport: { width: 1000, height: 900 } });

let clipPath = '';

beforeAll(async () => {
  clipPath = join(pages.scratch, 'Vantrel 2026-12-14 at 14.05.03.mp4');
  await promisify(execFile)('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30', '-t', '2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', clipPath,
  ]);
  pages.allow(clipPath);
});

const clipName = 'Vantrel 2026-12-14 at 14.05.03';
const steps = [{ at: 0.5, text: 'Clicked Save', kind: 'click', app: 'Firefox', x: 1, y: 2 }];

const status = {
  connected: true,
  auth: 'token',
  host: 'acme.atlassian.net',
  email: 'tess@example.com',
  name: 'Tess Tester',
  project: { key: 'OPS', name: 'Operations' },
  issueType: null,
};
const projects = (n: number) => [
  { id: '1', key: 'WEB', name: 'Website' },
  { id: '2', key: 'OPS', name: 'Operations' },
  { id: '3', key: 'DEV', name: 'DevOps' },
  ...Array.from({ length: n - 3 }, (_, i) => ({ id: `${10 + i}`, key: `P${i}`, name: `Project ${i}` })),
];
const types = [
  { id: '1', name: 'Story' },
  { id: '2', name: 'BUG' },
  { id: '3', name: 'Task' },
];
const everyKind = {
  fields: [
    { id: 'priority', name: 'Priority', kind: 'select', choices: [{ id: 'p1', label: 'High' }, { id: 'p2', label: 'Low' }] },
    { id: 'cf_teams', name: 'Teams', kind: 'multi', choices: [{ id: 'a', label: 'Apps' }, { id: 'b', label: 'Backend' }] },
    { id: 'cf_env', name: 'Environment', kind: 'paragraph', choices: [] },
    { id: 'cf_points', name: 'Points', kind: 'number', choices: [] },
    { id: 'duedate', name: 'Due date', kind: 'date', choices: [] },
    { id: 'labels', name: 'Labels', kind: 'labels', choices: [] },
    { id: 'cf_ver', name: 'Build', kind: 'text', choices: [] },
  ],
  answers: { cf_ver: '1.4.2' },
  notesGoInAComment: true,
};
const ticket = { key: 'OPS-7', summary: 'Login fails', status: 'To Do' };

const answers = (more: Answers = {}): Answers => ({
  review_info: { value: { name: clipName, path: clipPath, seconds: 2, sizeBytes: 1000, details: '{}', steps } },
  overview: { value: { input: { mode: 'clicks' } } },
  jira_status: { value: status },
  github_status: { value: { connected: false } },
  linear_status: { value: { connected: false } },
  jira_projects: { value: projects(4) },
  jira_issue_types: { value: types },
  jira_required_fields: { value: { fields: [], answers: {}, notesGoInAComment: false } },
  jira_suggest: { value: [ticket] },
  jira_find: { value: ticket },
  ...more,
});

const card = (page: Page) => page.locator('section.jira');
const button = (page: Page, name: string) => card(page).getByRole('button', { name, exact: true });
const select = (page: Page, name: string) => card(page).getByRole('combobox', { name, exact: true });
const options = (page: Page, name: string) => select(page, name).locator('option').allInnerTexts();
const reason = (page: Page) => card(page).locator('.go .hint').innerText();
// What a part of the card says, its white space as one reads it.
const said = (at: Locator) => at.evaluate((e) => (e.textContent ?? '').replace(/\s+/g, ' ').trim());
const allSaid = (at: Locator) => at.evaluateAll((es) => es.map((e) => (e.textContent ?? '').replace(/\s+/g, ' ').trim()));
const lastRequest = async (page: Page) => (await sent(page, 'jira_send')).at(-1)!.args.request;

async function openReview(given: Answers): Promise<Page> {
  const page = await pages.open('/review', { answers: given });
  await card(page).waitFor();
  return page;
}

// Opens the card with the title typed and waits for its form.
async function openForm(given: Answers, title = 'Save does nothing'): Promise<Page> {
  const page = await openReview(given);
  await page.getByLabel('Title', { exact: true }).fill(title);
  await card(page).getByText('Signed in to').waitFor();
  return page;
}

describe('Jira card', () => {
  it('checks, invites when not connected, and follows "jira-changed" to the form', async () => {
    const page = await openReview(answers({ jira_status: { hold: true } }));
    expect(await said(card(page))).toBe('Send to Jira Checking Jira…');
    // The page asks for the tracker choice, the card for itself.
    const held = await page.evaluate(() => (window as unknown as { __stub: { held: { cmd: string }[] } }).__stub.held.filter((h) => h.cmd === 'jira_status').length);
    expect(held).toBe(2);
    for (let i = 0; i < held; i++) await release(page, 'jira_status', { value: { ...status, connected: false } });
    await expect
      .poll(() => card(page).locator('p').first().innerText())
      .toBe('Connect Jira to put this clip straight onto a ticket, new or existing, with the video attached.');
    await button(page, 'Connect Jira…').click();
    expect((await sent(page, 'show_settings')).map((m) => m.args)).toEqual([{ tab: 'jira' }]);
    expect(await sent(page, 'jira_projects')).toEqual([]);

    await setAnswers(page, { jira_status: { value: status } });
    await emit(page, 'jira-changed');
    await expect.poll(() => card(page).locator('p.hint').first().innerText()).toBe('Signed in to acme.atlassian.net as Tess Tester.');
    expect(await card(page).locator('p.hint strong').innerText()).toBe('acme.atlassian.net');
    expect((await sent(page, 'jira_projects')).map((m) => m.args)).toEqual([{ query: '' }]);
    await closePage(page);
  });

  it('filters more than twelve projects and starts on the remembered project and a bug', async () => {
    for (const [count, filtered] of [[12, false], [13, true]] as const) {
      const page = await openForm(answers({ jira_projects: { value: projects(count) } }));
      await expect.poll(() => select(page, 'Ticket type').inputValue()).toBe('2');
      expect(await select(page, 'Project').inputValue()).toBe('OPS');
      expect(await options(page, 'Ticket type')).toEqual(['Story', 'BUG', 'Task']);
      expect((await sent(page, 'jira_issue_types')).map((m) => m.args)).toEqual([{ projectKey: 'OPS' }]);
      const filter = card(page).getByRole('textbox', { name: 'Filter projects' });
      expect(await filter.count(), `${count} projects`).toBe(filtered ? 1 : 0);
      if (filtered) {
        expect(await filter.getAttribute('placeholder')).toBe('Filter 13 projects');
        await filter.fill('OPS');
        expect(await options(page, 'Project')).toEqual(['Operations (OPS)', 'DevOps (DEV)']);
        expect(await button(page, 'Create ticket and upload').isDisabled()).toBe(false);
        await filter.fill('nothing like it');
        expect(await options(page, 'Project')).toEqual(['No projects you can create tickets in']);
        // The chosen project is hidden, so nothing can be sent to it.
        expect(await button(page, 'Create ticket and upload').isDisabled()).toBe(true);
        expect(await reason(page)).toBe('Choose a project and a ticket type.');
      }
      await closePage(page);
    }
  });

  it('asks for the required fields of every kind and sends their answers', async () => {
    const page = await openForm(answers({ jira_required_fields: { value: everyKind } }));
    await select(page, 'Priority').waitFor();
    expect(await card(page).getByText('This project’s ticket form has no description field').count()).toBe(1);
    expect(await allSaid(card(page).locator('.field .label'))).toEqual([
      'Project',
      'Ticket type',
      ...everyKind.fields.map((f) => `${f.name} (this project requires it)`),
    ]);
    expect(await options(page, 'Priority')).toEqual(['Choose…', 'High', 'Low']);
    expect(await card(page).getByRole('textbox', { name: 'Build' }).inputValue()).toBe('1.4.2');
    expect(await card(page).getByRole('textbox', { name: 'Labels' }).getAttribute('placeholder')).toBe('Separate with spaces');
    expect(await card(page).getByLabel('Due date').getAttribute('type')).toBe('date');
    const go = button(page, 'Create ticket and upload');
    expect(await go.isDisabled()).toBe(true);
    expect(await reason(page)).toBe('Priority needs a value.');

    await select(page, 'Priority').selectOption('p2');
    await card(page).getByRole('checkbox', { name: 'Backend' }).check();
    await card(page).getByRole('checkbox', { name: 'Apps' }).check();
    await card(page).getByRole('checkbox', { name: 'Backend' }).uncheck();
    await card(page).getByRole('textbox', { name: 'Environment' }).fill('Firefox 128\non Debian');
    expect(await reason(page)).toBe('Points needs a value.');
    await card(page).getByRole('spinbutton', { name: 'Points' }).fill('0');
    await card(page).getByLabel('Due date').fill('2026-12-24');
    await card(page).getByRole('textbox', { name: 'Labels' }).fill('ui regression');
    expect(await go.isDisabled()).toBe(false);
    expect(await card(page).locator('.go .hint').count()).toBe(0);

    await go.click();
    expect(await lastRequest(page)).toEqual({
      clip: clipName,
      start: 0,
      end: 2,
      title: 'Save does nothing',
      notes: '',
      includeDetails: true,
      steps: [0],
      target: {
        kind: 'new',
        project: 'OPS',
        projectName: 'Operations',
        issueType: '2',
        fields: {
          cf_ver: '1.4.2',
          priority: 'p2',
          cf_teams: ['a'],
          cf_env: 'Firefox 128\non Debian',
          cf_points: 0,
          duedate: '2026-12-24',
          labels: 'ui regression',
        },
      },
      already: [],
    });
    await closePage(page);
  });

  it('says why a ticket cannot be made yet, and a field it cannot fill blocks it', async () => {
    const unsupported = { fields: [{ id: 'cf_9', name: 'Sprint', kind: 'unsupported', choices: [] }], answers: {}, notesGoInAComment: false };
    const page = await openForm(answers({ jira_required_fields: { value: unsupported } }), '');
    await card(page).locator('p.problem').waitFor();
    expect(await reason(page)).toBe('Give the clip a title. It becomes the ticket’s summary.');
    await page.getByLabel('Title', { exact: true }).fill('Crash');
    expect(await reason(page)).toBe('Sprint is required and Vantrel can’t fill it in yet.');
    expect(await card(page).locator('p.problem').innerText()).toBe(
      'Vantrel can’t fill in this kind of field yet. Pick another project or ticket type, or create the ticket in Jira.',
    );
    // Another project loads its own types and form; the late form of the old one is dropped.
    await setAnswers(page, { jira_issue_types: { hold: true } });
    await select(page, 'Project').selectOption('WEB');
    expect(await reason(page)).toBe('Choose a project and a ticket type.');
    await release(page, 'jira_issue_types', { value: [{ id: '3', name: 'Task' }] });
    await expect.poll(() => select(page, 'Ticket type').inputValue()).toBe('3');
    await expect.poll(() => sent(page, 'jira_required_fields')).toHaveLength(2);
    expect((await sent(page, 'jira_required_fields')).at(-1)!.args).toEqual({ projectKey: 'WEB', issueTypeId: '3' });
    await closePage(page);
  });

  it('finds a ticket by key or link and suggests for words, 300 ms after typing', async () => {
    const page = await openForm(answers());
    await card(page).getByText('Existing ticket').click();
    // The empty field lists the recent tickets at once.
    await card(page).getByText('Your recent tickets').waitFor();
    expect((await sent(page, 'jira_suggest')).map((m) => m.args)).toEqual([{ typed: '' }]);
    expect(await allSaid(card(page).locator('.suggestions button'))).toEqual(['OPS-7 Login fails · To Do']);
    expect(await reason(page)).toBe('Pick the ticket first.');
    expect(await button(page, 'Upload to ticket').isDisabled()).toBe(true);

    const field = card(page).getByRole('textbox', { name: 'Ticket' });
    expect(await field.getAttribute('placeholder')).toBe('ABC-123, a link, or words from the title');
    const lookups: [string, string][] = [
      ['login fails', 'jira_suggest'],
      ['  https://acme.atlassian.net/browse/OPS-7 ', 'jira_find'],
      ['ops-7', 'jira_find'],
      ['release 2-1', 'jira_suggest'],
    ];
    for (const [typed, command] of lookups) {
      const before = (await sent(page, command)).length;
      await field.fill(typed);
      await tick(page, 299);
      expect(await sent(page, command), typed).toHaveLength(before);
      await tick(page, 1);
      await expect.poll(() => sent(page, command)).toHaveLength(before + 1);
      expect((await sent(page, command)).at(-1)!.args, typed).toEqual({ typed: typed.trim() });
    }

    // A suggestion picked writes its key, and find confirms it.
    await setAnswers(page, { jira_suggest: { value: [{ key: 'OPS-9', summary: 'Crash on save', status: null }] } });
    await field.fill('crash');
    await tick(page, 300);
    await card(page).getByRole('button', { name: 'OPS-9 Crash on save' }).click();
    expect(await field.inputValue()).toBe('OPS-9');
    await tick(page, 300);
    await expect.poll(() => said(card(page).locator('.found'))).toBe('OPS-7 Login fails · To Do');
    expect((await sent(page, 'jira_find')).at(-1)!.args).toEqual({ typed: 'OPS-9' });
    const box = card(page).getByRole('checkbox', { name: 'Also add my title, notes and what I did as a comment' });
    expect(await box.isChecked()).toBe(true);
    await box.uncheck();
    await button(page, 'Upload to OPS-7').click();
    expect((await lastRequest(page)) as { target: unknown }).toMatchObject({ target: { kind: 'existing', key: 'OPS-7', comment: false }, already: [] });

    await setAnswers(page, { jira_find: { error: 'Jira can’t find OPS-99. It may not exist, or this account may not be able to see it.' } });
    await field.fill('OPS-99');
    await tick(page, 300);
    const problem = card(page).getByRole('alert');
    await expect.poll(() => problem.innerText()).toBe('Jira can’t find OPS-99. It may not exist, or this account may not be able to see it.');
    expect(await problem.getAttribute('class')).toBe('problem');
    await closePage(page);
  });

  it('shows the upload progress, a partly done send, and "Try again" on the ticket it made', async () => {
    const page = await openForm(answers({ jira_send: { hold: true } }));
    const go = button(page, 'Create ticket and upload');
    await expect.poll(() => go.isDisabled()).toBe(false);
    await go.click();
    const progress = card(page).locator('.progress');
    await expect.poll(() => said(progress)).toBe('Working…');
    expect(await go.isDisabled()).toBe(true);
    expect(await card(page).locator('.go .hint').count()).toBe(0);
    await emit(page, 'jira-progress', { label: 'video', sent: 65536, total: 262144 });
    await expect.poll(() => said(progress)).toBe('Uploading… 25%');
    const bar = progress.locator('progress');
    expect([await bar.getAttribute('value'), await bar.getAttribute('max')]).toEqual(['65536', '262144']);

    const partly = {
      key: 'OPS-8',
      url: 'https://acme.atlassian.net/browse/OPS-8',
      created: true,
      commented: false,
      attached: ['video'],
      noteCommentMissing: true,
      problem: 'The system details couldn’t be attached to OPS-8: Jira didn’t answer in time.',
    };
    await release(page, 'jira_send', { value: partly });
    const result = card(page).locator('.result');
    await expect
      .poll(() => said(result.locator('p')))
      .toBe('OPS-8 was created, but it isn’t complete. The system details couldn’t be attached to OPS-8: Jira didn’t answer in time.');
    expect(await result.getAttribute('class')).toContain('warn');
    expect(await progress.count()).toBe(0);

    await button(page, 'Try again').click();
    expect(await button(page, 'Try again').isDisabled()).toBe(true);
    expect(await lastRequest(page)).toMatchObject({
      target: { kind: 'existing', key: 'OPS-8', comment: true },
      already: ['video'],
    });
    await release(page, 'jira_send', {
      value: { ...partly, created: false, commented: true, attached: ['video', 'details'], noteCommentMissing: false, problem: null },
    });
    await expect.poll(() => said(result.locator('p'))).toBe('✓ Added to OPS-8: video and system details attached, comment added.');

    await button(page, 'Copy link').click();
    await expect.poll(() => button(page, 'Link copied').count()).toBe(1);
    await button(page, 'Open in Jira').click();
    expect((await sent(page, 'jira_copy_link')).map((m) => m.args)).toEqual([{ key: 'OPS-8' }]);
    expect((await sent(page, 'jira_open_issue')).map((m) => m.args)).toEqual([{ key: 'OPS-8' }]);
    await closePage(page);
  });

  it('shows a finished send, and the failures of loading and sending', async () => {
    const page = await openForm(
      answers({
        jira_projects: { error: 'Jira refused the saved sign-in. Connect Jira again in Settings.' },
      }),
    );
    const alert = card(page).getByRole('alert');
    await expect.poll(() => alert.innerText()).toBe('Jira refused the saved sign-in. Connect Jira again in Settings.');
    expect(await options(page, 'Project')).toEqual(['No projects you can create tickets in']);
    expect(await reason(page)).toBe('Choose a project and a ticket type.');

    // A reconnect loads the lists again.
    await setAnswers(page, { jira_projects: { value: projects(4) }, jira_send: { error: 'The clip couldn’t be cut (no video).' } });
    await emit(page, 'jira-changed');
    await expect.poll(() => select(page, 'Ticket type').inputValue()).toBe('2');
    expect(await alert.count()).toBe(0);
    await button(page, 'Create ticket and upload').click();
    await expect.poll(() => alert.innerText()).toBe('The clip couldn’t be cut (no video).');
    expect(await alert.getAttribute('class')).toBe('error');

    await setAnswers(page, {
      jira_send: {
        value: { key: 'OPS-9', created: true, commented: false, attached: ['video', 'details'], noteCommentMissing: false, problem: null },
      },
    });
    await button(page, 'Create ticket and upload').click();
    const result = card(page).locator('.result');
    await expect.poll(() => said(result.locator('p'))).toBe('✓ Created OPS-9: video and system details attached.');
    expect(await alert.count()).toBe(0);
    expect(await result.locator('strong').innerText()).toBe('OPS-9');
    await closePage(page);
  });
});
