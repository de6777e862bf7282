import { describe, expect, it } from 'vitest';
import { captureKey, choiceLabel, hostOf, readSettingsView, tabAfter, windowName } from './settings';

describe('settings screen formats', () => {
  it.each([
    [10, '10 s'],
    [30, '30 s'],
    [60, '1 min'],
    [90, '90 s'],
    [120, '2 min'],
    [600, '10 min'],
  ])('%s seconds read %s', (seconds, label) => {
    expect(choiceLabel(seconds)).toBe(label);
  });

  it('names a window by its application, and its title when it has one', () => {
    const w = { id: 'window:1', app: 'Firefox', title: 'Bug 12', width: 1, height: 1 };
    expect(windowName(w)).toBe('Firefox — Bug 12');
    expect(windowName({ ...w, title: '' })).toBe('Firefox');
  });

  it.each([
    ['recording', -1, 'general'],
    ['general', 1, 'recording'],
    ['clips', 1, 'jira'],
    ['linear', -1, 'github'],
  ] as const)('from %s a step of %s gives %s', (tab, step, after) => {
    expect(tabAfter(tab, step)).toBe(after);
  });

  it('names only the host of the update feed', () => {
    expect(hostOf('https://updates.vantrel.app/desktop/latest.json')).toBe('updates.vantrel.app');
    expect(hostOf('not an address')).toBe('');
  });

  it('reads a partial answer with empty values rather than failing', () => {
    const v = readSettingsView({ bufferSeconds: 60, hiddenApps: [{ id: 'a' }, 3], input: { mode: 'sometimes' } });
    expect(v.bufferSeconds).toBe(60);
    expect(v.hiddenApps).toEqual([{ id: 'a', name: '' }]);
    expect(v.input).toEqual({ mode: 'off', allowed: false, running: false });
    expect(v.saveShortcut).toEqual({ text: '', active: false, custom: false });
  });
});

describe('shortcut capture', () => {
  const press = (key: string, code: string, held: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) =>
    captureKey({ key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...held });

  it.each([
    [press('Escape', 'Escape', { shiftKey: true }), { kind: 'cancel' }],
    [press('Shift', 'ShiftLeft', { shiftKey: true }), { kind: 'wait' }],
    [press('Meta', 'MetaLeft', { metaKey: true }), { kind: 'wait' }],
    [press('Control', 'ControlRight', { ctrlKey: true }), { kind: 'wait' }],
    [press('Alt', 'AltLeft', { altKey: true }), { kind: 'wait' }],
    [press('H', 'KeyH', { shiftKey: true, metaKey: true }), { kind: 'send', accelerator: 'Shift+Super+KeyH' }],
    [
      press('P', 'KeyP', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }),
      { kind: 'send', accelerator: 'Control+Alt+Shift+Super+KeyP' },
    ],
    [press('F5', 'F5'), { kind: 'send', accelerator: 'F5' }],
    [press('1', 'Digit1', { altKey: true }), { kind: 'send', accelerator: 'Alt+Digit1' }],
    // WebKitGTK names the Super key "Super" and sets no metaKey while it is held.
    [press('Super', 'OSLeft'), { kind: 'wait' }],
    [press('OS', 'OSRight'), { kind: 'wait' }],
  ])('%j is %j', (capture, meant) => {
    expect(capture).toEqual(meant);
  });

  it('counts Super as held when its own press said so', () => {
    const j = { key: 'J', code: 'KeyJ', ctrlKey: false, altKey: false, shiftKey: true, metaKey: false };
    expect(captureKey(j, true)).toEqual({ kind: 'send', accelerator: 'Shift+Super+KeyJ' });
    expect(captureKey(j, false)).toEqual({ kind: 'send', accelerator: 'Shift+KeyJ' });
  });
});
