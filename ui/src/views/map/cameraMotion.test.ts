import { afterEach, describe, expect, it, vi } from "vitest";

// The renderer's module names the WebGL context classes when it loads, which
// a test without a browser lacks; only its camera is used here.
vi.hoisted(() => {
  const scope = globalThis as Record<string, unknown>;
  scope.WebGL2RenderingContext ??= class {};
  scope.WebGLRenderingContext ??= class {};
});
import { Camera } from "sigma";
import { affineOf, cameraScheduler, glide, SETTLE_MS, STALE_MS, type Motion } from "./cameraMotion";

describe("glide", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // The renderer's own camera, its frames run by hand 16 ms apart.
  it.each([
    ["a refit and then a move to a node", (c: Camera) => {
      void c.animate({ x: 0.4, y: 0.6, ratio: 0.5, angle: 0 }, glide(0));
      void c.animate({ x: 0.2, y: 0.7 }, glide(0));
    }, { x: 0.2, y: 0.7, ratio: 0.5, angle: 0 }],
    ["a zoom in and then a move to a node", (c: Camera) => {
      void c.animatedZoom({ factor: 2, ...glide(0) });
      void c.animate({ x: 0.3, y: 0.1 }, glide(0));
    }, { x: 0.3, y: 0.1, ratio: 0.5, angle: 0 }],
  ] as const)("%s, both instant and in one go, leave the camera where they asked", (_, moves, expected) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const frames = new Map<number, () => void>();
    let next = 1;
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => {
      frames.set(next, run);
      return next++;
    });
    vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
    const camera = new Camera();
    moves(camera);
    for (let i = 0; i < 100 && frames.size > 0; i++) {
      vi.advanceTimersByTime(16);
      const due = [...frames.values()];
      frames.clear();
      due.forEach((run) => run());
    }
    expect(camera.getState()).toEqual(expected);
  });
});

describe("affineOf", () => {
  it.each([
    ["identity", (p: { x: number; y: number }) => p, [1, 0, 0, 1, 0, 0]],
    ["zoom in by 1.5 about the centre of 800 x 600", (p: { x: number; y: number }) => ({ x: 400 + 1.5 * (p.x - 400), y: 300 + 1.5 * (p.y - 300) }), [1.5, 0, 0, 1.5, -200, -150]],
    ["a pan", (p: { x: number; y: number }) => ({ x: p.x - 30, y: p.y + 12 }), [1, 0, 0, 1, -30, 12]],
    ["a quarter turn", (p: { x: number; y: number }) => ({ x: -p.y, y: p.x }), [0, 1, -1, 0, 0, 0]],
  ] as const)("gives the CSS matrix of %s", (_, map, expected) => {
    const m = affineOf(map, 800, 600);
    expected.forEach((v, i) => expect(m[i]).toBeCloseTo(v, 9));
    // The matrix sends any point where the map does.
    const p = { x: 123, y: 456 };
    const q = map(p);
    expect(m[0] * p.x + m[2] * p.y + m[4]).toBeCloseTo(q.x, 9);
    expect(m[1] * p.x + m[3] * p.y + m[5]).toBeCloseTo(q.y, 9);
  });
});

// A scheduler run by hand: frames and timers wait until the test lets them run.
function harness(canShift = true) {
  let now = 0;
  let moving = false;
  const frames: (() => void)[] = [];
  const timers: { at: number; run: () => void }[] = [];
  const log: string[] = [];
  const m: Motion = {
    moving: () => moving,
    draw: () => {
      log.push("draw");
      scheduler.drawn();
    },
    shift: () => {
      log.push("shift");
      return canShift;
    },
    now: () => now,
    frame: (run) => {
      frames.push(run);
      return () => frames.splice(frames.indexOf(run), 1);
    },
    later: (run, ms) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return () => timers.splice(timers.indexOf(timer), 1);
    },
  };
  const scheduler = cameraScheduler(m);
  return {
    scheduler,
    log,
    setMoving: (v: boolean) => (moving = v),
    pending: () => frames.length + timers.length,
    /** Advances the clock by one frame of 16 ms and runs what came due. */
    frame: () => {
      now += 16;
      for (const run of frames.splice(0)) run();
      for (const t of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.run();
      }
    },
  };
}

describe("cameraScheduler", () => {
  it("draws at rest, moves the picture while the camera moves, and draws once it rests", () => {
    const h = harness();
    h.scheduler.changed();
    h.frame();
    expect(h.log).toEqual(["draw"]);
    h.setMoving(true);
    for (let i = 0; i < 5; i++) {
      // Several changes within one frame are decided once.
      h.scheduler.changed();
      h.scheduler.changed();
      h.frame();
    }
    expect(h.log).toEqual(["draw", "shift", "shift", "shift", "shift", "shift"]);
    h.setMoving(false);
    h.scheduler.changed();
    h.frame();
    expect(h.log.at(-1)).toBe("draw");
  });

  it("draws anew during a long move once the picture is older than the limit, counted from the start of the move", () => {
    const h = harness();
    h.scheduler.changed();
    h.frame();
    // The camera rests long before the move begins: the picture is still the right one.
    for (let i = 0; i < 100; i++) h.frame();
    h.setMoving(true);
    const frames = Math.ceil(STALE_MS / 16) + 2;
    for (let i = 0; i < frames; i++) {
      h.scheduler.changed();
      h.frame();
    }
    expect(h.log[1]).toBe("shift");
    // The first decision of the move is at its start; the picture is redrawn at the first frame STALE_MS later.
    expect(h.log.indexOf("draw", 1)).toBe(1 + Math.ceil(STALE_MS / 16));
    expect(h.log.filter((e) => e === "draw").length).toBe(2);
  });

  it("draws after a move that ends without a last camera change", () => {
    const h = harness();
    h.scheduler.changed();
    h.frame();
    h.setMoving(true);
    h.scheduler.changed();
    h.frame();
    expect(h.log).toEqual(["draw", "shift"]);
    // Still held: the settle check looks again and again.
    for (let i = 0; i < SETTLE_MS / 16 + 2; i++) h.frame();
    expect(h.log).toEqual(["draw", "shift"]);
    h.setMoving(false);
    for (let i = 0; i < SETTLE_MS / 16 + 2; i++) h.frame();
    expect(h.log).toEqual(["draw", "shift", "draw"]);
    expect(h.pending()).toBe(0);
  });

  it("draws when the picture cannot be moved, and stops waiting when stopped", () => {
    const h = harness(false);
    h.scheduler.changed();
    h.frame();
    h.setMoving(true);
    h.scheduler.changed();
    h.frame();
    expect(h.log).toEqual(["draw", "shift", "draw"]);
    h.scheduler.changed();
    h.scheduler.stop();
    h.frame();
    expect(h.log).toEqual(["draw", "shift", "draw"]);
    expect(h.pending()).toBe(0);
  });
});
