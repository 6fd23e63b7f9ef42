/// <reference types="vitest" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build output is compiled into the program; its folder is chosen by the
// native build (--outDir).
export default defineConfig({
  plugins: [react()],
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
    testTimeout: 20_000,
    // The files that use the service reset it: one file at a time.
    fileParallelism: false,
  },
});
