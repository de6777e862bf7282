// The clip the review page shows, as `review_info` describes it.

export interface Step {
  /** Seconds from the clip's start. */
  at: number;
  text: string;
}

export interface ReviewInfo {
  /** The clip file's name without extension: the clip's key in every request. */
  name: string;
  path: string;
  /** The clip's length as the back end measured it. */
  seconds: number;
  sizeBytes: number;
  /** The system details as indented JSON text. */
  details: string;
  /** Null when no input log was kept for the clip. */
  steps: Step[] | null;
}

const num = (value: unknown): number => {
  const n = typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(n) ? n : 0;
};
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Reads an answer of `review_info`; missing or unusable values become empty ones. */
export function readInfo(answer: unknown): ReviewInfo {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const steps = Array.isArray(a.steps)
    ? a.steps.map((s) => {
        const step = (s && typeof s === 'object' ? s : {}) as Record<string, unknown>;
        return { at: num(step.at), text: text(step.text) };
      })
    : null;
  return {
    name: text(a.name),
    path: text(a.path),
    seconds: num(a.seconds),
    sizeBytes: num(a.sizeBytes),
    details: text(a.details),
    steps,
  };
}

/** The player's diagnostic line: its picture size and length against the clip's. */
export const playerLine = (width: number, height: number, length: number, seconds: number): string =>
  `player: ${width}x${height}, duration ${length}s (the clip says ${seconds.toFixed(3)}s)`;
