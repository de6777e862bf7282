import { describe, expect, it } from 'vitest';
import { readInfo } from './clip';
import { keptPlaces, keptSteps, sizeText, stepCount } from './extras';

const steps = [
  { at: 1, text: 'Clicked Login' },
  { at: 4.99, text: 'Typed name' },
  { at: 5, text: 'Pressed Enter' },
  { at: 9, text: 'Clicked Save' },
  { at: 9.01, text: 'Clicked Close' },
];

describe('kept steps', () => {
  it('keeps steps on both ends of the part and drops those 0.01 s outside', () => {
    expect(keptSteps(steps, 5, 9, []).map((k) => k.place)).toEqual([2, 3]);
  });

  it('removed places stay out while the part moves, until they are put back', () => {
    const removed = [3];
    expect(keptSteps(steps, 5, 9, removed).map((k) => k.place)).toEqual([2]);
    expect(keptSteps(steps, 0, 4, removed).map((k) => k.place)).toEqual([0]);
    expect(keptSteps(steps, 5, 9.5, removed).map((k) => k.place)).toEqual([2, 4]);
    expect(keptSteps(steps, 5, 9.5, []).map((k) => k.place)).toEqual([2, 3, 4]);
  });

  it('without the steps the requests carry none, whatever is kept', () => {
    const kept = keptSteps(steps, 0, 10, [1]);
    expect(keptPlaces(kept, true)).toEqual([0, 2, 3, 4]);
    expect(keptPlaces(kept, false)).toEqual([]);
    expect(keptSteps(null, 0, 10, [])).toEqual([]);
  });

  it.each([
    [0, '0 steps'],
    [1, '1 step'],
    [12, '12 steps'],
  ])('%s reads %s', (n, text) => expect(stepCount(n)).toBe(text));
});

describe('size of the kept video', () => {
  const info = readInfo({ name: 'c', path: '/c.mp4', seconds: 60, sizeBytes: 12582912, details: '{}', steps: [] });
  it.each([
    [15, 45, 60, '6.0'],
    [0, 60, 60, '12.0'],
    [0, 0.1, 60, '0.0'],
    [0, 10, 0, '0.0'],
  ])('%s to %s of %s s', (start, end, duration, mb) => expect(sizeText(info, start, end, duration)).toBe(mb));

  it('is 0.0 without a clip', () => expect(sizeText(null, 0, 10, 60)).toBe('0.0'));
});

describe('readInfo', () => {
  it('keeps a step list, null for none, and reads unusable values as empty ones', () => {
    const full = readInfo({
      name: 'Vantrel 2026-12-14 at 14.05.03',
      path: '/v/c.mp4',
      seconds: 12.5,
      sizeBytes: 1000,
      details: '{\n  "a": 1\n}',
      steps: [{ at: 1.5, text: 'Clicked', kind: 'click', app: 'Files', x: 3, y: 4 }],
    });
    expect(full.steps).toEqual([{ at: 1.5, text: 'Clicked' }]);
    expect(full.seconds).toBe(12.5);
    expect(readInfo({ name: 'n', steps: null }).steps).toBeNull();
    expect(readInfo({ seconds: null, steps: [{ text: 7 }] })).toEqual({
      name: '',
      path: '',
      seconds: 0,
      sizeBytes: 0,
      details: '',
      steps: [{ at: 0, text: '' }],
    });
  });
});
