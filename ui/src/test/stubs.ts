import { vi } from "vitest";

// jsdom has no ResizeObserver; views that watch their size get one that never calls back.
export function stubResizeObserver(): void {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
}
