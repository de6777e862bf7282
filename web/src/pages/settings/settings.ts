// The settings screen's reading of the back end's answers and its small
// formats: the settings record, the capture sources, the tabs and the
// accelerator text of a key press.

import type { InputView } from '../main/overview';

export interface ShortcutView {
  text: string;
  active: boolean;
  custom: boolean;
}

export interface HiddenApp {
  id: string;
  name: string;
}

export interface SettingsView {
  bufferSeconds: number;
  bufferChoices: number[];
  bufferMemoryMb: number;
  bufferDiskMb: number;
  postRollSeconds: number;
  postRollChoices: number[];
  saveFolder: string;
  saveFolderIsDefault: boolean;
  zipWithClip: boolean;
  saveShortcut: ShortcutView;
  moreShortcut: ShortcutView;
  launchAtLogin: boolean;
  hiddenApps: HiddenApp[];
  input: InputView;
}

/** A display the recorder can record, as `displays` lists it. */
export interface SourceChoice {
  id: string;
  title: string;
  checked: boolean;
  enabled: boolean;
}

/** A window the recorder can record, as `windows` lists it. */
export interface CapturableWindow {
  id: string;
  app: string;
  title: string;
  width: number;
  height: number;
}

/** A running application, as `running_apps` lists it. */
export type RunningApp = HiddenApp;

/** The update state, as `update_status` answers it. */
export interface UpdateView {
  version: string;
  auto: boolean;
  phase: 'idle' | 'checking' | 'current' | 'ready' | 'failed';
  readyVersion: string;
  problem: string;
}

type Loose = Record<string, unknown>;

const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const flag = (v: unknown) => v === true;
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
const list = <T>(v: unknown, read: (item: Loose) => T): T[] =>
  Array.isArray(v) ? v.filter(isObject).map(read) : [];
const counts = (v: unknown) => (Array.isArray(v) ? v.filter((n) => typeof n === 'number') : []);

const MODES: readonly string[] = ['off', 'clicks', 'shortcuts', 'everything'];

function readShortcut(v: unknown): ShortcutView {
  const s = isObject(v) ? v : {};
  return { text: text(s.text), active: flag(s.active), custom: flag(s.custom) };
}

function readInput(v: unknown): InputView {
  const i = isObject(v) ? v : {};
  const mode = typeof i.mode === 'string' && MODES.includes(i.mode) ? i.mode : 'off';
  return { mode: mode as InputView['mode'], allowed: flag(i.allowed), running: flag(i.running) };
}

/** The settings record from a settings command's answer; a missing member reads as empty. */
export function readSettingsView(answer: unknown): SettingsView {
  const v = isObject(answer) ? answer : {};
  return {
    bufferSeconds: count(v.bufferSeconds),
    bufferChoices: counts(v.bufferChoices),
    bufferMemoryMb: count(v.bufferMemoryMb),
    bufferDiskMb: count(v.bufferDiskMb),
    postRollSeconds: count(v.postRollSeconds),
    postRollChoices: counts(v.postRollChoices),
    saveFolder: text(v.saveFolder),
    saveFolderIsDefault: flag(v.saveFolderIsDefault),
    zipWithClip: flag(v.zipWithClip),
    saveShortcut: readShortcut(v.saveShortcut),
    moreShortcut: readShortcut(v.moreShortcut),
    launchAtLogin: flag(v.launchAtLogin),
    hiddenApps: list(v.hiddenApps, (a) => ({ id: text(a.id), name: text(a.name) })),
    input: readInput(v.input),
  };
}

export function readSources(answer: unknown): SourceChoice[] {
  return list(answer, (s) => ({ id: text(s.id), title: text(s.title), checked: flag(s.checked), enabled: flag(s.enabled) }));
}

export function readWindows(answer: unknown): CapturableWindow[] {
  return list(answer, (w) => ({
    id: text(w.id),
    app: text(w.app),
    title: text(w.title),
    width: count(w.width),
    height: count(w.height),
  }));
}

export function readApps(answer: unknown): RunningApp[] {
  return list(answer, (a) => ({ id: text(a.id), name: text(a.name) }));
}

const PHASES: readonly string[] = ['idle', 'checking', 'current', 'ready', 'failed'];

export function readUpdateView(answer: unknown): UpdateView | null {
  if (!isObject(answer)) return null;
  const phase = typeof answer.phase === 'string' && PHASES.includes(answer.phase) ? answer.phase : 'idle';
  return {
    version: text(answer.version),
    auto: flag(answer.auto),
    phase: phase as UpdateView['phase'],
    readyVersion: text(answer.readyVersion),
    problem: text(answer.problem),
  };
}

/** A length of the buffer or post-roll: whole minutes as "N min", else "N s". */
export function choiceLabel(seconds: number): string {
  return seconds > 0 && seconds % 60 === 0 ? `${seconds / 60} min` : `${seconds} s`;
}

/** The name a window is recorded under: its application, and its title when it has one. */
export function windowName(w: CapturableWindow): string {
  return w.title === '' ? w.app : `${w.app} — ${w.title}`;
}

export const TABS = [
  { id: 'recording', label: 'Recording', needsView: true },
  { id: 'clips', label: 'Clips', needsView: true },
  { id: 'jira', label: 'Jira', needsView: false },
  { id: 'github', label: 'GitHub', needsView: false },
  { id: 'linear', label: 'Linear', needsView: false },
  { id: 'general', label: 'General', needsView: true },
] as const;

/** The tab `step` places away from `tab`, wrapping around at both ends. */
export function tabAfter(tab: string, step: 1 | -1): string {
  const at = TABS.findIndex((t) => t.id === tab);
  return TABS[(at + step + TABS.length) % TABS.length].id;
}

/**
 * The names of the Super (Command) key: "Meta" in Chromium, "Super" (or the
 * older "OS") in WebKitGTK, which also sets no `metaKey` while it is held, so
 * the page follows that key's own presses.
 */
const SUPER_KEYS: readonly string[] = ['Meta', 'Super', 'OS'];

/** Keys that only ever modify another key: pressed alone they are no shortcut. */
const MODIFIER_KEYS: readonly string[] = ['Control', 'Alt', 'Shift', ...SUPER_KEYS];

/** True for a press or release of the Super (Command) key. */
export const isSuperKey = (key: string): boolean => SUPER_KEYS.includes(key);

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type Capture = { kind: 'cancel' } | { kind: 'wait' } | { kind: 'send'; accelerator: string };

/**
 * What a key press means while a shortcut row waits: Escape cancels, a
 * modifier alone keeps the row waiting, and any other key gives the
 * accelerator text "Control+Alt+Shift+Super+CODE" with the modifiers held
 * (`superHeld`: the Super key is down, as its own events said). The back end
 * judges whether the combination is usable.
 */
export function captureKey(e: KeyPress, superHeld = false): Capture {
  if (e.key === 'Escape') return { kind: 'cancel' };
  if (MODIFIER_KEYS.includes(e.key)) return { kind: 'wait' };
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey || superHeld) parts.push('Super');
  parts.push(e.code);
  return { kind: 'send', accelerator: parts.join('+') };
}

/** The bare host name of an address ("" when it is none). */
export function hostOf(address: string): string {
  try {
    return new URL(address).hostname;
  } catch {
    return '';
  }
}
