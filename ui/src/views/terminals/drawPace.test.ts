// @vitest-environment jsdom
import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DrawPace, FLOOD_DRAW_EVERY_MS, FLOOD_HALF_LIFE_MS, FloodGauge, paceDrawing } from "./drawPace";

const E = FLOOD_DRAW_EVERY_MS;

describe("DrawPace", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  function paced(slow: { on: boolean }) {
    const drawn: [number, number, number, boolean][] = [];
    const pace = new DrawPace(
      (start, end, redrawOnly) => drawn.push([Date.now(), start, end, redrawOnly]),
      () => slow.on,
      { now: () => Date.now(), setTimer: (cb, ms) => setTimeout(cb, ms), clearTimer: (h) => clearTimeout(h) },
    );
    return { pace, drawn };
  }

  // Requests at times (ms): [at, start, end, redrawOnly?]; the drawings that
  // reach the terminal: [at, start, end, redrawOnly].
  type Req = [number, number, number, boolean?];
  it.each<[string, boolean, Req[], [number, number, number, boolean][]]>([
    ["a focused or quiet pane draws every request at once", false, [[0, 3, 3], [5, 0, 23], [6, 1, 1, true]], [[0, 3, 3, false], [5, 0, 23, false], [6, 1, 1, true]]],
    ["a flood draws at once after a pause", true, [[500, 0, 23]], [[500, 0, 23, false]]],
    [
      "a flood's requests meanwhile are drawn together at its pace, the rows they span",
      true,
      [[0, 0, 23], [10, 20, 23], [30, 2, 5], [60, 22, 22]],
      [[0, 0, 23, false], [E, 2, 23, false]],
    ],
    [
      "a cursor's redraw stays one unless a change joins it",
      true,
      [[0, 0, 0], [10, 4, 4, true], [E + 10, 4, 4, true], [E + 20, 7, 7]],
      [[0, 0, 0, false], [E, 4, 4, true], [2 * E, 4, 7, false]],
    ],
  ])("%s", async (_name, slowOn, requests, expected) => {
    const { pace, drawn } = paced({ on: slowOn });
    for (const [at, start, end, redrawOnly] of requests) {
      await vi.advanceTimersByTimeAsync(at - Date.now());
      pace.request(start, end, redrawOnly);
    }
    await vi.advanceTimersByTimeAsync(5 * E);
    expect(drawn).toEqual(expected);
  });

  it("holds a flood's drawing while another pane is typed in, however long the typing holds it", async () => {
    const slow = { on: true };
    let held: number | null = null;
    const drawn: number[] = [];
    const pace = new DrawPace(
      () => drawn.push(Date.now()),
      () => slow.on,
      { now: () => Date.now(), setTimer: (cb, ms) => setTimeout(cb, ms), clearTimer: (h) => clearTimeout(h) },
      () => {},
      () => (held !== null && held > Date.now() ? held : null),
    );
    pace.request(0, 23);
    held = 250;
    await vi.advanceTimersByTimeAsync(20);
    pace.request(0, 23);
    // Its pace would draw it at 100; the typing holds it to 250, and a key
    // at 150 on to 350.
    await vi.advanceTimersByTimeAsync(130);
    held = 350;
    await vi.advanceTimersByTimeAsync(400);
    expect(drawn).toEqual([0, 350]);

    // A pane drawing at once (focused, or no flood) is never held.
    slow.on = false;
    held = 1000;
    pace.request(0, 0);
    expect(drawn).toEqual([0, 350, 550]);
  });

  it("draws a flood's selection at its pace too, the latest one, before its rows", async () => {
    const order: string[] = [];
    const pace = new DrawPace(
      (start, end) => order.push(`${Date.now()} rows ${start}-${end}`),
      () => true,
      { now: () => Date.now(), setTimer: (cb, ms) => setTimeout(cb, ms), clearTimer: (h) => clearTimeout(h) },
      (selection) => order.push(`${Date.now()} selection ${JSON.stringify(selection)}`),
    );
    pace.requestSelection([[0, 1], [4, 1], false]);
    pace.requestSelection([[0, 0], [4, 0], false]);
    pace.request(0, 23);
    pace.requestSelection([[0, 0], [5, 0], false]);
    await vi.advanceTimersByTimeAsync(5 * E);
    expect(order).toEqual(["0 selection [[0,1],[4,1],false]", `${E} selection [[0,0],[5,0],false]`, `${E} rows 0-23`]);
  });

  it("draws what waits at once when the pane is focused, and nothing after it is gone", async () => {
    const slow = { on: true };
    const { pace, drawn } = paced(slow);
    pace.request(0, 23);
    pace.request(1, 2);
    await vi.advanceTimersByTimeAsync(30);
    slow.on = false;
    pace.flush();
    expect(drawn).toEqual([[0, 0, 23, false], [30, 1, 2, false]]);
    pace.request(5, 5);
    expect(drawn).toHaveLength(3);

    slow.on = true;
    pace.request(6, 6);
    pace.dispose();
    pace.request(7, 7);
    await vi.advanceTimersByTimeAsync(5 * E);
    expect(drawn).toHaveLength(3);
  });
});

describe("FloodGauge", () => {
  // Output of `bytes` every `every` ms for `ms`; then whether it floods,
  // right away and a while after it stopped.
  it.each<[string, number, number, boolean]>([
    ["a shell's prompt and a build's log", 200, 20, false],
    ["an agent redrawing its screen ten times a second", 8000, 100, false],
    ["`yes` into the pane", 65536, 20, true],
    ["`cat` of a large file in large reads", 262144, 50, true],
  ])("%s", (_name, bytes, every, floods) => {
    const gauge = new FloodGauge();
    let now = 1000;
    for (; now < 4000; now += every) gauge.add(bytes, now);
    expect(gauge.flooding(now)).toBe(floods);
    expect(gauge.flooding(now + 8 * FLOOD_HALF_LIFE_MS)).toBe(false);
  });
});

describe("paceDrawing on the terminal in use", () => {
  const clock = { now: () => 0, setTimer: (cb: () => void, ms: number) => setTimeout(cb, ms), clearTimer: (h: ReturnType<typeof setTimeout>) => clearTimeout(h) };
  let host: HTMLDivElement;
  let term: Terminal;
  beforeEach(() => {
    // jsdom lacks what the terminal asks of the window to know its pixel ratio.
    vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    host = document.createElement("div");
    document.body.appendChild(host);
    term = new Terminal({ rows: 4, cols: 20, scrollback: 1000 });
    term.open(host);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    term.dispose();
    host.remove();
    vi.unstubAllGlobals();
  });

  it("takes over the drawing the terminal asks for", async () => {
    const slow = { on: true };
    const pace = paceDrawing(term, () => slow.on, clock);
    expect(pace).not.toBeNull();
    const request = vi.spyOn(pace as DrawPace, "request");
    const selection = vi.spyOn(pace as DrawPace, "requestSelection");
    term.refresh(0, 3);
    expect(request).toHaveBeenCalledWith(0, 3, false);
    term.select(0, 0, 3);
    await vi.waitFor(() => expect(selection).toHaveBeenCalled());
    pace?.dispose();
  });

  it("moves the scroll area once a frame, to where the output then ends, not at every line", async () => {
    const viewport = (term as unknown as { _core: { _viewport: object } })._core._viewport;
    // Where the output ended at each move of the scroll area.
    const moves: number[] = [];
    const own = Object.getPrototypeOf(viewport)._sync;
    vi.spyOn(Object.getPrototypeOf(viewport), "_sync").mockImplementation(function (this: object, ...args: unknown[]) {
      moves.push(term.buffer.active.baseY);
      return own.apply(this, args);
    });
    paceDrawing(term, () => false, clock);
    await new Promise<void>((resolve) => term.write("line\r\n".repeat(300), resolve));
    expect(term.buffer.active.baseY).toBeGreaterThan(290);
    expect(moves).toEqual([]);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(moves).toEqual([term.buffer.active.baseY]);
  });
});
