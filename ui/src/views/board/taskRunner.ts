// Board tasks as agent runs: each run is an agent in a terminal pane inside a
// git worktree of its own, with the task brief typed in once it is ready. The
// runner follows the pane's activity to move the task to Review, queues runs
// while every terminal is in use, and merges or discards the work on request.
import type { MapLite } from "../../frame/derive";
import type { MergeResult } from "../../host/commands";
import { newPaneKey, toneFor, type AgentLike, type PaneSpec, type PaneStatus } from "../terminals/paneSpecs";
import type { BoardTask } from "./boardStore";
import { errorText } from "../../lib/format";
import { breakingFirst } from "../../checks/markMap";
import { keepsWork, type WorktreeFacts } from "./boardLogic";

export type RunnerWorktree = {
  name: string;
  path: string;
  branch: string;
  fromBranch: string | null;
  missing?: boolean;
};

export type RunnerContext = {
  root: string | null;
  maxPanes: number;
  panes: readonly PaneSpec[];
  statuses: Readonly<Record<string, PaneStatus>>;
  agents: readonly AgentLike[];
  autoReview: boolean;
};

export type RunnerDeps = {
  context: () => RunnerContext;
  tasks: () => BoardTask[];
  update: (id: string, fields: Partial<BoardTask>) => void;
  add: (title: string, notes: string, agent: string) => BoardTask;
  gitWorktrees: (root: string) => Promise<RunnerWorktree[]>;
  gitWorktreeCreate: (root: string, agent: string, label: string) => Promise<RunnerWorktree>;
  agentTrustWorktree: (root: string, path: string) => Promise<unknown>;
  gitWorktreeMerge: (root: string, name: string, message: string) => Promise<MergeResult>;
  gitWorktreeRemove: (root: string, name: string) => Promise<unknown>;
  /** Opens and focuses a pane without leaving the current view. */
  openPane: (spec: PaneSpec) => void;
  closePane: (key: string) => void;
  /** Focuses the pane, leaves a maximised one and switches to Terminals. */
  showPane: (key: string) => void;
  /** Opens the Changes view with that worktree's review selected. */
  openReview: (worktree: string) => void;
  openChanges: () => void;
  refreshGit: () => void;
  toast: (text: string, tone: "info" | "success" | "warn") => void;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
};

export type Suggestion = { title: string; reason: string; notes: string };

type RunTimer = { started: number; worked: boolean; idleSince: number | null };

export const TICK_MS = 2000;
const GONE_AFTER_MS = 3000;
const REVIEW_AFTER_START_MS = 15_000;
const REVIEW_AFTER_IDLE_MS = 6000;
const CLOSE_WAIT_MS = 600;

function sentence(text: string): string {
  const t = text.trim();
  return /[.!?]$/.test(t) ? t : `${t}.`;
}

/** What the agent is asked to do, typed in as its first message. */
export function taskBrief(task: BoardTask, worktree: RunnerWorktree): string {
  const parts = [sentence(task.title)];
  const lines = task.notes
    .split(/[\r\n]+/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  if (lines.length > 0) parts.push(sentence(lines.join("; ")));
  if (task.conflicts && task.conflicts.length > 0) {
    parts.push(
      `First merge the latest ${worktree.fromBranch ?? "base branch"} into this branch (git merge ${worktree.fromBranch ?? "main"}) and resolve the conflicts in ${task.conflicts.join(", ")}.`,
    );
  }
  parts.push(
    `You're on branch ${worktree.branch} in your own git worktree, so other agents can't collide with you; commit your work when it's done.`,
  );
  parts.push(
    "If the quorvallen tools are available, use them (overview, search, outline, read_symbol, check) instead of reading whole files or running the compiler yourself.",
  );
  return parts.join(" ");
}

/**
 * The name a file goes by in a task title: its label, or where files of the
 * map share it, the shortest end of its path that tells it from the others
 * ("a/app.jsx" and "b/app.jsx").
 */
function titleNames(map: MapLite): (id: string, label: string) => string {
  const byLabel = new Map<string, string[][]>();
  for (const node of map.nodes) {
    if (node.kind !== "file") continue;
    const list = byLabel.get(node.label) ?? [];
    list.push(node.id.split("/"));
    byLabel.set(node.label, list);
  }
  const end = (segments: readonly string[], k: number) => segments.slice(-k).join("/");
  return (id, label) => {
    const others = (byLabel.get(label) ?? []).filter((o) => o.join("/") !== id);
    if (others.length === 0) return label;
    const own = id.split("/");
    for (let k = 2; k < own.length; k++) if (!others.some((o) => end(o, k) === end(own, k))) return end(own, k);
    return id;
  };
}

/** Up to three "Fix …" tasks for broken files with problems that no open task covers. */
export function suggestTasks(map: MapLite | null, tasks: readonly BoardTask[]): Suggestion[] {
  if (!map) return [];
  const open = new Set(tasks.filter((t) => t.status !== "done").map((t) => t.title));
  const nameOf = titleNames(map);
  const out: Suggestion[] = [];
  for (const node of map.nodes) {
    if (out.length === 3) break;
    const problems = node.problems ?? [];
    if (node.kind !== "file" || node.status !== "broken" || problems.length === 0) continue;
    const title = `Fix ${nameOf(node.id, node.label)}`;
    if (open.has(title)) continue;
    // A compiler's warnings may fill the six lines: what breaks the file leads.
    const shown = breakingFirst(problems);
    const notes = shown
      .slice(0, 6)
      .map((p) => (p.line ? `${node.id}:${p.line} ${p.message}` : `${node.id} ${p.message}`))
      .join("\n");
    out.push({ title, reason: shown[0].message, notes });
  }
  return out;
}

/** Free terminals: the device's most panes less those open now. */
export function capacityOf(ctx: RunnerContext): number {
  return ctx.maxPanes - ctx.panes.length;
}

export class TaskRunner {
  private timers = new Map<string, RunTimer>();
  private starting = new Set<string>();
  private draining = false;

  constructor(private deps: RunnerDeps) {}

  private paneOf(taskId: string): PaneSpec | undefined {
    return this.deps.context().panes.find((p) => p.task === taskId);
  }

  private installedAgent(id: string): AgentLike | undefined {
    return this.deps.context().agents.find((a) => a.id === id && a.installed);
  }

  isStarting(taskId: string): boolean {
    return this.starting.has(taskId);
  }

  /** Starts each task, or queues it when no terminal is free. */
  run = async (tasks: readonly BoardTask[]): Promise<void> => {
    const ctx = this.deps.context();
    const root = ctx.root;
    if (root === null) return;
    let capacity = capacityOf(ctx);
    let worktrees: RunnerWorktree[] = [];
    if (tasks.some((t) => t.worktree)) {
      try {
        worktrees = await this.deps.gitWorktrees(root);
      } catch {
        // Every task then starts in a new worktree.
      }
    }
    let started = 0;
    let queued = 0;
    for (const task of tasks) {
      if (this.starting.has(task.id) || this.paneOf(task.id)) continue;
      const agent = this.installedAgent(task.agent);
      if (!agent) continue;
      if (capacity <= 0) {
        this.deps.update(task.id, { status: "running", queued: true });
        queued++;
        continue;
      }
      capacity--;
      this.starting.add(task.id);
      try {
        const known = task.worktree ? worktrees.find((w) => w.name === task.worktree && !w.missing) : undefined;
        const worktree = known ?? (await this.deps.gitWorktreeCreate(root, agent.name, task.title));
        if (agent.id === "claude") {
          try {
            await this.deps.agentTrustWorktree(root, worktree.path);
          } catch {
            // Trust only spares the user a question; the run goes on.
          }
        }
        const current = this.deps.tasks().find((t) => t.id === task.id) ?? task;
        const hasConflicts = (current.conflicts?.length ?? 0) > 0;
        const brief = known && !hasConflicts ? undefined : taskBrief(current, worktree);
        const spec: PaneSpec = {
          key: newPaneKey(this.deps.now()),
          title: agent.name,
          monogram: agent.monogram,
          program: agent.command,
          args: [],
          tone: toneFor(agent.id),
          cwd: worktree.path,
          worktree: worktree.name,
          task: task.id,
        };
        if (brief !== undefined) spec.initialInput = brief;
        this.deps.openPane(spec);
        this.timers.set(task.id, { started: this.deps.now(), worked: false, idleSince: null });
        this.deps.update(task.id, { status: "running", queued: false, worktree: worktree.name, conflicts: undefined });
        started++;
      } catch (error) {
        this.deps.update(task.id, { status: "todo", queued: false });
        this.deps.toast(`Couldn't start "${task.title}": ${errorText(error)}`, "warn");
      } finally {
        this.starting.delete(task.id);
      }
    }
    if (started > 0) {
      this.deps.refreshGit();
      if (started === 1 && queued === 0) this.deps.toast("Task started on its own branch", "success");
      else {
        const more = queued > 0 ? `, ${queued} queued until a terminal frees up` : "";
        this.deps.toast(`${started} ${started === 1 ? "task" : "tasks"} started${more}`, "success");
      }
    }
  };

  /** Starts queued tasks while terminals are free, in board order. */
  drainQueue = (): void => {
    if (this.draining) return;
    const capacity = capacityOf(this.deps.context());
    if (capacity <= 0) return;
    const waiting = this.deps
      .tasks()
      .filter((t) => t.queued && !this.starting.has(t.id))
      .slice(0, capacity);
    if (waiting.length === 0) return;
    this.draining = true;
    void this.run(waiting).finally(() => {
      this.draining = false;
    });
  };

  /** The activity ticker's step: moves tasks whose agents finished, or whose panes are gone. */
  tick = (): void => {
    const now = this.deps.now();
    const ctx = this.deps.context();
    for (const task of this.deps.tasks()) {
      if (task.queued || this.starting.has(task.id)) continue;
      const pane = ctx.panes.find((p) => p.task === task.id);
      let timer = this.timers.get(task.id);
      if (!pane) {
        if (task.status === "running" && (!timer || now - timer.started > GONE_AFTER_MS)) {
          this.deps.update(task.id, { status: task.worktree ? "review" : "todo" });
        }
        continue;
      }
      if (!timer) {
        timer = { started: now, worked: false, idleSince: null };
        this.timers.set(task.id, timer);
      }
      const status = ctx.statuses[pane.key] ?? "starting";
      if (status === "working") {
        timer.worked = true;
        timer.idleSince = null;
        if (task.status === "review") this.deps.update(task.id, { status: "running" });
      } else if (status === "idle" || status === "exited") {
        if (timer.idleSince === null) timer.idleSince = now;
        if (
          ctx.autoReview &&
          task.status === "running" &&
          timer.worked &&
          now - timer.started > REVIEW_AFTER_START_MS &&
          now - timer.idleSince > REVIEW_AFTER_IDLE_MS
        ) {
          this.deps.update(task.id, { status: "review" });
          this.deps.refreshGit();
        }
      }
    }
  };

  /** A reopened pane carries its task again, with a fresh timer. */
  relink(taskId: string): void {
    this.timers.set(taskId, { started: this.deps.now(), worked: false, idleSince: null });
  }

  /** True when the board holds that task open in that worktree, for Reopen. */
  canRelink = (taskId: string, worktree: string | undefined): boolean => {
    const task = this.deps.tasks().find((t) => t.id === taskId);
    if (!task || task.status === "done" || task.worktree !== (worktree ?? null)) return false;
    this.relink(taskId);
    return true;
  };

  stop = (task: BoardTask): void => {
    const pane = this.paneOf(task.id);
    if (pane) {
      this.deps.closePane(pane.key);
      return;
    }
    this.deps.update(task.id, { status: task.worktree ? "review" : "todo", queued: false });
  };

  showTerminal = (task: BoardTask): void => {
    const pane = this.paneOf(task.id);
    if (pane) this.deps.showPane(pane.key);
  };

  review = (task: BoardTask): void => {
    if (task.worktree) this.deps.openReview(task.worktree);
  };

  private async closeAndRemove(task: BoardTask): Promise<void> {
    const pane = this.paneOf(task.id);
    if (pane) {
      this.deps.closePane(pane.key);
      await this.deps.sleep(CLOSE_WAIT_MS);
    }
    const root = this.deps.context().root;
    if (root !== null && task.worktree) await this.deps.gitWorktreeRemove(root, task.worktree);
  }

  merge = async (task: BoardTask): Promise<void> => {
    const root = this.deps.context().root;
    if (root === null || !task.worktree) return;
    try {
      const result = await this.deps.gitWorktreeMerge(root, task.worktree, task.title);
      if (!result.merged) {
        this.deps.update(task.id, { conflicts: result.conflicts });
        this.deps.toast("Both sides changed the same files. Nothing was merged.", "warn");
      } else {
        await this.closeAndRemove(task);
        this.deps.update(task.id, { status: "done", worktree: null, conflicts: undefined });
        this.deps.toast(`Merged “${task.title}”`, "success");
      }
    } catch (error) {
      const text = errorText(error);
      if (text.includes("NO_IDENTITY")) {
        this.deps.toast("Git needs your name and email before it can merge", "warn");
        this.deps.openChanges();
      } else this.deps.toast(text, "warn");
    }
    this.deps.refreshGit();
  };

  /** `facts`: the worktree as last seen; without them the work is taken to be kept. */
  discard = async (task: BoardTask, facts?: Pick<WorktreeFacts, "files" | "commits" | "merged">): Promise<void> => {
    const name = task.worktree;
    try {
      await this.closeAndRemove(task);
      this.deps.update(task.id, { status: "todo", worktree: null, conflicts: undefined, queued: false });
      // Removal keeps unmerged work under a ref named by the worktree and the time.
      const kept = name !== null && (!facts || keepsWork(facts));
      this.deps.toast(
        kept ? `Work discarded. It stays recoverable in git under refs/quorvallen/discarded/${name}-…` : "Work discarded.",
        "success",
      );
    } catch (error) {
      this.deps.toast(errorText(error), "warn");
    }
    this.deps.refreshGit();
  };

  /** A task from another view, for the first installed agent. */
  addTask = (title: string, notes: string): BoardTask => {
    const agent = this.deps.context().agents.find((a) => a.installed)?.id ?? "claude";
    const task = this.deps.add(title, notes, agent);
    this.deps.toast("Added to the Board", "success");
    return task;
  };
}
