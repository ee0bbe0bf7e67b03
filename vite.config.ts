import { defineConfig } from "vitest/config";
import { availableParallelism } from "node:os";
import { resolve } from "node:path";

const domModuleTests = [
  "actions/actions.test.ts",
  "controller/controller.test.ts",
  "controller/workspace.test.ts",
  "online/esignRequest.test.ts",
  "print/print.test.ts",
  "share/shareFlow.test.ts",
];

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
    // Guards against a hang only: cases build real multi-page PDFs, and a
    // busy two-core machine is slow.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // Workers in processes of their own, half as many as the machine has
    // cores: the main process, which answers every worker's reports, must not
    // be starved on a busy machine.
    pool: "forks",
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
    // Components and the modules that reach the document or the window run
    // in jsdom; the rest in plain Node, which starts much faster.
    projects: [
      {
        extends: true,
        test: { name: "dom", environment: "jsdom", include: ["**/*.test.tsx", ...domModuleTests] },
      },
      {
        extends: true,
        test: { name: "node", environment: "node", include: ["**/*.test.ts"], exclude: domModuleTests },
      },
    ],
  },
});
