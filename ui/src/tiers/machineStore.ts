// The page's one holder of what it knows about the PC: the machine report, the
// probe, the tier in force with its settings, and the live load with strain flags.
import { dequal } from "dequal";
import { diagnoseMachine, systemLoad, type SystemLoad } from "../host/commands";
import type { MachineReport } from "../host/machine";
import { errorText } from "../lib/format";
import { removeStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";
import { probeMachine } from "./probe";
import {
  assessTier,
  readTierOverride,
  tierSettings,
  type MachineProbe,
  type Tier,
  type TierAssessment,
  type TierSettings,
} from "./tiers";

export const HISTORY_LENGTH = 40;

export type Strain = { busy: number; calm: number; throttled: boolean; lowMemory: boolean };
export const CALM: Strain = { busy: 0, calm: 0, throttled: false, lowMemory: false };

/** One load reading folded into the busy/calm counters and the low-memory hysteresis. */
export function nextStrain(s: Strain, load: SystemLoad): Strain {
  const cpu = load.cpuPercent ?? 0;
  let { busy, calm, throttled } = s;
  if (cpu > 85) {
    busy += 1;
    calm = 0;
  } else if (cpu < 60) {
    calm += 1;
    busy = 0;
  }
  if (busy >= 3) throttled = true;
  if (calm >= 3) throttled = false;
  const lowMemory = s.lowMemory ? load.availableMemoryGb < 1.5 : load.availableMemoryGb < 1;
  return { busy, calm, throttled, lowMemory };
}

export type MachineState = {
  report: MachineReport | null;
  probe: MachineProbe | null;
  assessment: TierAssessment | null;
  settings: TierSettings;
  override: Tier | null;
  setOverride: (tier: Tier | null) => void;
  load: SystemLoad | null;
  cpuHistory: (number | null)[];
  throttled: boolean;
  lowMemory: boolean;
  /** Why the last scan found nothing (the report or the probe failed); null while it runs or once it succeeded. */
  scanError: string | null;
  rescan: () => void;
};

/**
 * What the frame around the views uses: all but the live load, which only the
 * Machine view shows. Its snapshot stays the same object across load readings
 * that change none of these, so that a reading does not redraw the whole page.
 */
export type MachineFrame = Omit<MachineState, "load" | "cpuHistory">;

export type MachineDeps = {
  diagnose: () => Promise<MachineReport>;
  probe: () => Promise<MachineProbe>;
  load: () => Promise<SystemLoad>;
  hidden: () => boolean;
};

export const hostMachineDeps: MachineDeps = {
  diagnose: () => diagnoseMachine(),
  probe: probeMachine,
  load: systemLoad,
  hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
};

export class MachineStore {
  private state: MachineState;
  private frame: MachineFrame;
  private strain: Strain = CALM;
  private listeners = new Set<() => void>();
  private scan = 0;
  private loop = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private polling = false;

  constructor(private deps: MachineDeps) {
    const override = readTierOverride();
    this.state = {
      report: null,
      probe: null,
      assessment: null,
      settings: tierSettings(override ?? "mid", "mid", null, { onBattery: false, lowMemory: false, throttled: false }),
      override,
      setOverride: (tier) => this.setOverride(tier),
      load: null,
      cpuHistory: [],
      throttled: false,
      lowMemory: false,
      scanError: null,
      rescan: () => this.rescan(),
    };
    this.frame = frameOf(this.state);
  }

  get = (): MachineState => this.state;
  getFrame = (): MachineFrame => this.frame;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Runs the first scan and starts the load polling. */
  start(): void {
    this.rescan();
    this.polling = true;
    this.restartPolling();
  }

  stop(): void {
    this.polling = false;
    this.loop++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  rescan(): void {
    const scan = ++this.scan;
    this.update({ report: null, scanError: null });
    // A failed half ends the scan: the screen says so instead of waiting for ever.
    const failed = (error: unknown) => scan === this.scan && this.update({ scanError: errorText(error) });
    this.deps.diagnose().then((report) => scan === this.scan && this.update({ report }), failed);
    this.deps.probe().then((probe) => scan === this.scan && this.update({ probe }), failed);
  }

  setOverride(tier: Tier | null): void {
    if (tier === null) removeStorage(STORAGE_KEYS.tierOverride);
    else writeStorage(STORAGE_KEYS.tierOverride, tier);
    this.update({ override: tier });
  }

  private restartPolling(): void {
    if (!this.polling) return;
    const loop = ++this.loop;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    void this.poll(loop);
  }

  private async poll(loop: number): Promise<void> {
    if (!this.deps.hidden()) {
      try {
        const load = await this.deps.load();
        if (loop !== this.loop) return;
        this.strain = nextStrain(this.strain, load);
        this.update({
          load,
          cpuHistory: [...this.state.cpuHistory, load.cpuPercent].slice(-HISTORY_LENGTH),
          throttled: this.strain.throttled,
          lowMemory: this.strain.lowMemory,
        });
      } catch {
        // A failed reading changes nothing; the next one comes on time.
      }
    }
    if (loop !== this.loop) return;
    this.timer = setTimeout(() => void this.poll(loop), this.state.settings.pollMs);
  }

  private update(patch: Partial<MachineState>): void {
    const next = { ...this.state, ...patch };
    if ("report" in patch || "probe" in patch) {
      if (next.report && next.probe) next.probe = withReportGraphics(next.probe, next.report);
      next.assessment = next.report && next.probe ? assessTier(next.report, next.probe) : null;
    }
    const { probe } = next;
    const autoTier = next.assessment?.tier ?? "mid";
    const onBattery = probe?.battery != null && !probe.battery.charging;
    const settings = tierSettings(next.override ?? autoTier, autoTier, probe, {
      onBattery,
      lowMemory: next.lowMemory,
      throttled: next.throttled,
    });
    next.settings = dequal(settings, this.state.settings) ? this.state.settings : settings;
    const pollChanged = next.settings.pollMs !== this.state.settings.pollMs;
    this.state = next;
    const frame = frameOf(next);
    if (!sameFields(frame, this.frame)) this.frame = frame;
    for (const listener of [...this.listeners]) listener();
    if (pollChanged) this.restartPolling();
  }
}

function frameOf(state: MachineState): MachineFrame {
  const { load: _load, cpuHistory: _history, ...frame } = state;
  return frame;
}

function sameFields<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
}

/**
 * The probe with the graphics facts of the core's report: the renderer is
 * the first display adapter's name, and it is software when the system can
 * draw GL only on the processor.
 */
export function withReportGraphics(probe: MachineProbe, report: MachineReport): MachineProbe {
  return { ...probe, gpuRenderer: report.gpus[0]?.name ?? null, softwareGpu: report.softwareRendering === true };
}
