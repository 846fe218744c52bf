import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The C++ build embeds exactly these three files, so their names are fixed.
const SCRIPT_FILE = 'assets/index-C-jK2uhV.js'
const STYLE_FILE = 'assets/index-Bmb0sIv0.css'

export default defineConfig({
  plugins: [vue()],
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT_FILE,
        chunkFileNames: SCRIPT_FILE,
        assetFileNames: (asset) => {
          const names = asset.names ?? []
          if (names.some((n) => n.endsWith('.css'))) return STYLE_FILE
          throw new Error(`unexpected asset in the page build: ${names.join(', ')}`)
        },
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['src/**/*.test.ts', 'tests/unit/**/*.test.ts'],
          // Some tests load the whole page afresh, which takes a while on a busy machine.
          testTimeout: 60_000,
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          environment: 'node',
          include: ['tests/browser/**/*.test.ts'],
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
})
