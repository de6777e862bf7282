import { describe, expect, it } from 'vitest';
import { readStatus, readTake, takeStep, turnWarningOff, warningOff } from './voice';

describe('takeStep', () => {
  const take = { offset: 4, duration: 3 };
  const playing = (t: number) => ({ currentTime: t, paused: false });
  it.each([
    ['before the take', playing(2), false, { currentTime: 0, paused: true }, { kind: 'pause' }],
    ['after the take', playing(7.5), false, { currentTime: 0, paused: false }, { kind: 'pause' }],
    ['at its very end', playing(7), false, { currentTime: 2.9, paused: false }, { kind: 'pause' }],
    ['inside it, audio paused', playing(5), false, { currentTime: 0, paused: true }, { kind: 'play', at: 1 }],
    ['inside it, drifted', playing(5), false, { currentTime: 1.2, paused: false }, { kind: 'seek', at: 1 }],
    ['inside it, close enough', playing(5), false, { currentTime: 1.14, paused: false }, { kind: 'keep' }],
    ['the video paused', { currentTime: 5, paused: true }, false, { currentTime: 1, paused: false }, { kind: 'pause' }],
    ['while recording', playing(5), true, { currentTime: 1, paused: false }, { kind: 'pause' }],
    ['no video', null, false, { currentTime: 1, paused: false }, { kind: 'pause' }],
  ])('%s', (_, video, recording, audio, step) => {
    expect(takeStep(video, recording, take, audio)).toEqual(step);
  });
});

describe('records and the stored choice', () => {
  it('reads takes and statuses defensively', () => {
    expect(readTake({ clip: 'c', path: '/p', offset: 1, duration: 2 })).toEqual({ clip: 'c', path: '/p', offset: 1, duration: 2 });
    for (const bad of [null, 'x', { clip: 'c', path: '/p', offset: '1', duration: 2 }, { path: '/p', offset: 1, duration: 2 }])
      expect(readTake(bad)).toBeNull();
    expect(readStatus({ supported: true, mic: 'denied' })).toEqual({ supported: true, mic: 'denied' });
    expect(readStatus({ supported: 'yes', mic: 'strange' })).toEqual({ supported: false, mic: 'ask' });
  });

  it('a storage that throws counts as "not set" and a failed write is ignored', () => {
    const broken = () => {
      throw new Error('denied');
    };
    expect(warningOff(broken)).toBe(false);
    expect(() => turnWarningOff(broken)).not.toThrow();
    const items = new Map<string, string>();
    const store = () => ({ getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) }) as unknown as Storage;
    expect(warningOff(store)).toBe(false);
    turnWarningOff(store);
    expect(items.get('voice-rerecord-warning-off')).toBe('1');
    expect(warningOff(store)).toBe(true);
  });
});
