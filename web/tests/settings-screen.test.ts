// The main window's settings screen, built, in headless Chromium against a
// stub bridge whose answers each test sets.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { closePage, emit, release, sent, setAnswers, usePages, type Answers } from './support/pages';
import { recordingOverview, updateView } from './support/overview';

const pages = usePages({ viewport: { width: 460, height: 740 } });

const overview = recordingOverview;

const view = {
  bufferSeconds: 60,
  bufferChoices: [10, 30, 60, 120, 300, 600],
  bufferMemoryMb: 29,
  bufferDiskMb: 0,
  postRollSeconds: 30,
  postRollChoices: [10, 30, 60],
  saveFolder: '~/Videos/Vantrel',
  saveFolderIsDefault: true,
  zipWithClip: false,
  saveShortcut: { text: 'Shift+Super+H', active: true, custom: false },
  moreShortcut: { text: 'Alt+Shift+Super+H', active: true, custom: false },
  launchAtLogin: false,
  hiddenApps: [] as { id: string; name: string }[],
  input: { mode: 'off', allowed: true, running: false },
};

const displays = [
  { id: 'display-1', title: 'Built-in display (1920 × 1080)', checked: true, enabled: true },
  { id: 'display-2', title: 'Projector (1280 × 720)', checked: false, enabled: true },
  { id: 'display-3', title: 'Asleep (800 × 600)', checked: false, enabled: false },
];

function answers(more: Answers = {}): Answers {
  return {
    overview: { value: overview },
    screen_permission: { value: true },
    settings: { value: view },
    displays: { value: displays },
    jira_status: { value: { connected: false } },
    github_status: { value: { connected: false } },
    linear_status: { value: { connected: false } },
    update_status: { value: updateView },
    ...more,
  };
}

// The main page with its settings screen open at `tab`.
async function openSettings(given: Answers, options: { tab?: string } = {}): Promise<Page> {
  const page = await pages.open('/', { answers: given, refuseUnanswered: true });
  await page.locator('main.frame header').waitFor();
  await page.evaluate((tab) => window.__VANTREL_EVENT__!('open-settings', tab), options.tab ?? null);
  await page.locator('[role=tablist]').waitFor();
  return page;
}

const names = async (page: Page) => (await sent(page)).map((m) => m.cmd);

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const card = (page: Page, heading: string) =>
  page.locator('section.card').filter({ has: page.getByRole('heading', { name: heading, exact: true }) });
const flat = (s: string) => s.replace(/\s+/g, ' ').trim();
const errorLine = (page: Page) => page.locator('#panel > p.error[role=alert]');
const selectedTab = (page: Page) => page.locator('[role=tab][aria-selected=true]').getAttribute('id');
const checkedValue = (page: Page, name: string) =>
  page.locator(`input[name=${name}]`).evaluateAll((inputs) =>
    (inputs as HTMLInputElement[]).filter((i) => i.checked).map((i) => i.value),
  );

describe('frame', () => {
  it('holds six tabs; the arrows wrap around both ends and move the focus; a click selects', async () => {
    const page = await openSettings(answers());
    const tabs = page.getByRole('tab');
    expect(await tabs.allInnerTexts()).toEqual(['Recording', 'Clips', 'Jira', 'GitHub', 'Linear', 'General']);
    expect(await page.getByRole('tablist', { name: 'Settings sections' }).count()).toBe(1);
    const attributes = (t: Element[]) =>
      t.map((b) => [b.id, b.getAttribute('aria-controls'), b.getAttribute('tabindex'), b.classList.contains('on')]);
    expect(await tabs.evaluateAll(attributes)).toEqual([
      ['tab-recording', 'panel', '0', true],
      ['tab-clips', 'panel', '-1', false],
      ['tab-jira', 'panel', '-1', false],
      ['tab-github', 'panel', '-1', false],
      ['tab-linear', 'panel', '-1', false],
      ['tab-general', 'panel', '-1', false],
    ]);
    expect(await page.locator('#panel').getAttribute('aria-labelledby')).toBe('tab-recording');

    await page.locator('#tab-recording').focus();
    await page.keyboard.press('ArrowLeft');
    expect(await selectedTab(page)).toBe('tab-general');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('tab-general');
    await page.keyboard.press('ArrowRight');
    expect(await selectedTab(page)).toBe('tab-recording');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await selectedTab(page)).toBe('tab-jira');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('tab-jira');
    expect(await page.locator('#panel').getAttribute('aria-labelledby')).toBe('tab-jira');
    // Other keys do nothing on a tab.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Home');
    expect(await selectedTab(page)).toBe('tab-jira');

    await page.getByRole('tab', { name: 'Linear' }).click();
    expect(await selectedTab(page)).toBe('tab-linear');
    expect(await page.locator('#panel h2').allInnerTexts()).toEqual(['Linear']);

    // Each tab starts at the top of the panel.
    await page.getByRole('tab', { name: 'Recording' }).click();
    const panel = page.locator('#panel');
    await panel.evaluate((p) => (p.scrollTop = 600));
    expect(await panel.evaluate((p) => p.scrollTop)).toBeGreaterThan(0);
    await page.getByRole('tab', { name: 'General' }).click();
    expect(await panel.evaluate((p) => p.scrollTop)).toBe(0);
    await closePage(page);
  });

  it('reads everything once at start, shows the tracker tabs at once and the others after the settings answer', async () => {
    const page = await openSettings(answers({ settings: { hold: true }, update_status: { hold: true } }), {
      tab: 'clips',
    });
    expect(await selectedTab(page)).toBe('tab-clips');
    await expect.poll(() => names(page)).toEqual(
      expect.arrayContaining(['settings', 'displays', 'jira_status', 'github_status', 'linear_status', 'update_status']),
    );
    expect(await page.locator('#panel section').count()).toBe(0);
    await page.getByRole('tab', { name: 'Jira' }).click();
    expect(await page.locator('#panel h2').allInnerTexts()).toEqual(['Jira']);
    await page.getByRole('tab', { name: 'General' }).click();
    expect(await page.locator('#panel section').count()).toBe(0);
    await release(page, 'settings', { value: view });
    // No update view yet: the Updates card stays out until it comes.
    await expect.poll(() => page.locator('#panel h2').allInnerTexts()).toEqual([
      'Starting up',
      'System tray and taskbar',
      'Your privacy',
      'About',
    ]);
    await expect.poll(() => sent(page, 'update_status')).toHaveLength(2);
    await release(page, 'update_status', { value: updateView });
    await release(page, 'update_status', { value: updateView });
    await expect.poll(() => page.locator('#panel h2').allInnerTexts()).toEqual([
      'Starting up',
      'System tray and taskbar',
      'Your privacy',
      'Updates',
      'About',
    ]);
    // The main page beneath also reads the Jira and update statuses and listens for their changes.
    for (const [event, cmd, readers] of [
      ['jira-changed', 'jira_status', 2],
      ['github-changed', 'github_status', 1],
      ['linear-changed', 'linear_status', 1],
      ['update-changed', 'update_status', 2],
    ] as const) {
      expect(await sent(page, cmd)).toHaveLength(readers);
      await emit(page, event, null);
      await expect.poll(() => sent(page, cmd)).toHaveLength(2 * readers);
    }
    await closePage(page);
  });

  it('reads the trackers and the update only once the shell delivers their change events', async () => {
    const page = await openSettings(answers({ 'op:event.listen': { hold: true } }), { tab: 'jira' });
    const reads = ['jira_status', 'github_status', 'linear_status', 'update_status'];
    await expect.poll(async () => (await sent(page, 'event.listen')).length).toBe(7);
    for (const read of reads) expect(await sent(page, read)).toEqual([]);
    for (let i = 0; i < 7; i++) await release(page, 'op:event.listen', { value: null });
    // The main page beneath reads Jira and the update too.
    for (const [read, readers] of [
      ['jira_status', 2],
      ['github_status', 1],
      ['linear_status', 1],
      ['update_status', 2],
    ] as const)
      await expect.poll(() => sent(page, read)).toHaveLength(readers);
    await closePage(page);
  });

  it('a refused change shows its sentence until a success, a tab change or the screen is opened again', async () => {
    const page = await openSettings(answers({ set_buffer_seconds: { error: 'Choose one of the listed lengths.' } }));
    const choose = (label: string) => page.locator('.segmented label', { hasText: label }).first().click();
    await choose('2 min');
    await expect.poll(() => errorLine(page).innerText()).toBe('Choose one of the listed lengths.');
    await setAnswers(page, { set_buffer_seconds: { value: { ...view, bufferSeconds: 120, bufferMemoryMb: 58 } } });
    await choose('2 min');
    await expect.poll(() => errorLine(page).count()).toBe(0);

    await setAnswers(page, { set_buffer_seconds: { error: 'Choose one of the listed lengths.' } });
    await choose('10 s');
    await expect.poll(() => errorLine(page).count()).toBe(1);
    await page.getByRole('tab', { name: 'Clips' }).click();
    expect(await errorLine(page).count()).toBe(0);

    await page.getByRole('tab', { name: 'Recording' }).click();
    await choose('10 s');
    await expect.poll(() => errorLine(page).count()).toBe(1);
    await button(page, '← Back').click();
    await button(page, 'Settings').click();
    await page.locator('#panel section').first().waitFor();
    expect(await errorLine(page).count()).toBe(0);
    await closePage(page);
  });

  it('reads the sources every 2 s, keeps still while nothing changes, stores nothing from a half-failed read, and stops on Back', async () => {
    const page = await openSettings(answers());
    await page.locator('#panel section').first().waitFor();
    await page.clock.runFor(2000);
    await page.evaluate(() => {
      const w = window as unknown as { __mutations: number };
      w.__mutations = 0;
      new MutationObserver((records) => (w.__mutations += records.length)).observe(document.querySelector('.page')!, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
    });
    const reads = async () => (await sent(page, 'displays')).length;
    const before = await reads();
    await page.clock.runFor(10_000);
    expect((await reads()) - before).toBe(5);
    expect(await page.evaluate(() => (window as unknown as { __mutations: number }).__mutations)).toBe(0);

    await setAnswers(page, {
      displays: { value: [{ ...displays[0], checked: false }, { ...displays[1], checked: true }] },
      overview: { error: 'no answer' },
    });
    await page.clock.runFor(2000);
    expect(await checkedValue(page, 'display')).toHaveLength(1);
    expect(await page.locator('input[name=display]').first().isChecked()).toBe(true);
    await setAnswers(page, { overview: { value: overview } });
    await page.clock.runFor(2000);
    await expect.poll(() => page.locator('input[name=display]').nth(1).isChecked()).toBe(true);

    await button(page, '← Back').click();
    const stopped = await reads();
    await page.clock.runFor(10_000);
    expect(await reads()).toBe(stopped);
    await closePage(page);
  });
});

describe('recording tab', () => {
  it.each([
    [
      10,
      5,
      0,
      'Uses up to about 5 MB of memory. Footage stays encrypted in memory and is never written to disk.',
    ],
    [
      600,
      144,
      144,
      'Uses up to about 144 MB of memory. Footage older than 5 minutes moves to an encrypted temporary file (up to about 144 MB) that only this run of Vantrel can read. It is deleted when you pause or quit.',
    ],
  ])('keeping %s s shows its estimates', async (seconds, memory, disk, hint) => {
    const page = await openSettings(
      answers({ settings: { value: { ...view, bufferSeconds: seconds, bufferMemoryMb: memory, bufferDiskMb: disk } } }),
    );
    const keep = card(page, 'How much to keep');
    await keep.waitFor();
    expect(flat(await keep.locator('.field').first().locator('.hint').innerText())).toBe(hint);
    expect(await keep.locator('.segmented').first().locator('label').allInnerTexts()).toEqual([
      '10 s',
      '30 s',
      '1 min',
      '2 min',
      '5 min',
      '10 min',
    ]);
    expect(await keep.locator('.segmented label.on').first().innerText()).toBe(seconds === 10 ? '10 s' : '10 min');
    expect(await checkedValue(page, 'buffer')).toEqual([String(seconds)]);
    await closePage(page);
  });

  it('draws both length groups as labelled radio groups and sends the chosen lengths', async () => {
    const page = await openSettings(answers({ set_post_roll_seconds: { value: { ...view, postRollSeconds: 60 } } }));
    const keep = card(page, 'How much to keep');
    await keep.waitFor();
    expect(await page.getByRole('radiogroup', { name: 'Keep the last' }).count()).toBe(1);
    const roll = page.getByRole('radiogroup', { name: 'When you save and keep recording, keep going for' });
    expect(await roll.locator('label').allInnerTexts()).toEqual(['10 s', '30 s', '1 min']);
    expect(flat(await keep.locator('.field').nth(1).locator('.hint').innerText())).toBe(
      'For the second save shortcut: Vantrel keeps recording this long, then saves the clip including what happened next.',
    );
    await roll.locator('label', { hasText: '1 min' }).click();
    await expect.poll(() => roll.locator('label.on').innerText()).toBe('1 min');
    expect(await sent(page, 'set_post_roll_seconds')).toEqual([{ cmd: 'set_post_roll_seconds', args: { seconds: 60 } }]);
    // Keyboard: the arrows move inside a group and each move is one change.
    await setAnswers(page, { set_buffer_seconds: { value: { ...view, bufferSeconds: 120 } } });
    await page.locator('input[name=buffer][value="60"]').focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => sent(page, 'set_buffer_seconds')).toEqual([
      { cmd: 'set_buffer_seconds', args: { seconds: 120 } },
    ]);
    await closePage(page);
  });

  it('a refused change draws the radio groups again from the stored settings', async () => {
    const page = await openSettings(
      answers({
        settings: { value: { ...view, input: { mode: 'clicks', allowed: true, running: true } } },
        set_buffer_seconds: { error: 'Choose one of the listed lengths.' },
        set_post_roll_seconds: { error: 'Choose one of the listed lengths.' },
        set_input_mode: { error: 'Vantrel could not save that.' },
      }),
    );
    await card(page, 'How much to keep').waitFor();
    await page.locator('.segmented label', { hasText: '10 min' }).click();
    await expect.poll(() => errorLine(page).count()).toBe(1);
    expect(await checkedValue(page, 'buffer')).toEqual(['60']);
    expect(await page.locator('.segmented label.on').first().innerText()).toBe('1 min');

    await page.getByRole('radiogroup', { name: 'When you save and keep recording' }).locator('label', { hasText: '10 s' }).click();
    await expect.poll(() => sent(page, 'set_post_roll_seconds')).toHaveLength(1);
    await expect.poll(() => checkedValue(page, 'roll')).toEqual(['30']);

    await page.getByRole('radiogroup', { name: 'What you did' }).getByText('Everything', { exact: true }).click();
    await expect.poll(() => errorLine(page).innerText()).toBe('Vantrel could not save that.');
    expect(await checkedValue(page, 'input')).toEqual(['clicks']);
    expect(await sent(page, 'set_input_mode')).toEqual([{ cmd: 'set_input_mode', args: { mode: 'everything' } }]);
    await closePage(page);
  });

  it('lists the displays, mutes one that cannot be recorded, and records the one chosen', async () => {
    const page = await openSettings(answers());
    const what = card(page, 'What to record');
    await expect.poll(() => what.locator('.choice').allInnerTexts()).toEqual(displays.map((d) => d.title));
    expect(await what.locator('.choice').nth(2).getAttribute('class')).toContain('unavailable');
    expect(await what.locator('input').nth(2).isDisabled()).toBe(true);
    const reads = (await sent(page, 'displays')).length;
    await what.getByText('Projector (1280 × 720)').click();
    await expect.poll(() => sent(page, 'pick_display')).toEqual([{ cmd: 'pick_display', args: { id: 'display-2' } }]);
    // The back end has not switched yet: the radio follows the refresh and shows the display recorded.
    await expect.poll(async () => (await sent(page, 'displays')).length).toBeGreaterThan(reads);
    await expect.poll(() => checkedValue(page, 'display')).toEqual(['on']);
    await expect.poll(() => what.locator('input').first().isChecked()).toBe(true);
    await closePage(page);
  });

  it('the window list: opened and closed by its button, its problem, its windows and the one recorded', async () => {
    const windows = [
      { id: 'window:4194305', app: 'Firefox', title: 'Bug 12', width: 1200, height: 800 },
      { id: 'window:4194306', app: 'Terminal', title: '', width: 640, height: 400 },
    ];
    const page = await openSettings(answers({ windows: { error: 'screen recording permission denied' } }));
    const what = card(page, 'What to record');
    await button(page, 'Record one window instead…').click();
    await expect.poll(() => what.locator('.problem').innerText()).toBe('screen recording permission denied');
    expect(await what.locator('.list li').allInnerTexts()).toEqual(['No other windows are open.']);
    expect(flat(await what.locator('.list + .hint').innerText())).toBe(
      'Only that window is recorded, even with something in front of it. If it closes, Vantrel goes back to the main display.',
    );
    await button(page, 'Close the list').click();
    expect(await what.locator('.list').count()).toBe(0);

    await setAnswers(page, { windows: { value: windows } });
    await button(page, 'Record one window instead…').click();
    await expect.poll(() => what.locator('.list li').count()).toBe(2);
    expect(await what.locator('.problem').count()).toBe(0);
    expect((await what.locator('.list li > span').allInnerTexts()).map(flat)).toEqual([
      'Firefox Bug 12 1200×800',
      'Terminal Untitled 640×400',
    ]);
    // Switching tabs leaves the list open.
    await page.getByRole('tab', { name: 'Clips' }).click();
    await page.getByRole('tab', { name: 'Recording' }).click();
    await what.locator('.list li').nth(1).getByRole('button', { name: 'Record' }).click();
    expect(await what.locator('.list').count()).toBe(0);
    await expect.poll(() => sent(page, 'pick_window')).toEqual([
      { cmd: 'pick_window', args: { id: 'window:4194306', name: 'Terminal' } },
    ]);
    await button(page, 'Record one window instead…').click();
    await what.locator('.list li').first().getByRole('button', { name: 'Record' }).click();
    await expect.poll(async () => (await sent(page, 'pick_window'))[1]?.args.name).toBe('Firefox — Bug 12');
    await closePage(page);
  });

  it('lists the levels of what you did with their descriptions, in the Linux words', async () => {
    const page = await openSettings(answers());
    const did = card(page, 'What you did');
    await did.waitFor();
    expect((await did.locator('.choice').allInnerTexts()).map(flat)).toEqual([
      'Off Vantrel keeps nothing about what you click or type.',
      'Clicks only Where you click, and in which app.',
      'Clicks and shortcuts Recommended Also shortcuts such as Ctrl+S, and keys such as Enter and Esc. Not the letters you type.',
      'Everything Also the text you type. Passwords typed into password fields are never recorded, but anything else you type is, so look the list over before you send it.',
    ]);
    expect(await did.locator('.choice small').allInnerTexts()).toEqual(['Recommended']);
    expect(flat(await did.locator('> .hint').last().innerText())).toBe(
      'The list lives in memory with the footage and is erased when you pause or quit. It leaves your computer only inside a ticket or .zip, after you have seen it in the review window and taken out anything you would rather not share.',
    );
    await setAnswers(page, { set_input_mode: { value: { ...view, input: { mode: 'shortcuts', allowed: true, running: false } } } });
    await did.getByText('Clicks and shortcuts').click();
    await expect.poll(() => checkedValue(page, 'input')).toEqual(['shortcuts']);
    expect(await sent(page, 'set_input_mode')).toEqual([{ cmd: 'set_input_mode', args: { mode: 'shortcuts' } }]);
    await closePage(page);
  });

  it.each([
    ['off', { allowed: false, running: false }, 'recording', null],
    [
      'clicks',
      { allowed: false, running: false },
      'recording',
      [
        'Linux needs your permission first. Turn on Vantrel under Privacy & Security → Input Monitoring, then come back here.',
        'Open Settings',
        'open_input_settings',
      ],
    ],
    [
      'shortcuts',
      { allowed: true, running: false },
      'recording',
      ['Permission is on. Linux needs Vantrel to restart before it can start watching.', 'Restart Vantrel', 'restart_app'],
    ],
    ['shortcuts', { allowed: true, running: false }, 'paused', null],
    ['everything', { allowed: true, running: true }, 'recording', ['Watching now. The list covers the last minute, like the footage.', null, null]],
  ])('input %s %j while %s: the notice', async (mode, state, status, expected) => {
    // The settings record says the opposite of the overview: the overview wins.
    const page = await openSettings(
      answers({
        settings: { value: { ...view, input: { mode, allowed: !state.allowed, running: !state.running } } },
        overview: { value: { ...overview, status, input: { mode, ...state } } },
      }),
    );
    const did = card(page, 'What you did');
    await did.waitFor();
    const notice = did.locator('.notice');
    if (!expected) {
      // The overview is stored in the same step as the capture sources: once
      // the displays show, the notice follows the overview.
      await expect.poll(() => card(page, 'What to record').getByRole('radio').count()).toBe(displays.length);
      expect(await notice.count()).toBe(0);
    } else {
      await expect.poll(async () => flat(await notice.locator('p').innerText())).toBe(expected[0]);
      expect(await notice.getAttribute('class')).toBe(expected[1] ? 'notice warn' : 'notice');
      if (expected[1]) {
        await notice.getByRole('button', { name: expected[1] }).click();
        await expect.poll(() => sent(page, expected[2]!)).toHaveLength(1);
      } else {
        expect(await notice.locator('button').count()).toBe(0);
      }
    }
    await closePage(page);
  });

  it('hidden apps: removed, hidden from the running ones, chosen from a file, and a refusal shown', async () => {
    const hidden = { ...view, hiddenApps: [{ id: 'org.keepassxc.KeePassXC', name: 'KeePassXC' }] };
    const page = await openSettings(
      answers({
        settings: { value: hidden },
        show_app: { value: view },
        running_apps: { value: [{ id: 'firefox', name: 'Firefox' }, { id: 'org.gnome.Terminal', name: 'Terminal' }] },
        hide_app: { value: { ...view, hiddenApps: [{ id: 'firefox', name: 'Firefox' }] } },
        choose_app_to_hide: { error: 'That does not look like an app.' },
      }),
    );
    const apps = card(page, 'Keep apps out of clips');
    await apps.waitFor();
    expect(flat(await apps.locator('> .hint').innerText())).toBe(
      "These apps' windows never appear in a clip: it shows what is behind them instead, and their clicks and keys are never listed either. Adding an app clears what is recorded so far, so nothing it showed can end up in a clip.",
    );
    await page.getByRole('button', { name: 'Stop hiding KeePassXC' }).click();
    await expect.poll(() => apps.locator('.list').count()).toBe(0);
    expect(await sent(page, 'show_app')).toEqual([{ cmd: 'show_app', args: { id: 'org.keepassxc.KeePassXC' } }]);

    await button(page, 'Hide an app').click();
    await expect.poll(() => apps.locator('.list li').allInnerTexts()).toEqual(['Firefox\nHide', 'Terminal\nHide']);
    await setAnswers(page, { running_apps: { value: [{ id: 'org.gnome.Terminal', name: 'Terminal' }] } });
    await apps.locator('.list li', { hasText: 'Firefox' }).getByRole('button', { name: 'Hide' }).click();
    expect(await sent(page, 'hide_app')).toEqual([{ cmd: 'hide_app', args: { id: 'firefox', name: 'Firefox' } }]);
    await expect.poll(() => apps.locator('.list').first().innerText()).toBe('Firefox\nRemove');
    await expect.poll(() => apps.locator('.list').last().innerText()).toBe('Terminal\nHide');
    await setAnswers(page, { running_apps: { value: [] }, hide_app: { error: 'Vantrel could not save that.' } });
    await apps.locator('.list').last().getByRole('button', { name: 'Hide' }).click();
    await expect.poll(() => apps.locator('.list').last().innerText()).toBe('Every running app is already hidden.');
    expect(await sent(page, 'running_apps')).toHaveLength(3);
    await button(page, 'Close the list').click();
    expect(await apps.locator('.list').count()).toBe(1);

    await button(page, 'Choose Applications').click();
    await expect.poll(() => errorLine(page).innerText()).toBe('That does not look like an app.');
    await closePage(page);
  });
});

describe('clips tab', () => {
  it('shows where clips go and changes, opens and resets the folder', async () => {
    const chosen = { ...view, saveFolder: '/mnt/shared/clips', saveFolderIsDefault: false };
    const page = await openSettings(
      answers({
        choose_save_folder: { value: chosen },
        reset_save_folder: { value: view },
        open_save_folder: { error: 'There is no folder to open.' },
      }),
      { tab: 'clips' },
    );
    const where = card(page, 'Where clips go');
    await expect.poll(() => where.locator('.path').innerText()).toBe('~/Videos/Vantrel');
    expect(await where.locator('button').allInnerTexts()).toEqual(['Change…', 'Open']);
    await button(page, 'Change…').click();
    await expect.poll(() => where.locator('.path').innerText()).toBe('/mnt/shared/clips');
    await button(page, 'Open').click();
    await expect.poll(() => errorLine(page).innerText()).toBe('There is no folder to open.');
    await button(page, 'Use the default').click();
    await expect.poll(() => where.locator('.path').innerText()).toBe('~/Videos/Vantrel');
    expect(await errorLine(page).count()).toBe(0);
    expect(await where.locator('button').allInnerTexts()).toEqual(['Change…', 'Open']);
    await closePage(page);
  });

  it('the .zip box sends its new state and shows the stored one after a refusal', async () => {
    const page = await openSettings(
      answers({ set_zip_with_clip: { value: { ...view, zipWithClip: true } } }),
      { tab: 'clips' },
    );
    const after = card(page, 'After you save a clip');
    await after.waitFor();
    expect(flat(await after.locator('.choice').innerText())).toBe(
      "Also save a .zip with system details Next to each clip: the video plus a text file you can read, with your computer model, Linux version, screens, battery, language, time zone and the app in front. Never your name, computer name or serial number. Without this, nothing extra is written; the last clip's card has a button that makes a .zip whenever you want one.",
    );
    const box = after.getByRole('checkbox');
    await box.click();
    await expect.poll(() => sent(page, 'set_zip_with_clip')).toEqual([{ cmd: 'set_zip_with_clip', args: { enabled: true } }]);
    expect(await box.isChecked()).toBe(true);
    await setAnswers(page, { set_zip_with_clip: { error: 'Vantrel could not save that.' } });
    await box.click();
    await expect.poll(() => errorLine(page).count()).toBe(1);
    expect(await box.isChecked()).toBe(true);
    await closePage(page);
  });

  it('captures a shortcut: modifiers alone wait, Escape cancels, a key is sent and ends the wait', async () => {
    const page = await openSettings(
      answers({ set_shortcut: { error: 'Use two modifier keys, for example Shift+Super, so everyday shortcuts like Ctrl+C keep working.' } }),
      { tab: 'clips' },
    );
    const rows = card(page, 'Shortcuts').locator('.shortcut');
    await expect.poll(() => rows.allInnerTexts()).toEqual([
      'Save the last minute\nShift+Super+H\nChange',
      'Save, including the next 30 s\nAlt+Shift+Super+H\nChange',
    ]);
    await rows.nth(0).getByRole('button', { name: 'Change' }).click();
    expect(await rows.nth(0).innerText()).toBe('Save the last minute\nPress the new shortcut… (Esc cancels)\nCancel');
    // A wait moves to the row whose Change is clicked.
    await rows.nth(1).getByRole('button', { name: 'Change' }).click();
    expect(await rows.nth(0).locator('kbd').count()).toBe(1);
    expect(await rows.nth(1).locator('.waiting').count()).toBe(1);
    await page.keyboard.press('Shift');
    await page.keyboard.press('Control');
    expect(await rows.nth(1).locator('.waiting').count()).toBe(1);
    await page.keyboard.press('Escape');
    expect(await rows.nth(1).locator('.waiting').count()).toBe(0);
    expect(await sent(page, 'set_shortcut')).toEqual([]);

    for (const [row, keys, accelerator] of [
      [0, 'Shift+Meta+KeyH', 'Shift+Super+KeyH'],
      [1, 'Control+Alt+KeyP', 'Control+Alt+KeyP'],
      [0, 'F5', 'F5'],
      [1, 'Control+Alt+Shift+Meta+ArrowUp', 'Control+Alt+Shift+Super+ArrowUp'],
    ] as const) {
      await rows.nth(row).getByRole('button', { name: 'Change' }).click();
      await page.keyboard.press(keys);
      expect(await rows.nth(row).locator('.waiting').count()).toBe(0);
      await expect.poll(async () => (await sent(page, 'set_shortcut')).at(-1)?.args).toEqual({
        which: row === 0 ? 'save' : 'more',
        accelerator,
      });
    }
    await expect.poll(() => errorLine(page).innerText()).toBe(
      'Use two modifier keys, for example Shift+Super, so everyday shortcuts like Ctrl+C keep working.',
    );
    expect(await rows.nth(0).locator('kbd').innerText()).toBe('Shift+Super+H');
    expect(await sent(page, 'set_shortcut')).toHaveLength(4);
    // No row waits: keys have their usual effect and send nothing.
    await page.keyboard.press('Shift+Meta+KeyJ');
    expect(await sent(page, 'set_shortcut')).toHaveLength(4);
    await closePage(page);
  });

  it('follows the Super key as WebKitGTK reports it: named "Super", with no metaKey while held', async () => {
    const page = await openSettings(answers({ set_shortcut: { value: view } }), { tab: 'clips' });
    const rows = card(page, 'Shortcuts').locator('.shortcut');
    type Press = { type: string; key: string; code: string; shiftKey?: boolean };
    const key = (type: 'keydown' | 'keyup', init: Omit<Press, 'type'>) =>
      page.evaluate(
        ({ type, ...init }: Press) =>
          document.activeElement!.dispatchEvent(new KeyboardEvent(type, { ...init, bubbles: true })),
        { type, ...init },
      );
    for (const [superUp, accelerator] of [
      [false, 'Shift+Super+KeyJ'],
      [true, 'Shift+KeyJ'],
    ] as const) {
      await rows.nth(0).getByRole('button', { name: 'Change' }).click();
      await key('keydown', { key: 'Super', code: 'OSLeft' });
      expect(await rows.nth(0).locator('.waiting').count()).toBe(1);
      if (superUp) await key('keyup', { key: 'Super', code: 'OSLeft' });
      await key('keydown', { key: 'J', code: 'KeyJ', shiftKey: true });
      await expect.poll(async () => (await sent(page, 'set_shortcut')).at(-1)?.args.accelerator).toBe(accelerator);
      await key('keyup', { key: 'Super', code: 'OSLeft' });
    }
    await closePage(page);
  });

  it('a shortcut the system refused is struck through with its hint; a custom one offers Reset', async () => {
    const custom = {
      ...view,
      postRollSeconds: 60,
      saveShortcut: { text: 'Ctrl+Alt+P', active: false, custom: true },
      moreShortcut: { text: 'Alt+Shift+Super+H', active: false, custom: false },
    };
    const page = await openSettings(answers({ settings: { value: custom }, reset_shortcut: { value: view } }), {
      tab: 'clips',
    });
    const shortcuts = card(page, 'Shortcuts');
    const rows = shortcuts.locator('.shortcut');
    await expect.poll(() => rows.nth(1).locator('span').first().innerText()).toBe('Save, including the next 60 s');
    const [save] = await rows.all();
    expect(await save.locator('kbd').getAttribute('class')).toContain('inactive');
    expect(await save.locator('kbd').evaluate((k) => getComputedStyle(k).textDecorationLine)).toBe('line-through');
    expect(await save.locator('.hint.wide').innerText()).toBe(
      'Another app already uses this shortcut, so it does nothing. Pick another.',
    );
    expect(await save.getByRole('button').allInnerTexts()).toEqual(['Change', 'Reset']);
    expect(await rows.nth(1).getByRole('button').allInnerTexts()).toEqual(['Change']);
    await save.getByRole('button', { name: 'Change' }).click();
    expect(await save.getByRole('button').allInnerTexts()).toEqual(['Cancel']);
    await save.getByRole('button', { name: 'Cancel' }).click();
    await save.getByRole('button', { name: 'Reset' }).click();
    await expect.poll(() => save.locator('kbd').getAttribute('class')).not.toContain('inactive');
    expect(await sent(page, 'reset_shortcut')).toEqual([{ cmd: 'reset_shortcut', args: { which: 'save' } }]);
    expect(await save.locator('.hint').count()).toBe(0);
    expect(flat(await shortcuts.locator('> .hint').innerText())).toBe(
      'Use two modifier keys (like Shift+Super or Ctrl+Alt) with a key, so everyday shortcuts such as Ctrl+C keep working in every app. Linux lets several apps share a shortcut without warning, so if pressing it also does something else, pick another.',
    );
    await closePage(page);
  });

  it('the save row is named after the buffer length the overview reports', async () => {
    const page = await openSettings(answers(), { tab: 'clips' });
    const label = card(page, 'Shortcuts').locator('.shortcut > span').first();
    await expect.poll(() => label.innerText()).toBe('Save the last minute');
    await setAnswers(page, { overview: { value: { ...overview, windowSeconds: 120, windowText: '2 minutes' } } });
    await page.clock.runFor(1000);
    await expect.poll(() => label.innerText()).toBe('Save the last 2 minutes');
    await closePage(page);
  });
});

describe('general tab', () => {
  it('launch at login shows what the system did, also after a refusal', async () => {
    const page = await openSettings(
      answers({ set_launch_at_login: { value: view } }),
      { tab: 'general' },
    );
    const start = card(page, 'Starting up');
    await start.waitFor();
    expect(flat(await start.locator('.choice').innerText())).toBe(
      'Open Vantrel when I log in It starts quietly in the system tray, without this window, and does not record until you press Start recording.',
    );
    const box = start.getByRole('checkbox');
    // The system kept the item off.
    await box.click();
    await expect.poll(() => sent(page, 'set_launch_at_login')).toEqual([
      { cmd: 'set_launch_at_login', args: { enabled: true } },
    ]);
    await expect.poll(() => box.isChecked()).toBe(false);
    await setAnswers(page, {
      set_launch_at_login: { error: 'Your computer would not change the login item (Permission denied).' },
    });
    await box.click();
    await expect.poll(() => errorLine(page).innerText()).toBe(
      'Your computer would not change the login item (Permission denied).',
    );
    expect(await box.isChecked()).toBe(false);
    await setAnswers(page, { set_launch_at_login: { value: { ...view, launchAtLogin: true } } });
    await box.click();
    await expect.poll(() => errorLine(page).count()).toBe(0);
    expect(await box.isChecked()).toBe(true);
    await closePage(page);
  });

  it('the taskbar box sends its state and follows the overview; a full tray keeps its notice', async () => {
    const page = await openSettings(
      answers({ overview: { value: { ...overview, iconHidden: true, dock: true } }, set_dock: { value: null } }),
      { tab: 'general' },
    );
    const tray = card(page, 'System tray and taskbar');
    const box = tray.getByRole('checkbox');
    await expect.poll(() => box.isChecked()).toBe(true);
    expect(flat(await tray.locator('.notice').innerText())).toBe(
      "Your system tray is full, so Linux is hiding Vantrel's icon. Show Vantrel in the taskbar to get back here.",
    );
    expect(flat(await tray.locator('.choice').innerText())).toBe(
      'Also show Vantrel in the taskbar Vantrel lives in the system tray: click its icon, then Open Vantrel to get to this window.',
    );
    // The entry stays: the next overview still says so, and the box follows it.
    const reads = (await sent(page, 'overview')).length;
    await box.click();
    await expect.poll(() => sent(page, 'set_dock')).toEqual([{ cmd: 'set_dock', args: { visible: false } }]);
    await expect.poll(async () => (await sent(page, 'overview')).length).toBeGreaterThan(reads);
    await expect.poll(() => box.isChecked()).toBe(true);
    expect(await tray.locator('.notice').count()).toBe(1);
    await setAnswers(page, { overview: { value: { ...overview, iconHidden: true, dock: false } } });
    await box.click();
    await expect.poll(() => box.isChecked()).toBe(false);
    expect(await tray.locator('.notice').count()).toBe(1);
    await closePage(page);
  });

  it.each([
    ['idle', 'Vantrel 1.1.0.', false],
    ['checking', 'Vantrel 1.1.0. Checking…', false],
    ['current', 'Vantrel 1.1.0. This is the newest version.', false],
    ['failed', 'Vantrel 1.1.0. The update server did not answer.', false],
    ['ready', 'Vantrel 1.1.0. Vantrel 1.2.0 is installed. It starts next time you open Vantrel, or you can restart now.', true],
  ])('updates in the phase %s', async (phase, paragraph, restart) => {
    const update = { ...updateView, phase, readyVersion: '1.2.0', problem: 'The update server did not answer.' };
    const page = await openSettings(
      answers({
        update_status: { value: update },
        update_set_auto: { value: { ...update, auto: false } },
        update_check: { value: { ...update, phase: 'current' } },
      }),
      { tab: 'general' },
    );
    const updates = card(page, 'Updates');
    await updates.waitFor();
    expect(await page.locator('#panel h2').allInnerTexts()).toEqual([
      'Starting up',
      'System tray and taskbar',
      'Your privacy',
      'Updates',
      'About',
    ]);
    expect(flat(await updates.locator('> p').innerText())).toBe(paragraph);
    if (phase === 'ready') expect(await updates.locator('> p b').innerText()).toBe('Vantrel 1.2.0 is installed.');
    expect(flat(await updates.locator('.choice').innerText())).toBe(
      'Check for updates and install them Vantrel asks updates.vantrel.app about the newest version when it starts and about once a day. The request carries no clip and nothing about you but your internet address, as any web request does. An update has to be signed by the Vantrel key built into this app, or Vantrel refuses it. It never restarts by itself, so a recording is never cut.',
    );
    expect(await updates.locator('.row button').allInnerTexts()).toEqual(
      restart ? ['Check now', 'Restart Vantrel'] : ['Check now'],
    );
    const check = button(page, 'Check now');
    expect(await check.isDisabled()).toBe(phase === 'checking');
    if (restart) {
      await updates.getByRole('button', { name: 'Restart Vantrel' }).click();
      await expect.poll(() => sent(page, 'restart_app')).toHaveLength(1);
    }
    if (phase === 'idle') {
      await updates.getByRole('checkbox').click();
      await expect.poll(() => updates.getByRole('checkbox').isChecked()).toBe(false);
      expect(await sent(page, 'update_set_auto')).toEqual([{ cmd: 'update_set_auto', args: { enabled: false } }]);
      // A refused change shows the stored state again.
      await setAnswers(page, { update_set_auto: { error: 'no answer' } });
      await updates.getByRole('checkbox').click();
      await expect.poll(() => sent(page, 'update_set_auto')).toHaveLength(2);
      await expect.poll(() => updates.getByRole('checkbox').isChecked()).toBe(false);
      await check.click();
      await expect.poll(async () => flat(await updates.locator('> p').innerText())).toBe(
        'Vantrel 1.1.0. This is the newest version.',
      );
    }
    await closePage(page);
  });

  it('privacy and the licences, whose failure shows in the error line', async () => {
    const page = await openSettings(
      answers({
        open_licences: {
          error: "The licence list isn't in this copy of Vantrel. It is on the website, under Licences.",
        },
      }),
      { tab: 'general' },
    );
    await card(page, 'Your privacy').waitFor();
    expect(flat(await card(page, 'Your privacy').innerText())).toBe(
      'Your privacy Your screen is kept only in memory, encrypted, and wiped when you pause or quit. Nothing leaves your computer unless you send a clip.',
    );
    expect(flat(await card(page, 'About').locator('.hint').innerText())).toBe(
      'Vantrel is built with open source software. Its licences ask that their notices stay with the app.',
    );
    await button(page, 'Open source licences').click();
    await expect.poll(() => errorLine(page).innerText()).toBe(
      "The licence list isn't in this copy of Vantrel. It is on the website, under Licences.",
    );
    await closePage(page);
  });
});
