import { describe, expect, it } from "vitest";
import type { MachineReport } from "../host/machine";
import { assessTier, gpuNameFromRenderer, nearestRefreshRate, nominalMemoryGb, tierSettings, type MachineProbe } from "./tiers";

function report(totalMemoryGb: number, logicalCores: number, vramGb: number | null | undefined, kind?: "ssd" | "hdd" | "unknown"): MachineReport {
  return {
    os: "Debian GNU/Linux 12",
    arch: "x86_64",
    host: "box",
    cpu: "cpu",
    cpuMhz: 3000,
    logicalCores,
    physicalCores: null,
    totalMemoryGb,
    availableMemoryGb: totalMemoryGb / 2,
    gpus: vramGb === undefined ? [] : [{ name: "gpu", vramGb }],
    storage: kind ? { kind, totalGb: 500, freeGb: 100, mount: "/" } : null,
    tools: [],
    defaultShell: "/bin/bash",
    homeDir: "/home/u",
  };
}

const hw: MachineProbe = {
  webgl2: true,
  gpuRenderer: "GPU",
  softwareGpu: false,
  refreshHz: 60,
  screen: { width: 1920, height: 1080, scale: 1 },
  battery: null,
  reducedMotion: false,
};
const noGl: MachineProbe = { ...hw, webgl2: false, gpuRenderer: null };
const software: MachineProbe = { ...hw, softwareGpu: true };

describe("assessTier", () => {
  it.each([
    { r: report(15.9, 16, 8, "ssd"), p: hw, tier: "high", reasons: ["16 GB memory", "16 CPU threads", "Dedicated GPU, 8 GB", "SSD storage"] },
    { r: report(7.8, 12, 6, "ssd"), p: hw, tier: "mid", reasons: ["8 GB memory", "12 CPU threads", "Dedicated GPU, 6 GB", "SSD storage", "capped by memory"] },
    { r: report(7.8, 8, null, "ssd"), p: hw, tier: "mid", reasons: ["8 GB memory", "8 CPU threads", "Integrated graphics", "SSD storage"] },
    { r: report(3.9, 32, 12, "ssd"), p: hw, tier: "low", reasons: ["Only 4 GB memory", "32 CPU threads", "Dedicated GPU, 12 GB", "SSD storage"] },
    { r: report(6.9, 4, undefined, "hdd"), p: hw, tier: "low", reasons: ["Only 8 GB memory", "4 CPU threads", "Integrated graphics", "Hard drive storage"] },
    { r: report(32, 16, 16, "unknown"), p: noGl, tier: "mid", reasons: ["32 GB memory", "16 CPU threads", "No hardware graphics acceleration"] },
    { r: report(32, 8, 2.5, undefined), p: software, tier: "mid", reasons: ["32 GB memory", "8 CPU threads", "No hardware graphics acceleration"] },
    { r: report(32, 8, 2.5, "ssd"), p: hw, tier: "high", reasons: ["32 GB memory", "8 CPU threads", "GPU with 3 GB", "SSD storage"] },
    { r: { ...report(15.9, 16, null, "ssd"), gpus: [{ name: "NVIDIA", vramGb: null, integrated: false }] }, p: hw, tier: "high", reasons: ["16 GB memory", "16 CPU threads", "Graphics memory unknown", "SSD storage"] },
    { r: { ...report(15.9, 16, null, "ssd"), gpus: [{ name: "Intel", vramGb: null, integrated: true }] }, p: hw, tier: "high", reasons: ["16 GB memory", "16 CPU threads", "Integrated graphics", "SSD storage"] },
  ])("$r.totalMemoryGb GiB, $r.logicalCores threads -> $tier", ({ r, p, tier, reasons }) => {
    expect(assessTier(r, p)).toEqual({ tier, reasons });
  });
});

describe("tierSettings", () => {
  const calm = { onBattery: false, lowMemory: false, throttled: false };
  it.each([
    { name: "high as tabled", args: ["high", "high", hw, calm], expect: { renderer: "webgl", maxPanes: 16, scrollback: 50000, effects: "full", pollMs: 2000, mapMaxFiles: 50000, mapLayoutMs: 5000, autoTypecheck: true } },
    { name: "override high on a low machine", args: ["high", "low", hw, calm], expect: { tier: "high", autoTier: "low", maxPanes: 16, effects: "full" } },
    { name: "no WebGL 2 on high", args: ["high", "high", noGl, calm], expect: { renderer: "dom" } },
    { name: "software renderer", args: ["mid", "mid", software, calm], expect: { renderer: "dom" } },
    { name: "no probe yet keeps the GPU renderer", args: ["mid", "mid", null, calm], expect: { renderer: "webgl" } },
    { name: "reduced motion", args: ["high", "high", { ...hw, reducedMotion: true }, calm], expect: { effects: "reduced" } },
    { name: "mid on battery", args: ["mid", "mid", hw, { ...calm, onBattery: true }], expect: { effects: "off", pollMs: 6000, autoTypecheck: false, maxPanes: 8 } },
    { name: "high with low memory", args: ["high", "high", hw, { ...calm, lowMemory: true }], expect: { scrollback: 5000, effects: "reduced" } },
    { name: "low with low memory", args: ["low", "low", hw, { ...calm, lowMemory: true }], expect: { scrollback: 2000, effects: "off" } },
    { name: "high on battery with low memory", args: ["high", "high", hw, { ...calm, onBattery: true, lowMemory: true }], expect: { effects: "off", scrollback: 5000, pollMs: 4000 } },
    { name: "throttled", args: ["high", "high", hw, { ...calm, throttled: true }], expect: { effects: "off", autoTypecheck: false, pollMs: 2000 } },
  ] as const)("$name", ({ args, expect: want }) => {
    expect(tierSettings(...(args as Parameters<typeof tierSettings>))).toMatchObject(want);
  });
});

describe("machine helpers", () => {
  it.each([
    [15.9, 16],
    [7.8, 8],
    [16.06, 24],
    [16, 16],
    [3.95, 4],
    [300.2, 301],
  ])("nominal memory of %s GiB is %s GB", (g, n) => {
    expect(nominalMemoryGb(g)).toBe(n);
  });

  it.each([
    [1000 / 6.94, 144],
    [1000 / 18.2, 50],
    [55, 60],
    [59.94, 60],
    [400, 360],
    [10, 30],
  ])("%s Hz snaps to %s", (hz, rate) => {
    expect(nearestRefreshRate(hz)).toBe(rate);
  });

  it.each([
    ["ANGLE (NVIDIA, NVIDIA GeForce RTX 3070 (0x00002484) Direct3D11 vs_5_0 ps_5_0, D3D11)", "NVIDIA GeForce RTX 3070"],
    ["ANGLE (Apple, Apple M1 Pro, Metal)", "Apple M1 Pro"],
    ["ANGLE (AMD, Radeon RX 6600 Vulkan 1.3)", "Radeon RX 6600"],
    ["  Mesa Intel(R) Xe Graphics (TGL GT2) ", "Mesa Intel(R) Xe Graphics (TGL GT2)"],
    [null, null],
  ])("renderer %j reads %j", (raw, name) => {
    expect(gpuNameFromRenderer(raw)).toBe(name);
  });
});
