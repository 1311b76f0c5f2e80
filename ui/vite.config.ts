import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is loaded from the desktop shell's own scheme and from a core server's static
// folder alike, so every asset is addressed relative to index.html.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
});
