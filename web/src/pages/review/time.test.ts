import { describe, expect, it } from 'vitest';
import { clockText, stepTime } from './time';

describe('clockText', () => {
  it.each([
    [0, '0:00.0'],
    [65.27, '1:05.3'],
    [59.96, '1:00.0'],
    [119.96, '2:00.0'],
    [0.04, '0:00.0'],
    [600, '10:00.0'],
    [-3, '0:00.0'],
    [Number.NaN, '0:00.0'],
  ])('%s reads %s', (t, text) => expect(clockText(t)).toBe(text));
});

describe('stepTime', () => {
  it.each([
    [65.9, '1:05'],
    [59.999, '0:59'],
    [0, '0:00'],
    [-0.5, '0:00'],
    [3600, '60:00'],
  ])('%s reads %s', (t, text) => expect(stepTime(t)).toBe(text));
});
