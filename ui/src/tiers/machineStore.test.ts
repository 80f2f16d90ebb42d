// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SystemLoad } from "../host/commands";
import type { MachineReport } from "../host/machine";
import { MachineStore, nextStrain, CALM, type MachineDeps } from "./machineStore";
import type { MachineProbe } from "./tiers";

const load = (cpuPercent: number | null, availableMemoryGb = 8): SystemLoad => ({ cpuPercent, availableMemoryGb, totalMemoryGb: 16 });

function run(loads: SystemLoad[]) {
  let s = CALM;
  return loads.map((l) => (s = nextStrain(s, l)));
}

describe("strain", () => {
  it.each([
    { cpu: [90, 90, 70, 90], throttled: [false, false, false, true] },
    { cpu: [90, 90, 70, 90, 50, 50, 50], throttled: [false, false, false, true, true, true, false] },
    { cpu: [90, 90, 50, 90, 90], throttled: [false, false, false, false, false] },
    { cpu: [90, 90, 90, null, null, null], throttled: [false, false, true, true, true, false] },
    { cpu: [86, 86, 85], throttled: [false, false, false] },
  ])("cpu $cpu throttles as $throttled", ({ cpu, throttled }) => {
    expect(run(cpu.map((c) => load(c))).map((s) => s.throttled)).toEqual(throttled);
  });

  it.each([
    { free: [0.9, 1.2, 1.6, 1.2], low: [true, true, false, false] },
    { free: [1.2, 0.99, 1.49, 1.5], low: [false, true, true, false] },
  ])("available memory $free reads low as $low", ({ free, low }) => {
    expect(run(free.map((f) => load(10, f))).map((s) => s.lowMemory)).toEqual(low);
  });
});

const probe: MachineProbe = {
  webgl2: true,
  gpuRenderer: "GPU",
  softwareGpu: false,
  refreshHz: 60,
  screen: { width: 1, height: 1, scale: 1 },
  battery: null,
  reducedMotion: false,
};
const strongReport = {
  totalMemoryGb: 32,
  logicalCores: 16,
  gpus: [{ name: "g", vramGb: 8 }],
  storage: { kind: "ssd", totalGb: 1, freeGb: 1, mount: "/" },
} as MachineReport;

describe("MachineStore", () => {
  let loads: (SystemLoad | Error)[];
  let deps: MachineDeps & { load: ReturnType<typeof vi.fn> };
  let hidden = false;

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    // A fixed tier keeps the poll period at 2 s while the report arrives.
    localStorage.setItem("quorvallen.tierOverride", "high");
    hidden = false;
    loads = [];
    deps = {
      diagnose: vi.fn(async () => strongReport),
      probe: vi.fn(async () => probe),
      load: vi.fn(async () => {
        const next = loads.shift() ?? load(10);
        if (next instanceof Error) throw next;
        return next;
      }),
      hidden: () => hidden,
    };
  });
  afterEach(() => vi.useRealTimers());

  it("polls at once and then every pollMs, throttling on a busy sequence", async () => {
    const store = new MachineStore(deps);
    loads = [load(90), load(90), load(70), load(90), load(50), load(50), load(50)];
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.get().settings.tier).toBe("high");
    expect(deps.load).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000 * 2);
    expect(store.get().throttled).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.get().throttled).toBe(true);
    expect(store.get().settings.effects).toBe("off");
    await vi.advanceTimersByTimeAsync(2000 * 2);
    expect(store.get().throttled).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.get().throttled).toBe(false);
    expect(store.get().cpuHistory).toEqual([90, 90, 70, 90, 50, 50, 50]);
    store.stop();
  });

  it("keeps the frame's snapshot across readings that change no flag, and renews it when the strain does", async () => {
    const store = new MachineStore(deps);
    loads = [load(10), load(20), load(90), load(90), load(90), load(30)];
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    const calm = store.getFrame();
    const seen: unknown[] = [];
    store.subscribe(() => seen.push(store.getFrame()));
    await vi.advanceTimersByTimeAsync(2000 * 3);
    expect(store.get().cpuHistory).toEqual([10, 20, 90, 90]);
    expect(seen.every((frame) => frame === calm)).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.getFrame()).not.toBe(calm);
    expect(store.getFrame()).toMatchObject({ throttled: true, settings: { effects: "off" } });
    const busy = store.getFrame();
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.get().load?.cpuPercent).toBe(30);
    expect(store.getFrame()).toBe(busy);
    store.stop();
  });

  it("skips readings while hidden and survives failures", async () => {
    const store = new MachineStore(deps);
    hidden = true;
    store.start();
    await vi.advanceTimersByTimeAsync(2000 * 3);
    expect(deps.load).not.toHaveBeenCalled();
    hidden = false;
    loads = [new Error("no sampler"), load(42)];
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.get().load).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.get().load?.cpuPercent).toBe(42);
    store.stop();
  });

  it("keeps the last 40 readings", async () => {
    const store = new MachineStore(deps);
    loads = Array.from({ length: 45 }, (_, i) => load(i));
    store.start();
    await vi.advanceTimersByTimeAsync(2000 * 44);
    expect(store.get().cpuHistory).toEqual(Array.from({ length: 40 }, (_, i) => i + 5));
    store.stop();
  });

  it("restarts polling at once when the poll period changes", async () => {
    const store = new MachineStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.load).toHaveBeenCalledTimes(1);
    store.setOverride("low");
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.load).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(4999);
    expect(deps.load).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.load).toHaveBeenCalledTimes(3);
    store.stop();
  });

  it("stores the override and forgets it when set back to automatic", () => {
    localStorage.clear();
    const store = new MachineStore(deps);
    store.setOverride("high");
    expect(localStorage.getItem("quorvallen.tierOverride")).toBe("high");
    expect(new MachineStore(deps).get().override).toBe("high");
    store.setOverride(null);
    expect(localStorage.getItem("quorvallen.tierOverride")).toBeNull();
  });

  it("reads as mid during a rescan and after a failed report, which it reports until a rescan succeeds", async () => {
    localStorage.clear();
    const store = new MachineStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.get().settings.autoTier).toBe("high");
    expect(store.get().scanError).toBeNull();
    deps.diagnose = vi.fn(async () => {
      throw "scan failed";
    });
    store.rescan();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.get().report).toBeNull();
    expect(store.get().probe).toEqual(probe);
    expect(store.get().assessment).toBeNull();
    expect(store.get().settings.autoTier).toBe("mid");
    expect(store.get().scanError).toBe("scan failed");
    let answer: (report: MachineReport) => void = () => {};
    deps.diagnose = vi.fn(() => new Promise<MachineReport>((resolve) => (answer = resolve)));
    store.rescan();
    expect(store.get().scanError).toBeNull();
    answer(strongReport);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.get()).toMatchObject({ report: strongReport, scanError: null, settings: { autoTier: "high" } });
    store.stop();
  });

  it("ignores the failure of a scan that a newer one replaced", async () => {
    let fail: (error: Error) => void = () => {};
    deps.diagnose = vi.fn(() => new Promise<MachineReport>((_, reject) => (fail = reject)));
    const store = new MachineStore(deps);
    store.start();
    const first = fail;
    deps.diagnose = vi.fn(async () => strongReport);
    store.rescan();
    first(new Error("too late"));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.get()).toMatchObject({ report: strongReport, scanError: null });
    store.stop();
  });

  it("takes the graphics facts from the core's report, not from the page engine", async () => {
    localStorage.clear();
    deps.probe = vi.fn(async () => ({ ...probe, gpuRenderer: "Apple GPU" }));
    deps.diagnose = vi.fn(async () => ({ ...strongReport, gpus: [], softwareRendering: true }) as MachineReport);
    const store = new MachineStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    const state = store.get();
    expect(state.probe).toMatchObject({ gpuRenderer: null, softwareGpu: true });
    expect(state.assessment?.reasons).toContain("No hardware graphics acceleration");
    expect(state.settings.renderer).toBe("dom");
    store.stop();
  });
});
