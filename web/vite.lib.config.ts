// Builds the reader library alone as one ES module (fzstd bundled in) for clients to embed.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

export default defineConfig({
  build: {
    outDir: 'dist/lib',
    emptyOutDir: true,
    target: 'es2022',
    lib: {
      entry: resolve(import.meta.dirname, 'src/zep/index.ts'),
      formats: ['es'],
      fileName: 'zep',
    },
  },
});
