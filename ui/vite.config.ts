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
    // Stylesheets read as text by tests; imported ones stay empty.
    css: { include: [/\.css\?raw$/] },
    // A document costs each test file about a second to set up: only the
    // files that render (*.test.tsx) get one; a logic test that needs the
    // page's globals says so with a `@vitest-environment jsdom` line.
    projects: [
      { extends: true, test: { name: "logic", environment: "node", include: ["src/**/*.test.ts"] } },
      { extends: true, test: { name: "dom", environment: "jsdom", include: ["src/**/*.test.tsx"] } },
    ],
    // The files a worker runs share its loaded modules rather than each
    // loading them anew, which cost more than the tests themselves: a test
    // file sets up the state it needs, and what it stubbed is put back after
    // its last test.
    isolate: false,
    setupFiles: ["src/test/fileCleanup.ts"],
    // Rendering tests wait on real timers; a loaded machine must not fail them.
    testTimeout: 30000,
  },
});
