import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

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

// The update feed's address, a setting of the build that CMake hands over;
// the settings screen names its host.
const updateEndpoint = process.env.VANTREL_UPDATE_ENDPOINT ?? 'https://updates.vantrel.app/desktop/latest.json';

export default defineConfig({
  plugins: [svelte(), versionStamp(), preloadLayout()],
  define: { __VANTREL_UPDATE_ENDPOINT__: JSON.stringify(updateEndpoint) },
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
    testTimeout: 30000,
    hookTimeout: 120000,
  },
});
