// Time texts of the review page.

const two = (n: number) => String(n).padStart(2, '0');

/** m:ss.t, rounded to the nearest tenth; negative and unknown times read 0:00.0. */
export function clockText(t: number): string {
  const tenths = Number.isFinite(t) ? Math.max(0, Math.round(t * 10)) : 0;
  const whole = Math.floor(tenths / 10);
  return `${Math.floor(whole / 60)}:${two(whole % 60)}.${tenths % 10}`;
}

/** m:ss, rounded down; the time of a step in the saved video. */
export function stepTime(t: number): string {
  const whole = Number.isFinite(t) ? Math.floor(Math.max(0, t)) : 0;
  return `${Math.floor(whole / 60)}:${two(whole % 60)}`;
}
