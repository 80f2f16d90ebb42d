import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { measureRefreshRate } from "./probe";

describe("measureRefreshRate", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  // Frames arrive with the given intervals, cycling through them.
  function frames(intervals: number[]) {
    let stamp = 1000;
    let i = 0;
    vi.stubGlobal("requestAnimationFrame", (cb: (t: number) => void) => {
      const now = stamp;
      stamp += intervals[i++ % intervals.length];
      queueMicrotask(() => cb(now));
      return i;
    });
  }

  it.each([
    { intervals: [6.94], hz: 144 },
    { intervals: [18.2], hz: 50 },
    // One slow frame in five does not move the upper median.
    { intervals: [16.7, 16.7, 40, 16.6, 16.7], hz: 60 },
  ])("frames every $intervals ms read $hz Hz", async ({ intervals, hz }) => {
    frames(intervals);
    const result = measureRefreshRate(40);
    await vi.advanceTimersByTimeAsync(0);
    await expect(result).resolves.toBe(hz);
  });

  it("answers 60 when no frames come within 1.5 s", async () => {
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const result = measureRefreshRate(40);
    await vi.advanceTimersByTimeAsync(1500);
    await expect(result).resolves.toBe(60);
  });
});
