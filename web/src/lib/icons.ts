// Path data of the icons, each on a 24 x 24 grid, drawn with the even-odd rule.
export const iconPaths: Record<string, string> = {
  settings:
    'M19.49 10.2L21.9 10.59 21.9 13.41 19.49 13.8 18.57 16.02 20 18 18 20 16.02 18.57 13.8 19.49 ' +
    '13.41 21.9 10.59 21.9 10.2 19.49 7.98 18.57 6 20 4 18 5.43 16.02 4.51 13.8 2.1 13.41 2.1 10.59 ' +
    '4.51 10.2 5.43 7.98 4 6 6 4 7.98 5.43 10.2 4.51 10.59 2.1 13.41 2.1 13.8 4.51 16.02 5.43 18 4 ' +
    '20 6 18.57 7.98ZM15.2 12a3.2 3.2 0 1 0-6.4 0a3.2 3.2 0 1 0 6.4 0Z',
  play: 'M8 5.5v13a1 1 0 0 0 1.52.85l10.4-6.5a1 1 0 0 0 0-1.7L9.52 4.65A1 1 0 0 0 8 5.5Z',
  pause:
    'M6 5a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1ZM13 5a1 1 0 0 1 1-1h3a1 1 ' +
    '0 0 1 1 1v14a1 1 0 0 1-1 1h-3a1 1 0 0 1-1-1Z',
  'x-mark':
    'M6.7 5.3L12 10.6l5.3-5.3 1.4 1.4L13.4 12l5.3 5.3-1.4 1.4L12 13.4l-5.3 5.3-1.4-1.4L10.6 12 ' +
    '5.3 6.7Z',
};

/** The path data for an icon name, or null for a name outside the table. */
export function iconPath(name: string): string | null {
  return Object.hasOwn(iconPaths, name) ? iconPaths[name] : null;
}
