// What every send panel shares: the inputs the review page hands it, and one
// send with its progress, error and outcome. A retry keeps the old outcome on
// screen until the new answer comes.

import { errorText } from '../../lib';

/** A bridge call, as `callCommand` makes it; tests give their own. */
export type Call = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

/** What the review page hands every send panel, always current. */
export interface SendInputs {
  clip: string;
  title: string;
  notes: string;
  start: number;
  end: number;
  includeDetails: boolean;
  steps: number[];
}

/** A "-progress" event of a tracker's upload. */
export interface UploadProgress {
  label: string;
  sent: number;
  total: number;
}

/** The part of every send outcome the frame reads. */
export interface Outcome {
  problem: string | null;
}

/** The fields every send request starts with, in their order. */
export function requestInputs(i: SendInputs) {
  return {
    clip: i.clip,
    start: i.start,
    end: i.end,
    title: i.title,
    notes: i.notes,
    includeDetails: i.includeDetails,
    steps: i.steps,
  };
}

export class SendFlow<O extends Outcome> {
  sending = $state(false);
  progress: UploadProgress | null = $state.raw(null);
  error = $state('');
  outcome: O | null = $state.raw(null);
  copied = $state(false);

  /** The percentage shown while uploading. */
  get percent(): number {
    const p = this.progress;
    return p && p.total > 0 ? Math.round((p.sent / p.total) * 100) : 0;
  }

  /** Runs one send; `retry` keeps the old outcome until the answer. */
  async run(send: () => Promise<O>, retry: boolean): Promise<void> {
    this.sending = true;
    this.error = '';
    this.progress = null;
    this.copied = false;
    if (!retry) this.outcome = null;
    try {
      this.outcome = await send();
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.sending = false;
      this.progress = null;
    }
  }

  /** A progress event of this tracker; only a running send shows it. */
  progressed(progress: UploadProgress): void {
    if (this.sending) this.progress = progress;
  }

  /** Copies the link with `copy`; once it answered, the button says so. */
  async copy(copy: () => Promise<unknown>): Promise<void> {
    try {
      await copy();
      this.copied = true;
    } catch {
      // A clipboard that would not take the link shows nothing.
    }
  }
}
