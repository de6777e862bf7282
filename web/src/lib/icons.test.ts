import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import Icon from './Icon.svelte';
import { iconPath, iconPaths } from './icons';
import { platform } from './platform';

function svg(name: string): string {
  return render(Icon, { props: { name } }).body.replace(/<!--[^>]*-->/g, '');
}

describe('Icon', () => {
  it('draws one even-odd path for each known name', () => {
    expect(Object.keys(iconPaths).sort()).toEqual(['pause', 'play', 'settings', 'x-mark']);
    for (const name of Object.keys(iconPaths)) {
      const out = svg(name);
      expect(out).toMatch(/^<svg class="icon[^"]*" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">/);
      expect(out.match(/<path /g)).toHaveLength(1);
      expect(out).toContain('fill-rule="evenodd" clip-rule="evenodd"');
      expect(out).toContain(`d="${iconPath(name)}"`);
    }
  });

  it('changes only its path between names, and draws nothing for an unknown name', () => {
    const strip = (s: string) => s.replace(/ d="[^"]*"/, '');
    expect(strip(svg('pause'))).toBe(strip(svg('play')));
    expect(svg('pause')).not.toBe(svg('play'));
    expect(svg('nothing')).not.toContain('<path');
    expect(iconPath('toString')).toBeNull();
  });

  it('keeps every coordinate on the 24 x 24 grid', () => {
    for (const d of Object.values(iconPaths)) {
      const absolute = d.match(/[ML][^a-zA-Z]*/g) ?? [];
      for (const part of absolute) {
        for (const n of part.slice(1).trim().split(/[\s,]+/).map(Number)) {
          expect(n).toBeGreaterThanOrEqual(0);
          expect(n).toBeLessThanOrEqual(24);
        }
      }
    }
  });
});

describe('platform', () => {
  it('names the Linux desktop’s own things', () => {
    expect(platform).toEqual({
      isMac: false,
      system: 'Linux',
      computer: 'computer',
      files: 'Files',
      secrets: 'your keyring',
      tray: 'system tray',
      ctrlS: 'Ctrl+S',
      ctrlC: 'Ctrl+C',
      enter: 'Enter',
    });
  });
});
