import { describe, expect, it } from "vitest";
import type { MachineReport } from "../../host/machine";
import type { MachineProbe } from "../../tiers/tiers";
import { cleanCpuName, formatGb, graphicsLine, graphicsName } from "./format";

describe("machine screen texts", () => {
  it.each([
    [9.96, "10.0"],
    [15.914, "16"],
    [465.1, "465"],
    [0.15, "0.1"],
    [7.25, "7.3"],
    [10, "10"],
  ])("formatGb(%s) = %s", (x, text) => {
    expect(formatGb(x)).toBe(text);
  });

  it.each([
    ["AMD Ryzen 7 5800X 8-Core Processor", "AMD Ryzen 7 5800X"],
    ["AMD Ryzen 7 5700U with Radeon Graphics", "AMD Ryzen 7 5700U"],
    ["Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz", "Intel Core i7-9700K"],
    ["  11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz ", "11th Gen Intel Core i7-1165G7"],
    ["", ""],
  ])("cleanCpuName(%j) = %j", (brand, name) => {
    expect(cleanCpuName(brand)).toBe(name);
  });

  const probe = (webgl2: boolean, gpuRenderer: string | null = null) => ({ webgl2, softwareGpu: false, gpuRenderer }) as MachineProbe;
  const report = (...gpus: { name: string; vramGb: number | null }[]) => ({ gpus }) as MachineReport;

  it.each([
    { r: report({ name: "RTX", vramGb: 8 }, { name: "UHD", vramGb: null }), p: probe(true), name: "RTX", line: "8.0 GB · +1 more · WebGL 2" },
    { r: report({ name: "UHD", vramGb: null }, { name: "RTX", vramGb: 0 }), p: probe(false), name: "UHD", line: "+1 more · No GPU acceleration" },
    { r: report(), p: probe(true, "Mesa Intel"), name: "Mesa Intel", line: "WebGL 2" },
    { r: report(), p: null, name: "Unknown graphics", line: "No GPU acceleration" },
  ])("graphics card for $name", ({ r, p, name, line }) => {
    expect(graphicsName(r, p)).toBe(name);
    expect(graphicsLine(r, p)).toBe(line);
  });
});
