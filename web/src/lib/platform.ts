// The system's own words that the pages name in their texts (Linux desktops).
export const platform = {
  isMac: false,
  system: 'Linux',
  computer: 'computer',
  files: 'Files',
  secrets: 'your keyring',
  tray: 'system tray',
  ctrlS: 'Ctrl+S',
  ctrlC: 'Ctrl+C',
  enter: 'Enter',
} as const;

export type Platform = typeof platform;
