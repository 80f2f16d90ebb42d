// What the Board view shows, as pure functions of the board and the frame's
// facts: columns, the header line, card texts, the Run button and drag rules.
import type { PaneStatus } from "../terminals/paneSpecs";
import type { BoardTask, TaskStatus } from "./boardStore";

export type Column = { id: TaskStatus; heading: string; empty: string };

export const COLUMNS: readonly Column[] = [
  { id: "todo", heading: "To do", empty: "Nothing waiting." },
  { id: "running", heading: "Running", empty: "Run a task and its agent shows up here, working on its own branch." },
  { id: "review", heading: "Review", empty: "Finished work waits here for you to check and merge." },
  { id: "done", heading: "Done", empty: "Merged tasks land here." },
];

/** The tasks of a column: board order, Done newest first. */
export function columnTasks(tasks: readonly BoardTask[], status: TaskStatus): BoardTask[] {
  const list = tasks.filter((t) => t.status === status);
  return status === "done" ? list.sort((a, b) => b.updated - a.updated) : list;
}

export function headerLine(tasks: readonly BoardTask[]): string {
  if (tasks.length === 0)
    return "Write down what needs doing. Each task runs in its own agent, on its own branch, so nothing collides.";
  const n = (s: TaskStatus) => tasks.filter((t) => t.status === s).length;
  const parts: string[] = [];
  if (n("running")) parts.push(`${n("running")} running`);
  if (n("review")) parts.push(`${n("review")} ready to review`);
  if (n("todo")) parts.push(`${n("todo")} to do`);
  return parts.length ? parts.join(" · ") : "All done.";
}

/** "just now", "{} min ago", "{} h ago", else the short month and day. */
export function relativeTime(then: number, now: number, locale?: string): string {
  const s = (now - then) / 1000;
  if (s < 45) return "just now";
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return new Date(then).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export type Pill = { text: string; tone: "queued" | "waiting" | "working" | "idle" | "starting" | "stopped" };

/** The pill of a running task, from its queue flag and its pane's status. */
export function runningPill(task: BoardTask, paneStatus: PaneStatus | null): Pill {
  if (task.queued) return { text: "Queued", tone: "queued" };
  switch (paneStatus) {
    case "waiting":
      return { text: "Needs you", tone: "waiting" };
    case "working":
      return { text: "Working", tone: "working" };
    case "idle":
      return { text: "Waiting for you", tone: "idle" };
    case "starting":
      return { text: "Starting", tone: "starting" };
    default:
      return { text: "Stopped", tone: "stopped" };
  }
}

export type WorktreeFacts = {
  files: readonly unknown[];
  adds: number;
  dels: number;
  commits: number;
  fromBranch: string | null;
  merged?: boolean;
};

/** Whether removing the worktree keeps work in git: unmerged changes or commits. */
export function keepsWork(w: Pick<WorktreeFacts, "files" | "commits" | "merged">): boolean {
  return !w.merged && (w.files.length > 0 || w.commits > 0);
}

/** "{} file(s) +a −d" or "No changes" for a task in review. */
export function changeText(w: WorktreeFacts): string {
  if (w.files.length === 0) return "No changes";
  const parts = [`${w.files.length} ${w.files.length === 1 ? "file" : "files"}`];
  if (w.adds) parts.push(`+${w.adds}`);
  if (w.dels) parts.push(`−${w.dels}`);
  return parts.join(" ");
}

export function conflictText(task: BoardTask, agentName: string | null, fromBranch: string | null): string | null {
  if (!task.conflicts || task.conflicts.length === 0) return null;
  return `Both changed ${task.conflicts.join(", ")}. Continue the task and ${agentName ?? "the agent"} will be asked to merge ${fromBranch ?? "the base branch"} in first.`;
}

export type RunButton = { label: "Run" | "Queue"; disabled: boolean; tooltip: string };

/** The To do card's Run button: why it is off, or what it will do. */
export function runButton(
  gitReady: boolean,
  agent: { name: string; installed?: boolean } | null,
  agentId: string,
  capacity: number,
): RunButton {
  const label = capacity <= 0 ? "Queue" : "Run";
  if (!gitReady)
    return { label, disabled: true, tooltip: "Tasks run on their own branch, which needs git with at least one commit" };
  if (!agent?.installed) return { label, disabled: true, tooltip: `${agent?.name ?? agentId} isn't installed` };
  if (capacity <= 0) return { label, disabled: false, tooltip: "No free terminal: it will start when one closes" };
  return { label, disabled: false, tooltip: "Start it on its own branch" };
}

/** "Run all {}" over To do tasks whose agent is installed, when more than one. */
export function runAll(
  tasks: readonly BoardTask[],
  installed: ReadonlySet<string>,
  gitReady: boolean,
  capacity: number,
): { tasks: BoardTask[]; label: string; tooltip: string } | null {
  if (!gitReady) return null;
  const ready = tasks.filter((t) => t.status === "todo" && installed.has(t.agent));
  if (ready.length <= 1) return null;
  const tooltip =
    ready.length > capacity
      ? `${Math.max(0, capacity)} start now, the rest as terminals free up`
      : "Each task gets its own agent and branch";
  return { tasks: ready, label: `Run all ${ready.length}`, tooltip };
}

/** Only To do and Done cards move by dragging. */
export function canDrag(status: TaskStatus): boolean {
  return status === "todo" || status === "done";
}

/** Where a dragged card may land: To do anywhere it came from; Done and Running only from To do. */
export function canDrop(from: TaskStatus, to: TaskStatus, gitReady: boolean, agentInstalled: boolean): boolean {
  if (from === "todo") return to === "todo" || to === "done" || (to === "running" && gitReady && agentInstalled);
  if (from === "done") return to === "todo";
  return false;
}

/** The remembered agent if installed, else the first installed one. */
export function preselectedAgent(remembered: string | null, installed: readonly { id: string }[]): string | null {
  if (remembered !== null && installed.some((a) => a.id === remembered)) return remembered;
  return installed[0]?.id ?? null;
}

/** Where a card moves by Alt with an arrow key, as dragging moves it; null where it cannot. */
export function keyMove(task: BoardTask, tasks: readonly BoardTask[], key: string): { status: TaskStatus; before: string | null } | null {
  if (task.status === "done") return key === "ArrowLeft" ? { status: "todo", before: null } : null;
  if (task.status !== "todo") return null;
  const column = columnTasks(tasks, "todo");
  const at = column.findIndex((t) => t.id === task.id);
  switch (key) {
    case "ArrowUp":
      return at > 0 ? { status: "todo", before: column[at - 1].id } : null;
    case "ArrowDown":
      return at >= 0 && at < column.length - 1 ? { status: "todo", before: column[at + 2]?.id ?? null } : null;
    case "ArrowRight":
      return { status: "done", before: null };
    default:
      return null;
  }
}

/** The key hint of a card that moves by keys. */
export function moveHint(status: TaskStatus): string | undefined {
  if (status === "todo") return "Alt+↑ or Alt+↓ to reorder, Alt+→ to mark it done";
  if (status === "done") return "Alt+← to put it back in To do";
  return undefined;
}
