// Runs the browser benchmark script (it measures and reports; it asserts no timings).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/**/*.run.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
    // One benchmark at a time: they share the machine and the network emulation's clock.
    fileParallelism: false,
  },
});
