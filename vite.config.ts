import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

// The front end lives in src/; the build goes to dist/ and is embedded into
// the executable by the native build.
export default defineConfig({
  root: resolve(__dirname, "src"),
  base: "./",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: resolve(__dirname, "dist"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { index: resolve(__dirname, "src/index.html"), print: resolve(__dirname, "src/print.html") },
    },
  },
  test: {
    root: resolve(__dirname, "src"),
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    // Some cases build real multi-page PDFs; a busy two-core machine needs the room.
    testTimeout: 20_000,
  },
});
