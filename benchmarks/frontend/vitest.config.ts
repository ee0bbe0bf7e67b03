// Front-end benchmarks: npx vitest bench --run --config benchmarks/frontend/vitest.config.ts
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: __dirname,
    environment: "node",
    benchmark: { include: ["**/*.bench.ts"] },
  },
});
