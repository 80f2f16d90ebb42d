import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    assetsDir: "assets",
    chunkSizeWarningLimit: 4000,
  },
  test: {
    environment: "jsdom",
    // Stylesheets read as text by tests; imported ones stay empty.
    css: { include: [/\.css\?raw$/] },
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Rendering tests wait on real timers; a loaded machine must not fail them.
    testTimeout: 30000,
  },
});
