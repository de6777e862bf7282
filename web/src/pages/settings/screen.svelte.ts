// The state the settings screen's tabs share, and the calls that change it.
// Every settings change is one command whose answer replaces the screen's
// copy of the settings; the screen never edits that copy itself.

import { errorText } from '../../lib';
import { readOverview, type InputView } from '../main/overview';
import {
  captureKey,
  isSuperKey,
  readApps,
  readSettingsView,
  readSources,
  readUpdateView,
  readWindows,
  windowName,
  type CapturableWindow,
  type KeyPress,
  type RunningApp,
  type SettingsView,
  type SourceChoice,
  type UpdateView,
} from './settings';
import { JiraConnection } from './jira.svelte';

export type Call = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type Which = 'save' | 'more';
export type Tracker = 'jira' | 'github' | 'linear';

/** How often the screen reads the capture sources and the overview again. */
export const REFRESH_MS = 2000;

const nothing = () => undefined;

export class SettingsScreenState {
  /** The last settings record a settings command answered; none before the first. */
  view: SettingsView | null = $state.raw(null);
  /** The sentence of the last refused change; cleared by a success or a tab change. */
  error = $state('');
  /** Raised by every refused change: the controls it keys are drawn afresh. */
  resets = $state(0);

  displays: SourceChoice[] = $state.raw([]);
  /** Raised when the display radios must be drawn from the list again. */
  displaysDrawn = $state(0);
  dock = $state(false);
  iconHidden = $state(false);
  overviewInput: InputView | null = $state.raw(null);
  recording = $state(true);

  windowListOpen = $state(false);
  windows: CapturableWindow[] = $state.raw([]);
  windowsProblem = $state('');
  appListOpen = $state(false);
  runningApps: RunningApp[] = $state.raw([]);

  /** The trackers' connection statuses, as their status commands answer them. */
  trackers: Record<Tracker, unknown> = $state({ jira: null, github: null, linear: null });
  update: UpdateView | null = $state.raw(null);

  /** The shortcut row that waits for a key press. */
  capture: Which | null = $state(null);

  #superHeld = false;
  #sourcesKey = '';
  #overviewKey = '';
  #redrawDisplays = false;

  /** The Jira tab's form, sign-in and error line. */
  readonly jira: JiraConnection;

  constructor(private readonly call: Call) {
    this.jira = new JiraConnection(call, (status) => (this.trackers.jira = status));
  }

  /** The input log's state: the overview's once one has arrived, else the settings record's. */
  get inputStatus(): InputView | null {
    return this.overviewInput ?? this.view?.input ?? null;
  }

  /** Waits for a settings command: its answer replaces the record, its refusal shows. */
  applySettings(pending: Promise<unknown>): Promise<void> {
    return pending.then(
      (answer) => {
        this.view = readSettingsView(answer);
        this.error = '';
      },
      (failure) => {
        this.error = errorText(failure);
        this.resets += 1;
      },
    );
  }

  change(name: string, args: Record<string, unknown> = {}): Promise<void> {
    return this.applySettings(this.call(name, args));
  }

  /** Reads the capture sources and the overview together; stores both only when both answer. */
  refreshSources(): Promise<void> {
    return Promise.all([this.call('displays'), this.call('overview')]).then(
      ([sources, overview]) => this.#storeSources(sources, overview),
      nothing,
    );
  }

  // An answer like the last one changes nothing on the page: the screen
  // stays still between changes while it reads them every two seconds.
  #storeSources(sources: unknown, overview: unknown): void {
    const sourcesKey = JSON.stringify(sources);
    if (sourcesKey !== this.#sourcesKey || this.#redrawDisplays) {
      this.#sourcesKey = sourcesKey;
      this.displays = readSources(sources);
    }
    if (this.#redrawDisplays) {
      this.#redrawDisplays = false;
      this.displaysDrawn += 1;
    }
    const overviewKey = JSON.stringify(overview);
    if (overviewKey === this.#overviewKey) return;
    this.#overviewKey = overviewKey;
    const o = readOverview(overview);
    this.dock = o.dock;
    this.iconHidden = o.iconHidden;
    const input = this.overviewInput;
    if (!input || input.mode !== o.input.mode || input.allowed !== o.input.allowed || input.running !== o.input.running)
      this.overviewInput = o.input;
    this.recording = o.status === 'recording';
  }

  /** Records a display; its radio follows the refresh that comes after. */
  pickDisplay(id: string): void {
    this.call('pick_display', { id })
      .catch(nothing)
      .then(() => {
        this.#redrawDisplays = true;
        return this.refreshSources();
      });
  }

  toggleWindowList(): void {
    this.windowListOpen = !this.windowListOpen;
    if (!this.windowListOpen) return;
    this.call('windows').then(
      (answer) => {
        this.windows = readWindows(answer);
        this.windowsProblem = '';
      },
      (failure) => (this.windowsProblem = errorText(failure)),
    );
  }

  pickWindow(w: CapturableWindow): void {
    this.windowListOpen = false;
    this.call('pick_window', { id: w.id, name: windowName(w) })
      .catch(nothing)
      .then(() => this.refreshSources());
  }

  setInputMode(mode: string): void {
    void this.change('set_input_mode', { mode }).then(() => this.refreshSources());
  }

  #readRunningApps(): Promise<void> {
    return this.call('running_apps').then((answer) => {
      this.runningApps = readApps(answer);
    }, nothing);
  }

  toggleAppList(): void {
    this.appListOpen = !this.appListOpen;
    if (this.appListOpen) void this.#readRunningApps();
  }

  hideApp(app: RunningApp): void {
    void this.change('hide_app', { id: app.id, name: app.name }).then(() => this.#readRunningApps());
  }

  /** Opens a folder or a file; a refusal shows without drawing the controls afresh. */
  open(name: string): void {
    this.call(name).then(nothing, (failure) => (this.error = errorText(failure)));
  }

  /** Fire and forget: the page shows nothing of these commands' outcome. */
  command(name: string, args: Record<string, unknown> = {}): void {
    this.call(name, args).catch(nothing);
  }

  /** Shows or hides the taskbar entry, then reads the overview again for the outcome. */
  setDock(visible: boolean): Promise<void> {
    return this.call('set_dock', { visible })
      .catch(nothing)
      .then(() => this.refreshSources());
  }

  readTracker(tracker: Tracker): void {
    this.call(`${tracker}_status`).then((answer) => (this.trackers[tracker] = answer), nothing);
  }

  readUpdate(): void {
    this.call('update_status').then((answer) => (this.update = readUpdateView(answer)), nothing);
  }

  storeUpdate(name: string, args: Record<string, unknown> = {}): Promise<void> {
    return this.call(name, args).then((answer) => {
      this.update = readUpdateView(answer);
    }, nothing);
  }

  /** Makes a row wait for a key press, or ends its wait. */
  toggleCapture(which: Which): void {
    this.capture = this.capture === which ? null : which;
  }

  /**
   * A key press anywhere in the window. While a row waits it is the new
   * shortcut: Escape ends the wait, a modifier alone keeps it, any other key
   * ends it and is sent. True when the press was taken.
   */
  onKey(e: KeyPress): boolean {
    if (isSuperKey(e.key)) this.#superHeld = true;
    const which = this.capture;
    if (!which) return false;
    const meant = captureKey(e, this.#superHeld);
    if (meant.kind === 'cancel') this.capture = null;
    if (meant.kind === 'send') {
      this.capture = null;
      void this.change('set_shortcut', { which, accelerator: meant.accelerator });
    }
    return true;
  }

  /** A key let go anywhere in the window (or the window left): Super is up again. */
  onKeyUp(key: string | null): void {
    if (key === null || isSuperKey(key)) this.#superHeld = false;
  }
}
