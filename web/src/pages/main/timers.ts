// The main page's timers: the once-a-second poll of the back end and the
// hold on the save buttons while a save runs.

export const POLL_MS = 1000;

/**
 * Calls `poll` at once and then every `every` ms until the returned function
 * is called. The poll goes on while the window is hidden: closing the main
 * window only hides it, and the tray and shortcuts keep changing the state
 * the page shows when it comes back.
 */
export function startPolling(poll: () => void, every = POLL_MS): () => void {
  poll();
  let timer: ReturnType<typeof setInterval> | undefined = setInterval(poll, every);
  return () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
}

type Call = <T>(name: string) => Promise<T>;

/**
 * One poll: asks for the overview and the screen permission at the same time
 * and hands both on together once both have answered. When either fails,
 * neither is handed on. Polls do not wait for one another.
 */
export function pollOnce(call: Call, store: (overview: unknown, permission: boolean) => void): Promise<void> {
  return Promise.all([call<unknown>('overview'), call<unknown>('screen_permission')]).then(
    ([overview, permission]) => store(overview, permission === true),
    () => undefined,
  );
}

export type Saving = 'none' | 'now' | 'more';

/** Seconds the save buttons stay held beyond the post-roll when no new clip shows up. */
export const SAVE_GRACE_SECONDS = 6;

/**
 * The hold on the save buttons. A save holds them until the overview names a
 * clip other than the last one seen, or until its timer runs out: 6 s, or
 * the post-roll plus 6 s for a save that keeps recording first.
 */
export class SaveHold {
  #saving: Saving = 'none';
  #timer: ReturnType<typeof setTimeout> | undefined;
  #lastName = '';

  constructor(private readonly changed: (saving: Saving) => void) {}

  get saving(): Saving {
    return this.#saving;
  }

  #set(saving: Saving): void {
    if (saving === this.#saving) return;
    this.#saving = saving;
    this.changed(saving);
  }

  #cancelTimer(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  /** Starts a save: holds the buttons, then calls `save_clip` through `save`. */
  start(more: boolean, moreSeconds: number, save: (more: boolean) => Promise<unknown>): Promise<void> {
    this.#set(more ? 'more' : 'now');
    this.#cancelTimer();
    this.#timer = setTimeout(
      () => {
        this.#timer = undefined;
        this.#set('none');
      },
      ((more ? moreSeconds : 0) + SAVE_GRACE_SECONDS) * 1000,
    );
    return save(more).then(
      () => undefined,
      () => this.#set('none'),
    );
  }

  /** The last clip's name from an overview ("" when none): a new name ends the hold. */
  seeClip(name: string): void {
    if (name === this.#lastName) return;
    this.#lastName = name;
    this.#set('none');
  }

  /** Drops the pending timer (the page is taken down). */
  stop(): void {
    this.#cancelTimer();
  }
}
