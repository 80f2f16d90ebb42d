import { describe, expect, it } from "vitest";
import { FRAME_DUE_MS, FRAME_WAIT_CAP_MS, FramePacer } from "./pacing";

// A page with a clock, frames and timers that the test moves by hand.
function page(visible = true) {
  let now = 0;
  let frames: (() => void)[] = [];
  let timers: { at: number; run: () => void }[] = [];
  const pacer = new FramePacer({
    now: () => now,
    requestFrame: (callback) => frames.push(callback),
    setTimer: (run, ms) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => {
      timers = timers.filter((t) => t !== handle);
    },
    visible: () => visible,
  });
  const settled: boolean[] = [];
  return {
    // Hands one batch over at the current time; the answer's state is
    // tracked in `settled` under the returned index.
    batch(): number {
      const index = settled.length;
      const answer = pacer.afterBatch();
      settled.push(answer === undefined);
      void answer?.then(() => {
        settled[index] = true;
      });
      return index;
    },
    advance(ms: number) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      for (const t of due) t.run();
    },
    drawFrame() {
      const pending = frames;
      frames = [];
      for (const f of pending) f();
    },
    outstandingFrames: () => frames.length,
    settled,
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("FramePacer", () => {
  it("answers at once while the page's frames keep coming", async () => {
    const p = page();
    for (let frame = 0; frame < 5; frame++) {
      for (let i = 0; i < 4; i++) {
        p.batch();
        p.advance(3);
      }
      p.drawFrame();
    }
    await flush();
    expect(p.settled.every(Boolean)).toBe(true);
    // One frame asked for at a time, not one per batch.
    expect(p.outstandingFrames()).toBe(0);
  });

  it("holds batches once a requested frame is overdue, until that frame is drawn", async () => {
    const p = page();
    p.batch();
    p.advance(FRAME_DUE_MS - 1);
    const early = p.batch();
    p.advance(1);
    const held = [p.batch(), p.batch()];
    await flush();
    expect(p.settled[early]).toBe(true);
    expect(held.map((i) => p.settled[i])).toEqual([false, false]);
    p.drawFrame();
    await flush();
    expect(held.map((i) => p.settled[i])).toEqual([true, true]);
    // The next batch starts a new frame's count and goes on at once.
    const after = p.batch();
    expect(p.settled[after]).toBe(true);
    expect(p.outstandingFrames()).toBe(1);
  });

  it("lets held batches go after the cap when no frame comes", async () => {
    const p = page();
    p.batch();
    p.advance(FRAME_DUE_MS);
    const held = p.batch();
    p.advance(FRAME_WAIT_CAP_MS - 1);
    await flush();
    expect(p.settled[held]).toBe(false);
    p.advance(1);
    await flush();
    expect(p.settled[held]).toBe(true);
  });

  it("never holds batches for a page that is not shown", async () => {
    const p = page(false);
    for (let i = 0; i < 10; i++) {
      p.batch();
      p.advance(FRAME_DUE_MS);
    }
    await flush();
    expect(p.settled.every(Boolean)).toBe(true);
    expect(p.outstandingFrames()).toBe(0);
  });
});
