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

export default defineConfig({
  plugins: [svelte(), versionStamp()],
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
