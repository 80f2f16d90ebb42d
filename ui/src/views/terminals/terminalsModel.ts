// The Terminals view's state: the ordered panes with their statuses, focus
// and maximise, the agent list, the own-branch and map-panel flags, and the
// operations that open, close and start panes. App creates one model; the
// view and other views read it through a thin hook.
import { STORAGE_KEYS } from "../../lib/storage";
import {
  agentPane,
  agentTitles,
  devServerPane,
  shellPane,
  worktreeAgentPane,
  type AgentLike,
  type PaneSpec,
  type PaneStatus,
  type WorktreeLike,
} from "./paneSpecs";

export type Toast = (text: string, tone: "info" | "success" | "warn") => void;

/** What the model needs from the rest of the page, injected for tests. */
export type TerminalsDeps = {
  detectAgents: () => Promise<AgentLike[]>;
  gitWorktreeCreate: (root: string, agent: string, label?: string | null) => Promise<WorktreeLike>;
  agentTrustWorktree: (root: string, path: string) => Promise<boolean>;
  gitCheckpoint: (root: string, label: string) => Promise<string>;
  toast: Toast;
  /** Refresh the Changes view's git state with its worktree and checkpoint lists. */
  refreshGit: () => void;
  /** Switch the frame to the Terminals view. */
  showTerminals: () => void;
  /** Hands text to a running pane; true when the pane took it. */
  typeIntoPane: (key: string, text: string) => boolean;
  storage: { get: (key: string) => string | null; set: (key: string, value: string) => void };
};

/** The frame's facts the model reads at the moment of an operation. */
export type TerminalsContext = {
  root: string | null;
  limit: number;
  /** The project is a git repository with a commit. */
  canIsolate: boolean;
  isRepo: boolean;
  hasHead: boolean;
  checkpoints: boolean;
  shell: string;
};

export type TerminalsSnapshot = {
  agents: AgentLike[];
  agentsLoaded: boolean;
  panes: PaneSpec[];
  statuses: Record<string, PaneStatus>;
  focused: string | null;
  maximized: string | null;
  isolate: boolean;
  mapPanel: boolean;
};

const ISOLATE_KEY = STORAGE_KEYS.isolate;
const MAP_PANEL_KEY = STORAGE_KEYS.mapPanel;

export class TerminalsModel {
  private state: TerminalsSnapshot;
  private listeners = new Set<() => void>();

  constructor(
    private deps: TerminalsDeps,
    private context: () => TerminalsContext,
  ) {
    this.state = {
      agents: [],
      agentsLoaded: false,
      panes: [],
      statuses: {},
      focused: null,
      maximized: null,
      isolate: deps.storage.get(ISOLATE_KEY) === "1",
      mapPanel: deps.storage.get(MAP_PANEL_KEY) !== "0",
    };
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): TerminalsSnapshot => this.state;

  private update(patch: Partial<TerminalsSnapshot>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  isFull(): boolean {
    return this.state.panes.length >= this.context().limit;
  }

  count(status: PaneStatus): number {
    return Object.values(this.state.statuses).filter((s) => s === status).length;
  }

  openPane = (spec: PaneSpec, show = true): void => {
    this.update({ panes: [...this.state.panes, spec], focused: spec.key, maximized: null });
    if (show) this.deps.showTerminals();
  };

  closePane = (key: string): void => {
    const index = this.state.panes.findIndex((p) => p.key === key);
    if (index < 0) return;
    const panes = this.state.panes.filter((p) => p.key !== key);
    let focused = this.state.focused;
    if (focused === key) focused = panes.length ? panes[Math.max(0, index - 1)].key : null;
    const statuses = { ...this.state.statuses };
    delete statuses[key];
    this.update({
      panes,
      focused,
      statuses,
      maximized: this.state.maximized === key ? null : this.state.maximized,
    });
  };

  focus = (key: string): void => this.update({ focused: key });

  /**
   * The pane keys: focuses the pane `step` places after (or before) the
   * focused one, going round, or the `number`th pane (from 1); a maximised
   * pane gives way to it maximised. Shows the Terminals view.
   */
  moveFocus = (to: { step: 1 | -1 } | { number: number }): void => {
    const { panes, focused, maximized } = this.state;
    if (panes.length === 0) return;
    let index: number;
    if ("number" in to) index = to.number - 1;
    else {
      const at = panes.findIndex((p) => p.key === focused);
      index = at < 0 ? (to.step > 0 ? 0 : panes.length - 1) : (at + to.step + panes.length) % panes.length;
    }
    const pane = panes[index];
    if (!pane) return;
    this.update({ focused: pane.key, maximized: maximized === null ? null : pane.key });
    this.deps.showTerminals();
  };

  /** Focuses the pane, leaves a maximised one and switches to the Terminals view. */
  show = (key: string): void => {
    if (!this.state.panes.some((p) => p.key === key)) return;
    this.update({ focused: key, maximized: null });
    this.deps.showTerminals();
  };

  toggleMaximize = (key: string): void =>
    this.update({ maximized: this.state.maximized === key ? null : key });

  setStatus = (key: string, status: PaneStatus): void => {
    if (!this.state.panes.some((p) => p.key === key)) return;
    if (this.state.statuses[key] === status) return;
    this.update({ statuses: { ...this.state.statuses, [key]: status } });
    if (status === "exited") void this.refreshAgents();
  };

  setIsolate = (on: boolean): void => {
    this.deps.storage.set(ISOLATE_KEY, on ? "1" : "0");
    this.update({ isolate: on });
  };

  toggleMapPanel = (): void => {
    const on = !this.state.mapPanel;
    this.deps.storage.set(MAP_PANEL_KEY, on ? "1" : "0");
    this.update({ mapPanel: on });
  };

  refreshAgents = async (): Promise<void> => {
    try {
      const agents = await this.deps.detectAgents();
      this.update({ agents, agentsLoaded: true });
    } catch {
      // The list stays as it was.
    }
  };

  openShell = (): void => {
    this.openPane(shellPane(this.context().shell));
  };

  /** Runs the project's dev server in a pane of its own; the view that asked stays shown, whatever the pane limit. */
  startDevServer = (command: string): void => {
    this.openPane(devServerPane(this.context().shell, command), false);
  };

  /** Opens agents: on their own branches, or in the shared folder behind a checkpoint. */
  startAgents = async (agent: AgentLike, ownBranch = this.state.isolate, count = 1): Promise<void> => {
    const ctx = this.context();
    const n = Math.max(0, Math.min(count, ctx.limit - this.state.panes.length));
    if (n === 0) return;
    if (ownBranch && ctx.root && ctx.canIsolate) {
      let opened = 0;
      for (let i = 0; i < n; i++) {
        let worktree: WorktreeLike;
        try {
          worktree = await this.deps.gitWorktreeCreate(ctx.root, agent.name, null);
        } catch (e) {
          this.deps.toast(`Could not create a worktree: ${String(e)}`, "warn");
          break;
        }
        if (agent.id === "claude") {
          try {
            await this.deps.agentTrustWorktree(ctx.root, worktree.path);
          } catch {
            // Trust is a convenience; the pane opens either way.
          }
        }
        this.openPane(worktreeAgentPane(agent, worktree));
        opened++;
      }
      if (opened === 1)
        this.deps.toast(`${agent.name} is on its own branch. Review and merge it in Source control.`, "success");
      else if (opened > 1)
        this.deps.toast(`${opened} ${agent.name} agents started, each on its own branch.`, "success");
      this.deps.refreshGit();
      return;
    }
    if (ctx.root && ctx.isRepo && ctx.checkpoints) {
      const label = n === 1 ? `Before ${agent.name}` : `Before ${n} ${agent.name} agents`;
      this.deps.gitCheckpoint(ctx.root, label).then(
        () => this.deps.refreshGit(),
        () => {},
      );
    }
    const existing = this.state.panes.filter((p) => p.program === agent.command).length;
    const titles = agentTitles(agent.name, existing, n);
    for (const title of titles) this.openPane({ ...agentPane(agent), title });
    if (n > 1 && ctx.hasHead)
      this.deps.toast(
        `${n} agents share one folder and may overwrite each other. Turn on Own branch to keep them apart.`,
        "warn",
      );
  };

  /**
   * A terminal in an agent's worktree: that agent when it is installed under
   * the worktree's agent name, else the user's shell in the worktree's folder.
   */
  openWorktree = (worktree: WorktreeLike & { agent: string }): void => {
    const agent = this.state.agents.find((a) => a.installed !== false && a.name === worktree.agent);
    if (agent) this.openPane(worktreeAgentPane(agent, worktree));
    else this.openPane({ ...shellPane(this.context().shell), cwd: worktree.path, worktree: worktree.name });
  };

  installAgent = (agent: AgentLike, installPaneFor: (agent: AgentLike, shell: string) => PaneSpec): void => {
    this.deps.storage.set(STORAGE_KEYS.onboarded, "1");
    this.openPane(installPaneFor(agent, this.context().shell));
  };

  /** The agent pane that receives text from other views, or null. */
  sendTarget(): PaneSpec | null {
    const commands = new Set(this.state.agents.map((a) => a.command));
    const live = this.state.panes.filter((p) => {
      const s = this.state.statuses[p.key];
      return !p.server && commands.has(p.program) && (s === "working" || s === "idle" || s === "waiting");
    });
    if (!live.length) return null;
    return live.find((p) => p.key === this.state.focused) ?? live[live.length - 1];
  }

  sendToAgent = (text: string): boolean => {
    const target = this.sendTarget();
    if (!target || !this.deps.typeIntoPane(target.key, text)) return false;
    this.focus(target.key);
    this.deps.showTerminals();
    this.deps.toast(`Typed into ${target.title}. Press Enter to send.`, "success");
    return true;
  };

  sendToPane = (key: string, text: string): boolean => {
    if (!this.deps.typeIntoPane(key, text)) return false;
    this.focus(key);
    this.deps.showTerminals();
    this.deps.toast("Typed into the agent's terminal. Press Enter to send.", "success");
    return true;
  };

  /** Ctrl+Shift+T / W / Enter. */
  shortcut = (key: "T" | "W" | "Enter"): void => {
    const { focused, maximized } = this.state;
    if (key === "T") {
      if (!this.isFull()) this.openShell();
    } else if (key === "W") {
      if (focused) this.closePane(focused);
    } else if (maximized) {
      this.update({ maximized: null });
    } else if (focused) {
      this.update({ maximized: focused });
    }
  };

  /** worktree name -> pane key and status, for the Changes view. */
  worktreePanes(): Record<string, { key: string; status: PaneStatus }> {
    const out: Record<string, { key: string; status: PaneStatus }> = {};
    for (const p of this.state.panes)
      if (p.worktree) out[p.worktree] = { key: p.key, status: this.state.statuses[p.key] ?? "starting" };
    return out;
  }

  devServerRunning(): boolean {
    return this.state.panes.some((p) => {
      const s = this.state.statuses[p.key];
      return p.server && (s === "working" || s === "idle" || s === "waiting");
    });
  }
}
