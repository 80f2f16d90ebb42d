import type { ReactNode } from "react";
import { shortNumber } from "../../lib/format";
import { AgentPicker } from "./AgentPicker";
import { gridLayout, type PaneStatus } from "./paneSpecs";
import { sessionSummary } from "./session";
import { TerminalPane } from "./TerminalPane";
import type { TerminalsHandle } from "./useTerminals";
import "./terminals.css";

export type TerminalsViewProps = {
  terminals: TerminalsHandle;
  root: string | null;
  projectName: string | null;
  defaultFolder: string | null;
  shell: string;
  limit: number;
  canIsolate: boolean;
  renderer: string;
  scrollback: number;
  fontSize: number;
  darkTerminals: boolean;
  usage: { total: { base: number; out: number } } | null;
  onOpenFolder: () => void;
  onOpenSavings: () => void;
  /** The side map, drawn while the map-panel flag is on or no pane is open. */
  mapPanel?: ReactNode;
};

function statusLine(status: PaneStatus | undefined, worktree: string | undefined) {
  if (status === "waiting") return <span className="needs-answer">Needs your answer</span>;
  if (worktree) return <span className="mono">{worktree}</span>;
  if (status === "working") return "Working";
  if (status === "exited") return "Stopped";
  if (status === "idle") return "Idle";
  return "Starting";
}

function Keys({ keys, label }: { keys: string[]; label: string }) {
  return (
    <span className="hint-keys">
      {keys.map((k) => (
        <kbd key={k}>{k}</kbd>
      ))}
      {label}
    </span>
  );
}

/** Agents and shells side by side, each pane bound to its own terminal session. */
export function TerminalsView(p: TerminalsViewProps) {
  const { model, snapshot, offer } = p.terminals;
  const { panes, statuses, focused, maximized, agents } = snapshot;
  const full = panes.length >= p.limit;
  const waiting = Object.values(statuses).filter((s) => s === "waiting").length;
  const saved = p.usage && p.usage.total.base > 0 ? Math.max(0, p.usage.total.base - p.usage.total.out) : null;
  const visible = maximized ? panes.filter((x) => x.key === maximized) : panes;
  const grid = gridLayout(visible.length);

  const picker = (look: "primary" | "dashed") => (
    <AgentPicker
      agents={agents}
      shell={p.shell}
      label="Start an agent"
      primary={look === "primary"}
      dashed={look === "dashed"}
      capacity={p.limit - panes.length}
      canIsolate={p.canIsolate}
      ownBranch={snapshot.isolate}
      onPickAgent={(agent, count) => void model.startAgents(agent, snapshot.isolate, count)}
      onPickShell={() => {
        if (!model.isFull()) model.openShell();
      }}
      onInstall={p.terminals.install}
      onOpen={() => void model.refreshAgents()}
      onOwnBranchChange={model.setIsolate}
    />
  );

  return (
    <div className="terminals-view" data-testid="view-terminals">
      <aside className="agents-column">
        <div className="eyebrow">AGENTS</div>
        {panes.length === 0 && <p className="muted small">None running yet.</p>}
        <ul className="agent-rows">
          {panes.map((pane) => {
            const status = statuses[pane.key];
            return (
              <li
                key={pane.key}
                className={`agent-row${pane.key === focused ? " focused" : ""}`}
                title="Double-click to maximize"
                onClick={() => {
                  model.focus(pane.key);
                  if (maximized && maximized !== pane.key) model.toggleMaximize(pane.key);
                }}
                onDoubleClick={() => model.toggleMaximize(pane.key)}
                data-testid="agent-row"
              >
                <span className={`pane-dot ${status ?? "starting"}`} />
                <span className="agent-row-text">
                  <span className="agent-row-title ellipsis">{pane.title}</span>
                  <span className="agent-row-status">{statusLine(status, pane.worktree)}</span>
                </span>
              </li>
            );
          })}
        </ul>
        {panes.length > 0 && !full && picker("dashed")}
        {full && <p className="limit-note">That's the limit for this PC. Close one to start another.</p>}
        <div className="spacer" />
        {saved !== null && (
          <button type="button" className="saved-button" title="Open token savings" onClick={p.onOpenSavings}>
            <strong>{shortNumber(saved)}</strong> tokens saved
          </button>
        )}
      </aside>
      <section className="terminals-main">
        {panes.length === 0 ? (
          <div className="terminals-empty">
            <h1 className="view-heading">
              Your agents, <em>side by side.</em>
            </h1>
            <p className="lede">
              {p.projectName ? (
                <>
                  Terminals open in <span className="mono">{p.projectName}</span>. Start Claude Code, Codex, Gemini or
                  any shell.
                </>
              ) : (
                "Open a project folder, then start Claude Code, Codex, Gemini or any shell in it."
              )}
            </p>
            <div className="terminals-actions">
              {picker("primary")}
              <button type="button" className="button" onClick={p.onOpenFolder}>
                {p.root ? "Change folder" : "Open folder"}
              </button>
            </div>
            {offer.length > 0 && snapshot.agentsLoaded && (
              <div className="reopen-offer" data-testid="reopen-offer">
                <div>
                  <div className="reopen-title">Pick up where you left off</div>
                  <div className="muted">{sessionSummary(offer, agents)}</div>
                </div>
                <button type="button" className="button primary small" onClick={p.terminals.reopen}>
                  Reopen
                </button>
                <button type="button" className="button quiet small" title="Dismiss" onClick={p.terminals.dismiss}>
                  Dismiss
                </button>
              </div>
            )}
            <div className="terminals-hints">
              <Keys keys={["Ctrl", "Shift", "T"]} label=" new terminal" />
              <Keys keys={["Ctrl", "Shift", "W"]} label=" close" />
              <Keys keys={["Ctrl", "Shift", "↵"]} label=" maximize" />
            </div>
          </div>
        ) : (
          <>
            <div className="terminals-bar">
              <span className="terminals-title">Terminals</span>
              <span className="muted" title="Terminals open, out of what this PC's tier allows">
                {panes.length} of {p.limit}
              </span>
              {waiting > 0 && (
                <span className="badge badge-risk">
                  {waiting} {waiting === 1 ? "needs" : "need"} you
                </span>
              )}
              <span className="bar-spacer" />
              <button type="button" className="link-button" aria-pressed={snapshot.mapPanel} onClick={model.toggleMapPanel}>
                {snapshot.mapPanel ? "Hide map" : "Show map"}
              </button>
            </div>
            <div
              className="pane-grid"
              style={{
                gridTemplateColumns: `repeat(${grid.columns}, minmax(0, 1fr))`,
                gridTemplateRows: `repeat(${grid.rows}, minmax(0, 1fr))`,
              }}
            >
              {panes.map((pane) => {
                const shown = !maximized || pane.key === maximized;
                const last = shown && !maximized && pane.key === panes[panes.length - 1].key;
                return (
                  <div
                    key={pane.key}
                    className="pane-cell"
                    hidden={!shown}
                    style={last && grid.lastSpan > 1 ? { gridColumn: `span ${grid.lastSpan}` } : undefined}
                  >
                    <TerminalPane
                      spec={pane}
                      folder={pane.cwd ?? p.defaultFolder}
                      renderer={p.renderer}
                      scrollback={p.scrollback}
                      fontSize={p.fontSize}
                      darkTerminals={p.darkTerminals}
                      focused={pane.key === focused}
                      maximized={pane.key === maximized}
                      onFocus={() => model.focus(pane.key)}
                      onClose={() => model.closePane(pane.key)}
                      onToggleMaximize={() => model.toggleMaximize(pane.key)}
                      onStatus={(s) => model.setStatus(pane.key, s)}
                    />
                  </div>
                );
              })}
            </div>
          </>
        )}
      </section>
      {(snapshot.mapPanel || panes.length === 0) && p.mapPanel}
    </div>
  );
}
