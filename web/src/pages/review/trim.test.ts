import { describe, expect, it } from 'vitest';
import { adoptPlayerLength, dragEnd, dragStart, endAt, handleStep, restartsAtStart, startAt, timeAt } from './trim';

describe('the kept part never gets shorter than 0.1 s', () => {
  // From start 5 and end 6 in a 60 s clip.
  it.each([
    ['Start here at 9', () => startAt(9, 6), 5.9],
    ['Start here at 3', () => startAt(3, 6), 3],
    ['Start here before the clip', () => startAt(-1, 6), 0],
    ['End here at 2', () => endAt(2, 5, 60), 5.1],
    ['End here at 7', () => endAt(7, 5, 60), 7],
    ['End here past the clip', () => endAt(61, 5, 60), 60],
    ['start dragged past the end', () => dragStart(8, 6), 5.9],
    ['end dragged before the start', () => dragEnd(1, 5), 5.1],
  ])('%s', (_, moved, want) => expect(moved()).toBeCloseTo(want, 9));
});

describe('keys on a handle', () => {
  it.each([
    ['ArrowRight', false, 0.1],
    ['ArrowUp', false, 0.1],
    ['ArrowLeft', false, -0.1],
    ['ArrowDown', true, -1],
    ['ArrowRight', true, 1],
    ['Home', false, null],
    [' ', false, null],
  ])('%s (Shift %s) moves %s', (key, shift, step) => expect(handleStep(key, shift)).toBe(step));
});

describe('timeAt', () => {
  it.each([
    [150, 100, 200, 60, 15],
    [50, 100, 200, 60, 0],
    [400, 100, 200, 60, 60],
    [150, 100, 0, 60, 0],
    [150, 100, 200, 0, 0],
  ])('x %s on a track at %s, %s wide, of a %s s clip: %s s', (x, left, width, duration, t) =>
    expect(timeAt(x, left, width, duration)).toBe(t),
  );
});

describe('play', () => {
  it.each([
    [4, 5, 10, true],
    [5, 5, 10, false],
    [9.94, 5, 10, false],
    [9.96, 5, 10, true],
    [12, 5, 10, true],
  ])('at %s with the part %s to %s starts over: %s', (at, start, end, over) =>
    expect(restartsAtStart(at, start, end)).toBe(over),
  );
});

describe("the player's own length", () => {
  it.each([
    ['61.2 for 60 moves an end left at the length', 60, 61.2, 60, 60, { duration: 61.2, end: 61.2 }],
    ['62.0 for 60 is not taken', 60, 62, 60, 60, null],
    ['a moved end stays', 60, 61.2, 60, 30, { duration: 61.2, end: 30 }],
    ['a shorter length pulls a later end in', 18.5, 18, 18.5, 18.2, { duration: 18, end: 18 }],
    ['an end within 1 ms of the length follows it', 60, 59.5, 60, 59.9995, { duration: 59.5, end: 59.5 }],
    ['an endless stream is not taken', 60, Number.POSITIVE_INFINITY, 60, 60, null],
    ['nothing known is not taken', 60, Number.NaN, 60, 60, null],
    ['zero is not taken', 0.5, 0, 0.5, 0.5, null],
  ])('%s', (_, seconds, player, duration, end, want) =>
    expect(adoptPlayerLength(seconds, player, duration, end)).toEqual(want),
  );
});
