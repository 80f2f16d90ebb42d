import "./machine.css";
import { useState, type KeyboardEvent } from "react";
import type { AgentInfo } from "../../host/machine";
import { toneFor } from "../../lib/agentTones";
import { LockIcon } from "../../frame/icons";
import type { MachineState, MachineStore } from "../../tiers/machineStore";
import { useMachineState } from "../../tiers/useMachine";
import { nominalMemoryGb, TIER_LABELS, type Tier } from "../../tiers/tiers";
import { cleanCpuName, formatGb, graphicsLine, graphicsName, powerText, sparklinePoints, storageKindLabel } from "./format";

type Props = {
  machine: MachineState;
  agents: readonly AgentInfo[];
  firstRun: boolean;
  onInstall: (agent: AgentInfo) => void;
  onDone: () => void;
};

const TIER_CHOICES: { tier: Tier | null; label: string }[] = [
  { tier: null, label: "Auto" },
  { tier: "low", label: "Light" },
  { tier: "mid", label: "Balanced" },
  { tier: "high", label: "High" },
];

const STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/** The arrows of a radio group: the next or previous choice, round the ends, is chosen and focused. */
function tierKey(e: KeyboardEvent<HTMLElement>, override: Tier | null, choose: (tier: Tier | null) => void): void {
  const step = STEPS[e.key];
  if (step === undefined) return;
  e.preventDefault();
  const at = TIER_CHOICES.findIndex((c) => c.tier === override);
  const next = (at + step + TIER_CHOICES.length) % TIER_CHOICES.length;
  choose(TIER_CHOICES[next].tier);
  e.currentTarget.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
}

const EFFECTS_LABELS = { full: "Full", reduced: "Reduced", off: "Off" } as const;

function Card({ label, value, line, loading }: { label: string; value: string; line: string; loading: boolean }) {
  return (
    <div className="machine-card">
      <div className="card-label">{label}</div>
      {loading ? (
        <>
          <div className="shimmer" style={{ width: "70%", height: 14 }} />
          <div className="shimmer" style={{ width: "45%", height: 11 }} />
        </>
      ) : (
        <>
          <div className="card-value" title={value}>
            {value}
          </div>
          <div className="card-line mono">{line}</div>
        </>
      )}
    </div>
  );
}

export function CpuSparkline({ values }: { values: readonly (number | null)[] }) {
  const points = sparklinePoints(values);
  const line = points.map(([x, y]) => `${x},${y}`).join(" ");
  return (
    <svg className="sparkline" viewBox="0 0 240 36" preserveAspectRatio="none" aria-hidden="true">
      {points.length > 0 && (
        <>
          <polygon points={`0,36 ${line} 240,36`} fill="var(--accent-faint)" stroke="none" />
          <polyline points={line} fill="none" stroke="var(--accent)" strokeWidth="1.5" vectorEffect="non-scaling-stroke" />
        </>
      )}
    </svg>
  );
}

function TierSign({ tier }: { tier: Tier }) {
  return (
    <svg className="tier-sign" width="30" height="30" viewBox="0 0 30 30" aria-hidden="true">
      <rect x="2" y="20" width="6" height="10" rx="1.5" fill="var(--accent)" />
      <rect x="12" y="11" width="6" height="19" rx="1.5" fill="var(--accent)" opacity={tier === "low" ? 0.25 : 1} />
      <rect x="22" y="0" width="6" height="30" rx="1.5" fill="var(--accent)" opacity={tier === "high" ? 1 : 0.25} />
    </svg>
  );
}

/** A move of fewer points than this lands at once; a larger one eases. */
export const METER_EASE_POINTS = 5;

/**
 * The memory meter in the shown whole percent. Memory drifts by a point or two
 * between readings, and easing each of those small moves would animate the
 * page for a good part of every poll period; only a large move eases.
 */
function MemoryMeter({ percent }: { percent: number }) {
  const [last, setLast] = useState(percent);
  const [eases, setEases] = useState(false);
  if (percent !== last) {
    setLast(percent);
    setEases(Math.abs(percent - last) >= METER_EASE_POINTS);
  }
  return (
    <div className="meter">
      <div className={`meter-fill${eases ? " eases" : ""}`} style={{ width: `${percent}%` }} />
    </div>
  );
}

export function MachineView({ machine, agents, firstRun, onInstall, onDone }: Props) {
  const { report, probe, assessment, settings, override, load } = machine;
  const loading = !report || !probe;
  // A scan that failed is over: the placeholders stop and the screen says why.
  const failed = loading && machine.scanError !== null;
  const tools = report?.tools.filter((t) => t.version) ?? [];
  const memoryUse = load && load.totalMemoryGb > 0 ? 1 - load.availableMemoryGb / load.totalMemoryGb : 0;
  const onBattery = probe?.battery != null && !probe.battery.charging;
  const showRecommended = override !== null && override !== settings.autoTier;

  return (
    <div className="machine-view" data-testid="view-machine">
      <div className="machine-main">
        <div className="eyebrow">YOUR MACHINE</div>
        <h1 className="view-heading large">
          Tuned to this machine,
          <br />
          <em>before you ask.</em>
        </h1>
        <p className="lede">Quorvallen checked your hardware and tools and chose settings that keep every terminal smooth. Nothing leaves this PC.</p>

        {failed ? (
          <div className="notice scan-error" role="alert">
            <span>The hardware scan failed: {machine.scanError}</span>
            <button type="button" className="button small" onClick={machine.rescan}>
              Try again
            </button>
          </div>
        ) : (
          <div className="machine-cards">
            <Card
              loading={loading}
              label="Processor"
              value={report ? cleanCpuName(report.cpu) : ""}
              line={report ? `${report.physicalCores ?? "?"} cores · ${report.logicalCores} threads` : ""}
            />
            <Card
              loading={loading}
              label="Memory"
              value={report ? `${nominalMemoryGb(report.totalMemoryGb)} GB` : ""}
              line={report ? `${formatGb(report.totalMemoryGb)} usable · ${formatGb(load?.availableMemoryGb ?? report.availableMemoryGb)} free` : ""}
            />
            <Card loading={loading} label="Graphics" value={graphicsName(report, probe)} line={graphicsLine(report, probe)} />
            <Card
              loading={loading}
              label="Storage"
              value={report ? storageKindLabel(report) : ""}
              line={report?.storage ? `${formatGb(report.storage.freeGb)} GB free of ${formatGb(report.storage.totalGb)}` : ""}
            />
            <Card
              loading={loading}
              label="Display"
              value={probe ? `${probe.screen.width} × ${probe.screen.height}` : ""}
              line={probe ? `${probe.refreshHz} Hz · ${Math.round(probe.screen.scale * 100)}%` : ""}
            />
            <Card
              loading={loading}
              label="Power"
              value={powerText(probe)}
              line={probe?.battery ? "Effects step down on battery" : "Full power available"}
            />
          </div>
        )}

        <div className="tier-card">
          <TierSign tier={settings.tier} />
          <div className="tier-text">
            <div className="tier-title">{loading && !failed ? "Measuring…" : `${TIER_LABELS[settings.tier]} tier`}</div>
            <div className="tier-reasons">
              {assessment ? assessment.reasons.join(" · ") : failed ? "Hardware not read" : "Reading hardware"}
              {showRecommended && ` · recommended: ${TIER_LABELS[settings.autoTier]}`}
            </div>
          </div>
          <div className="segmented" role="radiogroup" aria-label="Performance tier" onKeyDown={(e) => tierKey(e, override, machine.setOverride)}>
            {TIER_CHOICES.map((c) => (
              <button
                key={c.label}
                type="button"
                role="radio"
                aria-checked={override === c.tier}
                // One stop for the group, on the marked choice; the arrows move within it.
                tabIndex={override === c.tier ? 0 : -1}
                className={override === c.tier ? "on" : ""}
                onClick={() => machine.setOverride(c.tier)}
              >
                {c.label}
              </button>
            ))}
          </div>
        </div>

        <div>
          <div className="section-label">AGENTS</div>
          <div className="agent-grid">
            {agents.map((a) => {
              const tone = toneFor(a.id);
              return (
                <div key={a.id} className={`agent-row${a.installed ? "" : " missing"}`}>
                  <span className="monogram" style={{ background: tone.bg, color: tone.fg }}>
                    {a.monogram}
                  </span>
                  <span className="agent-name">{a.name}</span>
                  {a.installed ? (
                    <span className="agent-state ready">Ready</span>
                  ) : a.install ? (
                    <button type="button" className="button small" title={a.install} onClick={() => onInstall(a)}>
                      Install
                    </button>
                  ) : (
                    <span className="agent-state">Not found</span>
                  )}
                </div>
              );
            })}
          </div>
          <p className="tools-line">
            {failed && !report
              ? "Developer tools were not read."
              : loading && !failed
                ? "Looking for developer tools…"
                : tools.length > 0
                  ? `Also found: ${tools.map((t) => `${t.name} ${t.version}`).join(" · ")}`
                  : "No developer tools found on PATH."}
          </p>
        </div>

        <div className="machine-actions">
          <button type="button" className="button primary large" data-testid="machine-continue" onClick={onDone}>
            {firstRun ? "Continue" : "Done"}
          </button>
          <button type="button" className="button quiet" onClick={machine.rescan}>
            Scan again
          </button>
          <span className="spacer" />
          <span className="private-note">
            <LockIcon size={14} /> Scan stays on this PC
          </span>
        </div>
      </div>

      <aside className="machine-side">
        <div className="side-block">
          <div className="section-label">APPLIED FOR THIS PC</div>
          <dl className="applied">
            <dt>Terminal renderer</dt>
            <dd>{settings.renderer === "webgl" ? "GPU (WebGL)" : "CPU (DOM)"}</dd>
            <dt>Terminals at once</dt>
            <dd>Up to {settings.maxPanes}</dd>
            <dt>Scrollback per terminal</dt>
            <dd>{settings.scrollback.toLocaleString("en-US")} lines</dd>
            <dt>Visual effects</dt>
            <dd>{EFFECTS_LABELS[settings.effects]}</dd>
            <dt>Load check</dt>
            <dd>Every {settings.pollMs / 1000}s</dd>
          </dl>
          {machine.throttled && <div className="notice">CPU is busy. Effects are paused until it settles.</div>}
          {machine.lowMemory && (
            <div className="notice">Memory is almost full. Scrollback and effects are reduced to keep terminals responsive.</div>
          )}
          {onBattery && <div className="notice">On battery. Effects and polling are reduced.</div>}
        </div>

        <div className="side-block">
          <div className="live-row">
            <span className="section-label">CPU NOW</span>
            <span className="mono">{load ? `${Math.round(load.cpuPercent ?? 0)}%` : "–"}</span>
          </div>
          <CpuSparkline values={machine.cpuHistory} />
          <div className="live-row">
            <span className="section-label">MEMORY IN USE</span>
            <span className="mono">{load ? `${Math.round(memoryUse * 100)}%` : "–"}</span>
          </div>
          <MemoryMeter percent={Math.round(memoryUse * 100)} />
        </div>

        {report && (
          <div className="os-line mono">
            {report.os} · {report.arch}
            {report.host && <div>{report.host}</div>}
          </div>
        )}
      </aside>
    </div>
  );
}

/** The view on the store's live state: each load reading redraws this view alone. */
export function LiveMachineView({ store, ...rest }: Omit<Props, "machine"> & { store: MachineStore }) {
  return <MachineView machine={useMachineState(store)} {...rest} />;
}
