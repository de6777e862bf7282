// The main page's overview answer while recording, as the stub bridge gives it
// to the page tests; a test spreads it to change a member.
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
