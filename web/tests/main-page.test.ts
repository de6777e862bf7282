// The main window's page, built, in headless Chromium against a stub bridge
// whose answers each test sets.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  closePage as closeMain,
  emit,
  release,
  sent,
  setAnswers,
  tick,
  usePages,
  type Answers,
  type OpenOptions,
} from './support/pages';
import { recordingOverview, updateView } from './support/overview';

const pages = usePages({ viewport: { width: 460, height: 740 } });

const recording = recordingOverview;

const clip = { name: 'Vantrel 2026-12-14 at 14.05.03', seconds: 65, zipped: false };

function answers(overview: object, more: Answers = {}): Answers {
  return {
    overview: { value: overview },
    screen_permission: { value: true },
    jira_status: { value: { connected: true } },
    update_status: { value: { ...updateView, phase: 'current' } },
    ...more,
  };
}

async function openMain(given: Answers, options: OpenOptions = {}): Promise<Page> {
  const page = await pages.open('/', { ...options, answers: given });
  await page.locator('main.frame').waitFor();
  return page;
}

const text = (page: Page, selector: string) => page.locator(selector).innerText();
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

describe('start', () => {
  it('before the first answer shows the starting state, the empty card without a key cap, and asks once for everything', async () => {
    const page = await openMain(answers(recording, { overview: { hold: true } }));
    expect(await text(page, 'h1')).toBe('Starting…');
    expect(await page.locator('header .hint').count()).toBe(0);
    expect(await page.locator('.dot').getAttribute('class')).toBe('dot starting');
    expect(await page.locator('.dot').getAttribute('aria-hidden')).toBe('true');
    expect(await text(page, '.body > .hint')).toBe('Getting ready…');
    expect(await text(page, '.last h3')).toBe('Last clip');
    expect(await text(page, '.card.empty b')).toBe('No clips yet');
    expect(await text(page, '.card.empty .hint')).toBe(
      'When something goes wrong, use the button above. The clip appears here, ready to review and send.',
    );
    expect(await page.locator('kbd').count()).toBe(0);
    expect(await page.locator('footer button').allInnerTexts()).toEqual(['Quit Vantrel']);
    const commands = async () => (await sent(page)).filter((m) => m.cmd);
    await expect
      .poll(async () => (await commands()).map((m) => m.cmd).sort())
      .toEqual(['jira_status', 'overview', 'screen_permission', 'update_status']);
    expect((await commands()).map((m) => m.args)).toEqual([{}, {}, {}, {}]);
    expect((await sent(page, 'event.listen')).map((m) => m.args.event).sort()).toEqual([
      'jira-changed',
      'open-settings',
      'update-changed',
    ]);
    await closeMain(page);
  });

  it('shows the recording state, its save buttons with their key caps and the Pause button', async () => {
    const page = await openMain(answers(recording));
    await expect.poll(() => text(page, 'h1')).toBe('Recording');
    expect(await text(page, 'header .hint')).toBe('Built-in display');
    expect(await page.locator('.dot').getAttribute('class')).toBe('dot recording');
    expect(await page.locator('.actions > p').first().innerText()).toBe(
      'Vantrel keeps the last minute of your screen in memory. When something goes wrong, save it.',
    );
    const [now, more] = await page.locator('.actions > button').all();
    expect(await now.innerText()).toBe('Save the last minute\nShift+Super+H');
    expect(await now.getAttribute('class')).toBe('large block');
    expect(await more.innerText()).toBe('Save, including the next 30 s\nAlt+Shift+Super+H');
    expect(await more.getAttribute('class')).toBe('quiet block');
    expect(await text(page, '.actions > .hint')).toBe(
      'The shortcuts work from any app. Use the second one while the problem is still happening.',
    );
    expect(await text(page, '.card.empty .hint')).toBe(
      'When something goes wrong, press Shift+Super+H or use the button above. The clip appears here, ready to review and send.',
    );
    await page.locator('footer').getByRole('button', { name: 'Pause' }).click();
    await button(page, 'Quit Vantrel').click();
    await expect.poll(async () => (await sent(page)).map((m) => m.cmd)).toContain('quit_app');
    expect(await sent(page, 'toggle_recording')).toEqual([{ cmd: 'toggle_recording', args: {} }]);
    await closeMain(page);
  });

  it('without the save shortcut has no key caps and says another app uses it', async () => {
    const page = await openMain(answers({ ...recording, saveHotkey: null, moreHotkey: null }));
    await expect.poll(() => text(page, 'h1')).toBe('Recording');
    expect(await page.locator('kbd').count()).toBe(0);
    expect(await text(page, '.actions > .hint')).toBe(
      'Another app already uses the save shortcut, so use the buttons, or pick a new shortcut in Settings.',
    );
    expect(await page.locator('.card.empty .hint').textContent()).toBe(
      'When something goes wrong,  use the button above. The clip appears here, ready to review and send.',
    );
    await closeMain(page);
  });

  it.each([
    ['paused', 'Paused', 'Vantrel is not recording. Nothing is kept until you start it, and nothing is kept while it is paused.', 'Start recording'],
    ['recovering', 'Reconnecting to the screen…', 'Vantrel lost the screen it was recording, for example because a display was unplugged. It reconnects by itself.', 'Try now'],
  ])('%s: the state, its text, and its button toggles the recording', async (status, label, words, action) => {
    const page = await openMain(answers({ ...recording, status, label }));
    await expect.poll(() => text(page, 'h1')).toBe(label);
    expect(await page.locator('header .hint').count()).toBe(0);
    expect(await page.locator('.dot').getAttribute('class')).toBe(`dot ${status}`);
    expect(await text(page, '.actions')).toContain(words);
    expect(await page.locator('footer button').allInnerTexts()).toEqual(['Quit Vantrel']);
    await button(page, action).click();
    await expect.poll(() => sent(page, 'toggle_recording')).toHaveLength(1);
    if (status === 'paused') expect(await button(page, action).locator('svg path').count()).toBe(1);
    else expect(await page.locator('.actions .notice.warn').count()).toBe(1);
    await closeMain(page);
  });
});

describe('permission view', () => {
  const needs = { ...recording, status: 'needs-permission', label: 'Screen Recording permission needed' };

  it('asks for the permission from the data alone, in the Linux words', async () => {
    const page = await openMain(answers(needs, { screen_permission: { value: false } }));
    await expect.poll(() => text(page, 'h1')).toBe('Allow screen recording');
    expect(await page.locator('main').getAttribute('class')).toContain('plain');
    expect(await page.locator('header').count()).toBe(0);
    expect(await page.locator('.body > p').innerText()).toBe(
      'Vantrel keeps the last few minutes of your screen in memory, so when you hit a bug you can save it with one shortcut instead of trying to reproduce it.',
    );
    expect(await page.locator('.promises li').allInnerTexts()).toEqual([
      'It stays on your computer, encrypted, and is never uploaded unless you send it.',
      'Old footage is overwritten continuously and wiped when you quit.',
    ]);
    expect(await page.locator('.steps li').allInnerTexts()).toEqual([
      'Click Open Settings.',
      'Turn on Vantrel under Screen & System Audio Recording.',
      'Come back here. Vantrel starts by itself.',
    ]);
    expect(await page.locator('.steps b').allInnerTexts()).toEqual(['Open Settings', 'Vantrel']);
    const numbers = await page
      .locator('.steps li')
      .evaluateAll((items) => items.map((li) => getComputedStyle(li, '::before').content));
    expect(numbers).toEqual(['counter(step)', 'counter(step)', 'counter(step)']);
    await button(page, 'Open Settings').click();
    await expect.poll(() => sent(page, 'open_screen_settings')).toHaveLength(1);
    expect(await page.locator('footer button').allInnerTexts()).toEqual(['Quit Vantrel']);
    await closeMain(page);
  });

  it('once the permission is on asks only for the restart', async () => {
    const page = await openMain(answers(needs, { screen_permission: { value: true } }));
    await expect.poll(() => text(page, 'h1')).toBe('One more step');
    expect(await page.locator('h1').count()).toBe(1);
    expect(await text(page, '.body > p')).toBe(
      'Permission is on. Linux needs Vantrel to restart before it can start recording.',
    );
    expect(await page.locator('.steps').count()).toBe(0);
    await button(page, 'Restart Vantrel').click();
    await expect.poll(() => sent(page, 'restart_app')).toHaveLength(1);
    await closeMain(page);
  });

  it('an "open-settings" event waits behind the permission view and shows its tab once recording can start', async () => {
    const page = await openMain(answers(needs, { screen_permission: { value: false } }));
    await expect.poll(() => text(page, 'h1')).toBe('Allow screen recording');
    await emit(page, 'open-settings', 'jira');
    await tick(page);
    expect(await text(page, 'h1')).toBe('Allow screen recording');
    await setAnswers(page, { overview: { value: recording } });
    await tick(page);
    await expect.poll(() => text(page, 'h1')).toBe('Settings');
    expect(await page.locator('.fill [role=tab][aria-selected=true]').getAttribute('id')).toBe('tab-jira');
    await closeMain(page);
  });
});

describe('events sent before the page listens', () => {
  const needs = { ...recording, status: 'needs-permission', label: 'Screen Recording permission needed' };

  // The tray's "Settings…" pressed while the window's page still loads: the
  // shell keeps the event until the page listens to it.
  it.each([
    { payload: 'github', tab: 'github', overview: recording },
    { payload: null, tab: 'recording', overview: recording },
    { payload: 'linear', tab: 'linear', overview: needs },
  ])('"open-settings" with $payload while $overview.status shows the settings screen at $tab', async ({ payload, tab, overview }) => {
    const page = await openMain(answers(overview), { early: [['open-settings', payload]] });
    if (overview === needs) {
      // Behind the permission view until recording can start.
      await expect.poll(() => text(page, 'h1')).toBe('One more step');
      await setAnswers(page, { overview: { value: recording } });
      await tick(page);
    }
    await expect.poll(() => text(page, 'h1')).toBe('Settings');
    expect(await page.locator('.fill [role=tab][aria-selected=true]').getAttribute('id')).toBe(`tab-${tab}`);
    await closeMain(page);
  });

  it('reads Jira and the update only once the shell delivers their change events', async () => {
    const page = await openMain(answers(recording, { 'op:event.listen': { hold: true } }));
    await expect.poll(() => text(page, 'h1')).toBe('Recording');
    await expect.poll(() => sent(page, 'event.listen')).toHaveLength(3);
    const reads: Record<string, string> = { 'jira-changed': 'jira_status', 'update-changed': 'update_status' };
    const due: string[] = [];
    // Held answers are given oldest first, in the order the page listened.
    for (const { args } of await sent(page, 'event.listen')) {
      for (const read of Object.values(reads))
        await expect.poll(() => sent(page, read)).toHaveLength(due.includes(read) ? 1 : 0);
      await release(page, 'op:event.listen', { value: null });
      const read = reads[args.event as string];
      if (read) due.push(read);
    }
    for (const read of Object.values(reads)) await expect.poll(() => sent(page, read)).toHaveLength(1);
    await closeMain(page);
  });
});

describe('settings screen', () => {
  it('opens at the tab each way names, and Back returns home', async () => {
    const page = await openMain(
      answers(
        { ...recording, lastClip: clip, input: { mode: 'clicks', allowed: true, running: true } },
        { jira_status: { value: { connected: false } } },
      ),
    );
    const tab = async () =>
      (await page.locator('.fill [role=tab][aria-selected=true]').getAttribute('id'))?.replace('tab-', '');
    await expect.poll(() => page.locator('.links button').count()).toBe(3);
    await button(page, 'Connect Jira').click();
    expect(await tab()).toBe('jira');
    expect(await page.locator('main').getAttribute('class')).toContain('plain');
    expect(await page.locator('footer button').allInnerTexts()).toEqual(['Quit Vantrel']);
    await button(page, '← Back').click();
    await page.getByRole('button', { name: 'Settings' }).click();
    expect(await tab()).toBe('recording');
    await button(page, '← Back').click();
    await button(page, 'Change').click();
    expect(await tab()).toBe('recording');
    await button(page, '← Back').click();
    for (const [payload, want] of [
      ['general', 'general'],
      [null, 'recording'],
    ] as const) {
      await emit(page, 'open-settings', payload);
      expect(await tab()).toBe(want);
      await button(page, '← Back').click();
    }
    expect(await text(page, 'h1')).toBe('Recording');
    await closeMain(page);
  });
});

describe('notices', () => {
  it.each([
    ['off', false, false, null],
    ['off', true, true, null],
    [
      'clicks',
      false,
      false,
      ['Vantrel can’t see your clicks yet. Linux needs your permission first.', 'Allow it in Settings'],
    ],
    [
      'shortcuts',
      true,
      false,
      [
        'Permission is on. Linux needs Vantrel to restart before it can start listing your clicks and shortcuts.',
        'Restart Vantrel',
      ],
    ],
    [
      'everything',
      true,
      true,
      ['Also keeping a list of your clicks, shortcuts and typing for the last minute, for the ticket.', 'Change'],
    ],
  ])('input %s (allowed %s, running %s)', async (mode, allowed, running, expected) => {
    const page = await openMain(answers({ ...recording, input: { mode, allowed, running } }));
    await expect.poll(() => text(page, 'h1')).toBe('Recording');
    const notice = page.locator('.actions > .notice, .actions > .hint:has(button)');
    if (!expected) {
      expect(await notice.count()).toBe(0);
    } else {
      expect((await notice.innerText()).replace(/\s+/g, ' ').trim()).toBe(`${expected[0]} ${expected[1]}`);
      expect(await notice.locator('button').innerText()).toBe(expected[1]);
      if (expected[1] === 'Restart Vantrel') {
        await notice.locator('button').click();
        await expect.poll(() => sent(page, 'restart_app')).toHaveLength(1);
      }
    }
    await closeMain(page);
  });

  it('the ready update and the full system tray, each with its action', async () => {
    const page = await openMain(
      answers(
        { ...recording, iconHidden: true, dock: false },
        { update_status: { value: { ...updateView, phase: 'ready', readyVersion: '1.2.0' } } },
      ),
    );
    const notices = page.locator('.body > .notice');
    await expect.poll(() => notices.count()).toBe(2);
    expect(await notices.nth(0).locator('p').innerText()).toBe(
      'Vantrel 1.2.0 is installed. It starts next time you open Vantrel. Restarting stops any recording.',
    );
    expect(await notices.nth(0).locator('b').innerText()).toBe('Vantrel 1.2.0 is installed.');
    expect(await notices.nth(1).getAttribute('class')).toBe('notice warn');
    expect(await notices.nth(1).locator('p').innerText()).toBe(
      "Your system tray is full. Linux is hiding Vantrel's icon. Show Vantrel in the taskbar so you can always get back to this window.",
    );
    expect(await notices.nth(1).locator('b').innerText()).toBe('Your system tray is full.');
    // With everything on it the body scrolls inside the 460 x 740 window; header and footer stay.
    const footer = (await page.locator('footer').boundingBox())!;
    expect(footer.y + footer.height).toBeLessThanOrEqual(740);
    expect(await page.locator('.body').evaluate((b) => b.scrollHeight > b.clientHeight)).toBe(true);
    await button(page, 'Show in the taskbar').click();
    await notices.nth(0).getByRole('button', { name: 'Restart Vantrel' }).click();
    await expect.poll(() => sent(page, 'restart_app')).toHaveLength(1);
    expect(await sent(page, 'set_dock')).toEqual([{ cmd: 'set_dock', args: { visible: true } }]);

    // The taskbar entry on: no notice. A later update check that finds nothing: no notice.
    await setAnswers(page, {
      overview: { value: { ...recording, iconHidden: true, dock: true } },
      update_status: { value: { ...updateView, phase: 'current' } },
    });
    await emit(page, 'update-changed', null);
    await tick(page);
    await expect.poll(() => notices.count()).toBe(0);
    await closeMain(page);
  });
});

describe('last clip', () => {
  it.each([
    [59.6, false, '1:00 long', 'Make a .zip'],
    [65, true, '1:05 long', 'Show the .zip'],
  ])('a clip of %s s (zipped %s) reads %s with %s', async (seconds, zipped, length, zipText) => {
    const page = await openMain(answers({ ...recording, lastClip: { ...clip, seconds, zipped } }));
    await expect.poll(() => page.locator('.last .card .name').count()).toBe(1);
    expect(await text(page, '.last .name')).toBe(clip.name);
    expect(await text(page, '.last .card > div > .hint')).toBe(length);
    expect(await page.locator('.links button').allInnerTexts()).toEqual(['Open', 'Show in Files', zipText]);
    expect(await page.locator('.last .hint', { hasText: 'Jira' }).count()).toBe(0);
    await button(page, 'Open').click();
    await button(page, 'Show in Files').click();
    await expect.poll(async () => (await sent(page)).map((m) => m.cmd)).toEqual(
      expect.arrayContaining(['open_clip', 'reveal_clip']),
    );
    await closeMain(page);
  });

  it('Review and zip show their failure until the next success; zip is held while it runs', async () => {
    const page = await openMain(
      answers(
        { ...recording, lastClip: clip },
        { review_clip: { error: 'There is no clip to review yet.' }, zip_clip: { hold: true } },
      ),
    );
    await expect.poll(() => page.locator('.last .card .name').count()).toBe(1);
    const problem = page.getByRole('alert');
    await button(page, 'Review').click();
    await expect.poll(() => problem.innerText()).toBe('There is no clip to review yet.');
    expect(await problem.getAttribute('class')).toBe('problem');

    const zip = button(page, 'Make a .zip');
    await zip.click();
    await expect.poll(() => zip.isDisabled()).toBe(true);
    await zip.click({ force: true });
    expect(await sent(page, 'zip_clip')).toHaveLength(1);
    await release(page, 'zip_clip', { error: 'There is no clip to zip.' });
    await expect.poll(() => problem.innerText()).toBe('There is no clip to zip.');
    expect(await zip.isDisabled()).toBe(false);

    await setAnswers(page, { review_clip: { value: null } });
    await button(page, 'Review').click();
    await expect.poll(() => problem.count()).toBe(0);
    await closeMain(page);
  });

  it('invites to connect Jira only once Jira answers that it is not connected, and again after "jira-changed"', async () => {
    const page = await openMain(answers({ ...recording, lastClip: clip }, { jira_status: { hold: true } }));
    await expect.poll(() => page.locator('.last .card .name').count()).toBe(1);
    const invite = page.locator('.last .card > .hint');
    expect(await invite.count()).toBe(0);
    await release(page, 'jira_status', { value: { connected: false } });
    await expect.poll(() => invite.count()).toBe(1);
    expect(await invite.textContent()).toBe('Want clips on a Jira ticket in one step? Connect Jira');
    await setAnswers(page, { jira_status: { value: { connected: true } } });
    await emit(page, 'jira-changed', null);
    await expect.poll(() => invite.count()).toBe(0);
    await closeMain(page);
  });
});

describe('timers', () => {
  it('a save with post-roll holds both buttons until a new clip or the post-roll plus 6 s', async () => {
    const page = await openMain(answers({ ...recording, lastClip: clip }));
    await expect.poll(() => text(page, 'h1')).toBe('Recording');
    const [now, more] = await page.locator('.actions > button').all();

    await more.click();
    expect(await sent(page, 'save_clip')).toEqual([{ cmd: 'save_clip', args: { more: true } }]);
    expect(await more.innerText()).toBe('Recording 30 s more…\nAlt+Shift+Super+H');
    expect(await now.isDisabled()).toBe(true);
    await tick(page, 35_000);
    expect(await more.isDisabled()).toBe(true);
    await tick(page, 1000);
    expect(await more.isDisabled()).toBe(false);
    expect(await more.innerText()).toBe('Save, including the next 30 s\nAlt+Shift+Super+H');

    // A plain save ends as soon as the overview names a new clip.
    await now.click();
    expect(await now.innerText()).toBe('Saving…\nShift+Super+H');
    await tick(page);
    expect(await now.isDisabled()).toBe(true);
    await setAnswers(page, { overview: { value: { ...recording, lastClip: { ...clip, name: 'Vantrel 2' } } } });
    await tick(page);
    await expect.poll(() => now.isDisabled()).toBe(false);
    expect(await now.innerText()).toBe('Save the last minute\nShift+Super+H');
    await closeMain(page);
  });

  it('a failed save call gives the buttons back at once', async () => {
    const page = await openMain(answers(recording, { save_clip: { error: 'Command save_clip not found' } }));
    await expect.poll(() => text(page, 'h1')).toBe('Recording');
    await button(page, 'Save the last minute Shift+Super+H').click();
    await expect.poll(() => page.locator('.actions > button').first().isDisabled()).toBe(false);
    expect(await page.getByRole('alert').count()).toBe(0);
    await closeMain(page);
  });

  it('polls once a second, stores nothing from a half-failed poll, and goes on while hidden', async () => {
    const page = await openMain(answers(recording));
    await expect.poll(() => text(page, 'h1')).toBe('Recording');
    const polls = async () => (await sent(page, 'overview')).length;
    const start = await polls();
    await tick(page, 5000);
    expect((await polls()) - start).toBe(5);
    expect((await sent(page, 'screen_permission')).length).toBe(await polls());

    await setAnswers(page, {
      overview: { value: { ...recording, status: 'paused', label: 'Paused' } },
      screen_permission: { error: 'no answer' },
    });
    await tick(page, 2000);
    expect(await text(page, 'h1')).toBe('Recording');

    // Closing the main window only hides it: the poll goes on while hidden.
    await setAnswers(page, { screen_permission: { value: true } });
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const hidden = await polls();
    await tick(page, 10_000);
    expect((await polls()) - hidden).toBe(10);
    expect(await text(page, 'h1')).toBe('Paused');
    await closeMain(page);
  });

  it('an idle page changes nothing in the document while the answers stay the same', async () => {
    const page = await openMain(
      answers(
        { ...recording, lastClip: clip, input: { mode: 'shortcuts', allowed: true, running: true } },
        { jira_status: { value: { connected: false } } },
      )
    );
    await expect.poll(() => page.locator('.last .card > .hint').count()).toBe(1);
    await tick(page, 2000);
    await page.evaluate(() => {
      const w = window as unknown as { __mutations: number };
      w.__mutations = 0;
      new MutationObserver((records) => (w.__mutations += records.length)).observe(document.body, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
    });
    const before = (await sent(page, 'overview')).length;
    await tick(page, 10_000);
    expect((await sent(page, 'overview')).length - before).toBe(10);
    expect(await page.evaluate(() => (window as unknown as { __mutations: number }).__mutations)).toBe(0);

    // A changed answer changes only what differs.
    await setAnswers(page, {
      overview: { value: { ...recording, lastClip: { ...clip, zipped: true }, input: { mode: 'shortcuts', allowed: true, running: true } } },
    });
    await tick(page);
    await expect.poll(() => button(page, 'Show the .zip').count()).toBe(1);
    expect(await page.evaluate(() => (window as unknown as { __mutations: number }).__mutations)).toBe(1);
    await closeMain(page);
  });
});
