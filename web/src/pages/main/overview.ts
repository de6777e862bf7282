// The main page's reading of the back end's answers: the overview record,
// the texts derived from it and the choice of the view.

export type Status = 'starting' | 'recording' | 'paused' | 'recovering' | 'needs-permission';
export type InputMode = 'off' | 'clicks' | 'shortcuts' | 'everything';

export interface LastClipView {
  name: string;
  seconds: number;
  zipped: boolean;
}

export interface InputView {
  mode: InputMode;
  allowed: boolean;
  running: boolean;
}

export interface Overview {
  status: Status;
  label: string;
  dock: boolean;
  iconHidden: boolean;
  saveHotkey: string | null;
  moreHotkey: string | null;
  windowSeconds: number;
  windowText: string;
  moreSeconds: number;
  lastClip: LastClipView | null;
  input: InputView;
}

/** What the page shows until the first `overview` answer arrives. */
export const initialOverview: Overview = Object.freeze({
  status: 'starting',
  label: 'Starting…',
  dock: false,
  iconHidden: false,
  saveHotkey: null,
  moreHotkey: null,
  windowSeconds: 60,
  windowText: 'minute',
  moreSeconds: 30,
  lastClip: null,
  input: Object.freeze({ mode: 'off', allowed: false, running: false }),
}) as Overview;

const STATUSES: readonly string[] = ['starting', 'recording', 'paused', 'recovering', 'needs-permission'];
const MODES: readonly string[] = ['off', 'clicks', 'shortcuts', 'everything'];

type Loose = Record<string, unknown>;

const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const flag = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
const count = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : fallback;
const hotkey = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

function readLastClip(v: unknown): LastClipView | null {
  if (!isObject(v) || typeof v.name !== 'string') return null;
  return { name: v.name, seconds: count(v.seconds, 0), zipped: flag(v.zipped, false) };
}

function readInput(v: unknown): InputView {
  const input = isObject(v) ? v : {};
  const mode = typeof input.mode === 'string' && MODES.includes(input.mode) ? input.mode : 'off';
  return {
    mode: mode as InputMode,
    allowed: flag(input.allowed, false),
    running: flag(input.running, false),
  };
}

/**
 * The overview record from an answer of `overview`. A member that is missing
 * or of the wrong type keeps the value the page starts with, so a partial
 * answer never takes the page down.
 */
export function readOverview(answer: unknown): Overview {
  const o = isObject(answer) ? answer : {};
  const d = initialOverview;
  return {
    status: (typeof o.status === 'string' && STATUSES.includes(o.status) ? o.status : 'starting') as Status,
    label: text(o.label, d.label),
    dock: flag(o.dock, d.dock),
    iconHidden: flag(o.iconHidden, d.iconHidden),
    saveHotkey: hotkey(o.saveHotkey),
    moreHotkey: hotkey(o.moreHotkey),
    windowSeconds: count(o.windowSeconds, d.windowSeconds),
    windowText: text(o.windowText, d.windowText),
    moreSeconds: count(o.moreSeconds, d.moreSeconds),
    lastClip: readLastClip(o.lastClip),
    input: readInput(o.input),
  };
}

const SEPARATOR = ' — ';

/** The status line split at its first " — ": the state, and the source (or ""). */
export function splitLabel(label: string): { head: string; tail: string } {
  const at = label.indexOf(SEPARATOR);
  if (at < 0) return { head: label, tail: '' };
  return { head: label.slice(0, at), tail: label.slice(at + SEPARATOR.length) };
}

/** How the page names what the input log keeps. */
export function inputWording(mode: InputMode): string {
  switch (mode) {
    case 'clicks':
      return 'clicks';
    case 'shortcuts':
      return 'clicks and shortcuts';
    case 'everything':
      return 'clicks, shortcuts and typing';
    default:
      return '';
  }
}

/** A clip's length as minutes and two-digit seconds: 0:07, 1:05, 12:00. */
export function clipLength(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds) : 0;
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, '0')}`;
}

export type Shown = 'allow' | 'restart' | 'settings' | 'home';

/**
 * Which view the page shows: the permission view (asking, or asking for a
 * restart once the permission is on) while the recorder waits for it, else
 * the settings screen when it is open, else the home view.
 */
export function chooseView(status: Status, screenPermission: boolean, view: 'home' | 'settings'): Shown {
  if (status === 'needs-permission') return screenPermission ? 'restart' : 'allow';
  return view === 'settings' ? 'settings' : 'home';
}

/** The version waiting for a restart, from an `update_status` answer ("" when none). */
export function readyVersion(answer: unknown): string {
  if (!isObject(answer) || answer.phase !== 'ready') return '';
  return text(answer.readyVersion, '');
}
