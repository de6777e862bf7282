import { describe, expect, it } from 'vitest';
import {
  chooseView,
  clipLength,
  initialOverview,
  inputWording,
  readOverview,
  readyVersion,
  splitLabel,
} from './overview';

describe('overview texts', () => {
  it.each([
    [0, '0:00'],
    [7, '0:07'],
    [7.4, '0:07'],
    [59.4, '0:59'],
    [59.6, '1:00'],
    [65, '1:05'],
    [720, '12:00'],
    [3725, '62:05'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
  ])('a clip of %s s is %s long', (seconds, text) => {
    expect(clipLength(seconds)).toBe(text);
  });

  it.each([
    ['Recording — Built-in display', 'Recording', 'Built-in display'],
    ['Recording — Firefox — Bug 12', 'Recording', 'Firefox — Bug 12'],
    ['Paused', 'Paused', ''],
    ['Recording—no spaces', 'Recording—no spaces', ''],
    ['', '', ''],
  ])('the label %j splits into %j and %j', (label, head, tail) => {
    expect(splitLabel(label)).toEqual({ head, tail });
  });

  it.each([
    ['off', ''],
    ['clicks', 'clicks'],
    ['shortcuts', 'clicks and shortcuts'],
    ['everything', 'clicks, shortcuts and typing'],
  ] as const)('input mode %s is worded %j', (mode, words) => {
    expect(inputWording(mode)).toBe(words);
  });
});

describe('view choice', () => {
  it.each([
    ['needs-permission', false, 'home', 'allow'],
    ['needs-permission', false, 'settings', 'allow'],
    ['needs-permission', true, 'home', 'restart'],
    ['needs-permission', true, 'settings', 'restart'],
    ['recording', false, 'settings', 'settings'],
    ['paused', true, 'home', 'home'],
    ['starting', false, 'home', 'home'],
  ] as const)('%s with permission %s and view %s shows %s', (status, permission, view, shown) => {
    expect(chooseView(status, permission, view)).toBe(shown);
  });
});

describe('reading answers', () => {
  it('takes a whole overview as it is', () => {
    const answer = {
      status: 'recording',
      label: 'Recording — Screen',
      dock: true,
      iconHidden: true,
      saveHotkey: 'Shift+Super+H',
      moreHotkey: null,
      windowSeconds: 120,
      windowText: '2 minutes',
      moreSeconds: 10,
      lastClip: { name: 'Vantrel 2026-12-14 at 14.05.03', seconds: 59.6, zipped: true },
      input: { mode: 'shortcuts', allowed: true, running: true },
    };
    expect(readOverview(answer)).toEqual(answer);
  });

  it('keeps the starting values for what an answer lacks or mistypes', () => {
    expect(readOverview(null)).toEqual(initialOverview);
    expect(readOverview({ status: 'paused' })).toEqual({ ...initialOverview, status: 'paused' });
    expect(
      readOverview({
        status: 'flying',
        label: 3,
        windowSeconds: -1,
        saveHotkey: '',
        lastClip: { seconds: 3 },
        input: { mode: 'loud', allowed: 'yes' },
      }),
    ).toEqual(initialOverview);
  });

  it.each([
    [{ phase: 'ready', readyVersion: '1.2.0' }, '1.2.0'],
    [{ phase: 'current', readyVersion: '1.2.0' }, ''],
    [{ phase: 'ready' }, ''],
    [null, ''],
  ])('update answer %j gives the ready version %j', (answer, version) => {
    expect(readyVersion(answer)).toBe(version);
  });
});
