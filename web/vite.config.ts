/// <reference types="vitest" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The program's version is written once, as the native build's project
// version; the page takes the same text when it is built.
function programVersion(): string {
  const cmake = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const found = /project\(\s*velmora\s+VERSION\s+(\d+\.\d+\.\d+)/.exec(cmake);
  if (!found) {
    throw new Error('no project version in ../CMakeLists.txt');
  }
  return found[1];
}

// The build output is compiled into the program; its folder is chosen by the
// native build (--outDir).
export default defineConfig({
  plugins: [react()],
  define: { __APP_VERSION__: JSON.stringify(programVersion()) },
  base: '/',
  server: { host: 'localhost', port: 3001, strictPort: true },
  build: { target: 'safari15', sourcemap: false },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The real local service, for the tests of the REST client.
    globalSetup: ['src/testing/localServiceSetup.ts'],
    setupFiles: ['src/testing/setup.ts'],
    // A guard against a test that hangs, not a measure: a screen test against
    // the real service takes several times longer on a busy machine.
    testTimeout: 60_000,
    // The files that use the service reset it: one file at a time.
    fileParallelism: false,
  },
});
