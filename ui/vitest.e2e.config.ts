import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's Chromium against a real core server. Each file starts its own
// servers (on ports chosen at run time, with data folders of their own) and its own browser, so
// files run side by side; one worker per core, at most four, keeps a two-core machine from
// starving the page timings. QUORL_E2E_WORKERS overrides it (1 runs one file at a time).
const workers = Number(process.env.QUORL_E2E_WORKERS) || Math.min(4, Math.max(1, availableParallelism()));

export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: workers > 1,
    maxWorkers: workers,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A poll waits for what the page shows after a few calls to a sanitizer build of the core;
    // on a loaded two-core machine that takes seconds, not the default one.
    expect: { poll: { timeout: 10_000 } },
  },
});
