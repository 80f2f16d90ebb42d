// Device tiers: how much the page asks of this PC, from the machine report and
// the page's own probe, stepped down under battery, low memory and load.
import type { MachineReport } from "../host/machine";
import { roundHalfUp } from "../lib/format";
import { readStorage, STORAGE_KEYS } from "../lib/storage";

export type Tier = "low" | "mid" | "high";
export type Effects = "full" | "reduced" | "off";

export type MachineProbe = {
  webgl2: boolean;
  gpuRenderer: string | null;
  softwareGpu: boolean;
  refreshHz: number;
  screen: { width: number; height: number; scale: number };
  battery: { charging: boolean; level: number } | null;
  reducedMotion: boolean;
};

export type TierAssessment = { tier: Tier; reasons: string[] };

type TierRow = {
  renderer: "webgl" | "dom";
  maxPanes: number;
  scrollback: number;
  effects: Effects;
  pollMs: number;
  mapMaxFiles: number;
  mapLayoutMs: number;
  autoTypecheck: boolean;
};

export type TierSettings = TierRow & { tier: Tier; autoTier: Tier };

export const TIER_TABLE: Readonly<Record<Tier, Readonly<TierRow>>> = {
  high: { renderer: "webgl", maxPanes: 16, scrollback: 50000, effects: "full", pollMs: 2000, mapMaxFiles: 50000, mapLayoutMs: 5000, autoTypecheck: true },
  mid: { renderer: "webgl", maxPanes: 8, scrollback: 10000, effects: "reduced", pollMs: 3000, mapMaxFiles: 10000, mapLayoutMs: 3000, autoTypecheck: true },
  low: { renderer: "dom", maxPanes: 4, scrollback: 2000, effects: "off", pollMs: 5000, mapMaxFiles: 2000, mapLayoutMs: 0, autoTypecheck: false },
};

export const TIER_LABELS: Readonly<Record<Tier, string>> = { low: "Light", mid: "Balanced", high: "High performance" };

export const REFRESH_RATES = [30, 48, 50, 60, 72, 75, 90, 100, 120, 144, 165, 170, 180, 200, 240, 360] as const;
const NOMINAL_MEMORY = [2, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256];

export function stepDownEffects(effects: Effects): Effects {
  return effects === "full" ? "reduced" : "off";
}

/** The memory size as sold: 15.9 GiB reads 16 GB, 7.8 reads 8. */
export function nominalMemoryGb(g: number): number {
  const size = NOMINAL_MEMORY.find((n) => n >= g - 0.05);
  return size ?? Math.ceil(g);
}

/** The known refresh rate nearest to `hz`; ties keep 60, else the lower rate. */
export function nearestRefreshRate(hz: number): number {
  let best = 60;
  for (const rate of REFRESH_RATES) if (Math.abs(rate - hz) < Math.abs(best - hz)) best = rate;
  return best;
}

const ANGLE = /ANGLE \([^,]+,\s*(.+?)(?:\s*\(0x[0-9a-f]+\))?\s*(?:Direct3D|OpenGL|Vulkan|Metal|,|\))/i;

/** The device name out of a raw renderer text (ANGLE wraps it with vendor and API). */
export function gpuNameFromRenderer(raw: string | null): string | null {
  if (raw === null) return null;
  const match = ANGLE.exec(raw);
  return (match ? match[1] : raw).trim();
}

export function assessTier(report: MachineReport, probe: MachineProbe): TierAssessment {
  let points = 0;
  const reasons: string[] = [];

  const g = report.totalMemoryGb;
  const m = nominalMemoryGb(g);
  if (g >= 14) {
    points += 2;
    reasons.push(`${m} GB memory`);
  } else if (g >= 7) {
    points += 1;
    reasons.push(`${m} GB memory`);
  } else {
    reasons.push(`Only ${m} GB memory`);
  }

  const t = report.logicalCores;
  if (t >= 12) points += 2;
  else if (t >= 6) points += 1;
  reasons.push(`${t} CPU threads`);

  const v = report.gpus[0]?.vramGb ?? 0;
  const r = roundHalfUp(v);
  if (!probe.webgl2 || probe.softwareGpu) {
    reasons.push("No hardware graphics acceleration");
  } else if (v >= 6) {
    points += 2;
    reasons.push(`Dedicated GPU, ${r} GB`);
  } else if (v >= 2) {
    points += 1;
    reasons.push(`GPU with ${r} GB`);
  } else if (report.gpus[0] && report.gpus[0].vramGb === null && report.gpus[0].integrated === false) {
    // A card whose driver keeps its memory size to itself is not integrated.
    reasons.push("Graphics memory unknown");
  } else {
    reasons.push("Integrated graphics");
  }

  if (report.storage?.kind === "ssd") {
    points += 1;
    reasons.push("SSD storage");
  } else if (report.storage?.kind === "hdd") {
    reasons.push("Hard drive storage");
  }

  let tier: Tier = points >= 5 ? "high" : points >= 3 ? "mid" : "low";
  if (m <= 4) {
    tier = "low";
  } else if (m <= 8 && tier === "high") {
    tier = "mid";
    reasons.push("capped by memory");
  }
  return { tier, reasons };
}

export type Conditions = { onBattery: boolean; lowMemory: boolean; throttled: boolean };

export function tierSettings(tier: Tier, autoTier: Tier, probe: MachineProbe | null, c: Conditions): TierSettings {
  const s: TierSettings = { tier, autoTier, ...TIER_TABLE[tier] };
  if (probe && (!probe.webgl2 || probe.softwareGpu)) s.renderer = "dom";
  if (probe?.reducedMotion && s.effects === "full") s.effects = "reduced";
  if (c.onBattery) {
    s.effects = stepDownEffects(s.effects);
    s.pollMs *= 2;
    s.autoTypecheck = false;
  }
  if (c.lowMemory) {
    s.scrollback = Math.min(s.scrollback, 5000);
    s.effects = stepDownEffects(s.effects);
  }
  if (c.throttled) {
    s.effects = "off";
    s.autoTypecheck = false;
  }
  return s;
}

export function isTier(value: unknown): value is Tier {
  return value === "low" || value === "mid" || value === "high";
}

export function readTierOverride(): Tier | null {
  const text = readStorage(STORAGE_KEYS.tierOverride);
  return isTier(text) ? text : null;
}
