import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    globalSetup: ['test/global-setup.ts'],
    // Each file starts its own service; a few at a time is plenty on a shared machine.
    maxWorkers: 4,
    minWorkers: 1,
    // Hooks run one after the other, in the order they are written.
    sequence: { hooks: 'list' },
    testTimeout: 60_000,
    hookTimeout: 180_000,
  },
});
