import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's Chromium against a real core server; they run one file at a
// time because each file starts its own servers and browser.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
