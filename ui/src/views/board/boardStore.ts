// The open project's task board: loaded once per project, edited by the view
// and the task runner, and saved whole 300 ms after the last change. Loading
// alone never saves, so a damaged file stays as it is until the user edits.
import type { BoardTask } from "../../host/commands";

export type { BoardTask };
export type TaskStatus = BoardTask["status"];

export type BoardDeps = {
  load: (root: string) => Promise<unknown>;
  save: (root: string, board: { tasks: BoardTask[] }) => Promise<unknown>;
  now: () => number;
  random: () => number;
};

export type BoardSnapshot = {
  root: string | null;
  tasks: BoardTask[];
  loaded: boolean;
  /** Set by the user's and the runner's edits, never by a load. */
  changed: boolean;
};

export const SAVE_DELAY_MS = 300;

/** "t", the time in base 36, then up to four random base-36 digits. */
export function newTaskId(now: number, random: number): string {
  return `t${now.toString(36)}${random.toString(36).slice(2, 6)}`;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/**
 * The tasks of a loaded board. A run cannot survive a restart: a task that was
 * running goes to Review when it has a worktree and back to To do otherwise.
 */
export function normaliseBoard(value: unknown): BoardTask[] {
  const tasks = isObject(value) && Array.isArray(value.tasks) ? value.tasks : [];
  return tasks.filter(isObject).map((raw) => {
    const task = raw as BoardTask;
    if (task.status !== "running") return task;
    return { ...task, status: task.worktree ? "review" : "todo", queued: false };
  });
}

export class BoardStore {
  private state: BoardSnapshot = { root: null, tasks: [], loaded: false, changed: false };
  private listeners = new Set<() => void>();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  // The save under way, if any: a flush waits for it too.
  private saving: Promise<unknown> = Promise.resolve();

  constructor(private deps: BoardDeps) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): BoardSnapshot => this.state;

  tasks = (): BoardTask[] => this.state.tasks;

  private set(patch: Partial<BoardSnapshot>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  /** Follows the open project; a new project starts from an empty, unloaded board. */
  configure(root: string | null): void {
    if (root === this.state.root) return;
    // A save still waiting belongs to the project being left: it goes out now.
    void this.flush();
    this.set({ root, tasks: [], loaded: false, changed: false });
    if (root === null) return;
    this.deps.load(root).then(
      (value) => {
        if (this.state.root === root) this.set({ tasks: normaliseBoard(value), loaded: true });
      },
      () => {
        if (this.state.root === root) this.set({ tasks: [], loaded: true });
      },
    );
  }

  private edit(tasks: BoardTask[]): void {
    this.set({ tasks, changed: true });
    if (!this.state.loaded || this.state.root === null) return;
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.save();
    }, SAVE_DELAY_MS);
  }

  private save(): void {
    const { root, tasks } = this.state;
    // A failed save is not reported; the next change saves the whole board again.
    if (root !== null) this.saving = this.deps.save(root, { tasks }).catch(() => {});
  }

  /** Sends a save that is still waiting; settles once the last save sent has. */
  flush = (): Promise<unknown> => {
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
      this.save();
    }
    return this.saving;
  };

  dispose(): void {
    void this.flush();
  }

  add = (title: string, notes: string, agent: string): BoardTask => {
    const now = this.deps.now();
    const task: BoardTask = {
      id: newTaskId(now, this.deps.random()),
      title: title.trim(),
      notes: notes.trim(),
      agent,
      status: "todo",
      worktree: null,
      created: now,
      updated: now,
    };
    this.edit([task, ...this.state.tasks]);
    return task;
  };

  /** Merges `fields` into the task; a field given as undefined is dropped from it. */
  update = (id: string, fields: Partial<BoardTask>): void => {
    const now = this.deps.now();
    if (!this.state.tasks.some((t) => t.id === id)) return;
    this.edit(
      this.state.tasks.map((t) => {
        if (t.id !== id) return t;
        const next: Record<string, unknown> = { ...t, ...fields, updated: now };
        for (const [k, v] of Object.entries(fields)) if (v === undefined) delete next[k];
        return next as BoardTask;
      }),
    );
  };

  remove = (id: string): void => {
    this.edit(this.state.tasks.filter((t) => t.id !== id));
  };

  removeMany = (ids: readonly string[]): void => {
    const drop = new Set(ids);
    this.edit(this.state.tasks.filter((t) => !drop.has(t.id)));
  };

  /** Puts the task, with its new status, just before `before` (at the end when absent or unknown). */
  move = (id: string, status: TaskStatus, before: string | null): void => {
    const task = this.state.tasks.find((t) => t.id === id);
    if (!task) return;
    const rest = this.state.tasks.filter((t) => t.id !== id);
    const moved = { ...task, status, updated: this.deps.now() };
    const at = before === null ? -1 : rest.findIndex((t) => t.id === before);
    if (at < 0) rest.push(moved);
    else rest.splice(at, 0, moved);
    this.edit(rest);
  };
}
