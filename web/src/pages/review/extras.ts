// What goes with the clip: the kept steps, the size of the kept video and the
// request that saves it.

import type { ReviewInfo, Step } from './clip';

export interface KeptStep {
  /** The step's 0-based place in the clip's step list. */
  place: number;
  step: Step;
}

/** The clip's steps inside the kept part (both ends included) that were not removed, in order. */
export function keptSteps(
  steps: readonly Step[] | null,
  start: number,
  end: number,
  removed: readonly number[],
): KeptStep[] {
  const out: KeptStep[] = [];
  (steps ?? []).forEach((step, place) => {
    if (start <= step.at && step.at <= end && !removed.includes(place)) out.push({ place, step });
  });
  return out;
}

/** The step places every request carries: none when the steps are left out. */
export const keptPlaces = (kept: readonly KeptStep[], includeSteps: boolean): number[] =>
  includeSteps ? kept.map((k) => k.place) : [];

/** About how many megabytes the kept part takes, with one decimal. */
export function sizeText(info: ReviewInfo | null, start: number, end: number, duration: number): string {
  const mb = info && duration > 0 ? (info.sizeBytes * (end - start)) / duration / 1048576 : 0;
  return mb.toFixed(1);
}

export const stepCount = (n: number): string => `${n} ${n === 1 ? 'step' : 'steps'}`;

/** The request of `review_save`; its keys go in this order. */
export interface SaveRequest {
  clip: string;
  start: number;
  end: number;
  title: string;
  notes: string;
  includeDetails: boolean;
  steps: number[];
  zip: boolean;
}
