// Answers of the back end that the page tests share, as the stub bridge gives
// them; a test spreads one to change a member.

/// The main page's overview answer while recording.
export const recordingOverview = {
  status: 'recording',
  label: 'Recording — Built-in display',
  dock: false,
  iconHidden: false,
  saveHotkey: 'Shift+Super+H',
  moreHotkey: 'Alt+Shift+Super+H',
  windowSeconds: 60,
  windowText: 'minute',
  moreSeconds: 30,
  lastClip: null,
  input: { mode: 'off', allowed: true, running: false },
};

/// The `update_status` answer of a program that has not checked yet: the
/// record `update_view` writes, its members in order.
export const updateView = { version: '1.1.0', auto: true, phase: 'idle', readyVersion: '', problem: '' };
