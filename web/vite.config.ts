// Builds the viewer and the benchmark page into dist/.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // three's renderer is one chunk of about 560 kB, fetched only when a model is first shown.
    chunkSizeWarningLimit: 600,
    rollupOptions: {
      input: {
        viewer: resolve(import.meta.dirname, 'index.html'),
        bench: resolve(import.meta.dirname, 'bench.html'),
      },
    },
  },
});
