import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The number of Vitest workers when the environment names it, else Vitest's
// own choice.
function pageTestWorkers(): { maxWorkers?: number; minWorkers?: number } {
  const workers = Number.parseInt(process.env.VANTREL_PAGE_TEST_WORKERS ?? '', 10);
  return workers > 0 ? { maxWorkers: workers, minWorkers: workers } : {};
}

// Writes the version stamp: {"version": build time in milliseconds since 1970}.
function versionStamp(): Plugin {
  return {
    name: 'vantrel-version-stamp',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'version.json',
        source: JSON.stringify({ version: String(Date.now()) }),
      });
    },
  };
}

// The root layout is loaded with the first page; the index page preloads it
// beside the entry so both arrive together.
function preloadLayout(): Plugin {
  return {
    name: 'vantrel-preload-layout',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const layout = Object.values(ctx.bundle ?? {}).find(
          (chunk) => chunk.type === 'chunk' && chunk.name === 'Layout',
        );
        if (!layout) return [];
        return [
          {
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `/${layout.fileName}` },
            injectTo: 'head',
          },
        ];
      },
    },
  };
}

// The packages whose code the built pages carry, with their licence texts,
// written to the file named by VANTREL_WEB_NOTICES: the program's notices
// file includes it.
function licenceNotices(): Plugin {
  return {
    name: 'vantrel-licence-notices',
    apply: 'build',
    generateBundle(_options, bundle) {
      const target = process.env.VANTREL_WEB_NOTICES;
      if (!target) return;
      const roots = new Set<string>();
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        for (const id of Object.keys(chunk.modules)) {
          const match = /^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(id.replace(/\\/g, '/'));
          if (match) roots.add(match[1]);
        }
      }
      const notices = [...roots].sort().map((root) => {
        const info = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
        const file = readdirSync(root).find((name) => /^licen[cs]e/i.test(name));
        if (!file) throw new Error(`${info.name} has no licence file`);
        const text = readFileSync(join(root, file), 'utf8').trim();
        return `${info.name} ${info.version} (${info.license})\n\n${text}\n`;
      });
      writeFileSync(target, notices.join('\n' + '-'.repeat(72) + '\n\n'));
    },
  };
}

// The update feed's address, a setting of the build that CMake hands over;
// the settings screen names its host.
const updateEndpoint = process.env.VANTREL_UPDATE_ENDPOINT ?? 'https://updates.vantrel.app/desktop/latest.json';

// GitHub's web origin, a setting of the build shared with the program: the
// review page knows pasted issue links by its host.
const githubWeb = process.env.VANTREL_GITHUB_WEB ?? 'https://github.com';
// Linear's web app, likewise: pasted issue links are known by its host.
const linearWeb = process.env.VANTREL_LINEAR_WEB ?? 'https://linear.app';

export default defineConfig({
  plugins: [svelte(), versionStamp(), preloadLayout(), licenceNotices()],
  define: {
    __VANTREL_UPDATE_ENDPOINT__: JSON.stringify(updateEndpoint),
    __VANTREL_GITHUB_WEB__: JSON.stringify(githubWeb),
    __VANTREL_LINEAR_WEB__: JSON.stringify(linearWeb),
  },
  base: '/',
  // Pages are served from the shell's own scheme; the development server is a
  // setting of the build.
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // The module both pages share (bridge, icons, wording) is one file.
        manualChunks(id) {
          if (id.includes('/src/lib/')) return 'shared';
          return undefined;
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    environment: 'node',
    // Both limits only guard against a hang: on a crowded machine (three test
    // runs and a CPU load beside each other) a page test that passes took over
    // 30 s, and a poll for its next paint over 15 s.
    testTimeout: 180000,
    hookTimeout: 180000,
    // expect.poll waits for a condition; a busy machine may take longer than
    // vitest's default second to get there.
    expect: { poll: { timeout: 60000 } },
    // Each worker drives a Chromium of its own; CTest says how many it
    // reserved cores for (web/CMakeLists.txt).
    ...pageTestWorkers(),
  },
});
