// The kept part of a clip: where the handles may go and how the player's own
// length replaces the back end's.

/** The shortest part that can be kept, in seconds. */
export const MIN_KEEP = 0.1;

export const clamp = (value: number, low: number, high: number): number =>
  Math.min(Math.max(value, low), high);

/** "Start here" and "[": the start at the playhead, leaving at least MIN_KEEP before the end. */
export const startAt = (position: number, end: number): number => clamp(position, 0, end - MIN_KEEP);

/** "End here" and "]": the end at the playhead, at least MIN_KEEP after the start. */
export const endAt = (position: number, start: number, duration: number): number =>
  clamp(position, start + MIN_KEEP, duration);

/** The start handle dragged to `t` (already within the clip). */
export const dragStart = (t: number, end: number): number => Math.min(t, end - MIN_KEEP);

/** The end handle dragged to `t` (already within the clip). */
export const dragEnd = (t: number, start: number): number => Math.max(t, start + MIN_KEEP);

/** Where the player shows an end: the last frame before it. */
export const endFrame = (end: number): number => Math.max(0, end - 0.001);

/** How far a key on a focused handle moves it: 0.1 s, 1 s with Shift; null for other keys. */
export function handleStep(key: string, shift: boolean): number | null {
  const size = shift ? 1 : MIN_KEEP;
  if (key === 'ArrowRight' || key === 'ArrowUp') return size;
  if (key === 'ArrowLeft' || key === 'ArrowDown') return -size;
  return null;
}

/** The time under a pointer at `x` on a track from `left`, `width` pixels wide. */
export function timeAt(x: number, left: number, width: number, duration: number): number {
  if (!(width > 0) || !(duration > 0)) return 0;
  return clamp(((x - left) / width) * duration, 0, duration);
}

/** A time as a percentage of the clip's length; 0 for a clip without length. */
export const percent = (t: number, duration: number): number => (duration > 0 ? (t / duration) * 100 : 0);

/** Play starts over at the kept start when the video sits before it or at its end. */
export const restartsAtStart = (current: number, start: number, end: number): boolean =>
  current < start || current >= end - 0.05;

/**
 * The player's own length, when it is close to what the back end measured,
 * becomes the length for trimming; an end left at the old length follows it.
 * Null when the player's length is not taken.
 */
export function adoptPlayerLength(
  seconds: number,
  player: number,
  duration: number,
  end: number,
): { duration: number; end: number } | null {
  if (!Number.isFinite(player) || player <= 0 || !(Math.abs(player - seconds) < 1.5)) return null;
  return { duration: player, end: Math.abs(end - duration) <= 0.001 ? player : Math.min(end, player) };
}
