import type { MachineReport } from "../../host/machine";
import type { MachineProbe } from "../../tiers/tiers";

/** One decimal below 10, whole numbers from 10 on. */
export function formatGb(x: number): string {
  // toFixed rounds the exact value of the double, halves up.
  return x < 10 ? x.toFixed(1) : x.toFixed(0);
}

/** A processor brand without trademark notes, clock speed and marketing words. */
export function cleanCpuName(brand: string): string {
  return brand
    .replace(/\((r|tm)\)/gi, "")
    .replace(/\b(cpu|processor)\b/gi, "")
    .replace(/@.*$/s, "")
    .replace(/\s+with\s+radeon.*$/is, "")
    .replace(/\d+-core/i, "")
    .replace(/\s{2,}/g, " ")
    .trim();
}

export function graphicsName(report: MachineReport | null, probe: MachineProbe | null): string {
  return report?.gpus[0]?.name ?? probe?.gpuRenderer ?? "Unknown graphics";
}

export function graphicsLine(report: MachineReport | null, probe: MachineProbe | null): string {
  const parts: string[] = [];
  const first = report?.gpus[0];
  if (first && first.vramGb !== null && first.vramGb !== 0) parts.push(`${formatGb(first.vramGb)} GB`);
  const more = (report?.gpus.length ?? 0) - 1;
  if (more >= 1) parts.push(`+${more} more`);
  parts.push(probe?.webgl2 && !probe.softwareGpu ? "WebGL 2" : "No GPU acceleration");
  return parts.join(" · ");
}

export function powerText(probe: MachineProbe | null): string {
  if (!probe) return "";
  if (!probe.battery) return "Plugged in";
  return probe.battery.charging ? "Charging" : `On battery · ${Math.round(probe.battery.level * 100)}%`;
}

export function storageKindLabel(report: MachineReport): string {
  const kind = report.storage?.kind;
  if (!report.storage) return "Unknown";
  return kind === "ssd" ? "SSD" : kind === "hdd" ? "Hard drive" : "Disk";
}

/** Points of the processor sparkline in a 240 x 36 box. */
export function sparklinePoints(values: readonly (number | null)[]): [number, number][] {
  if (values.length < 2) return [];
  const n = values.length;
  return values.map((v, i) => [(i / (n - 1)) * 240, 36 - (Math.min(v ?? 0, 100) / 100) * 32 - 2]);
}
