// The page's git state for the open project: git_status polled at the tier's
// period (every period while the Changes or Board view is current, every
// third otherwise), never two at once, with the worktree and checkpoint lists
// on full refreshes (every third tick while active, on focus while active,
// and when asked after an action). An action that answers with the status
// after it gives that status directly.
import { dequal } from "dequal";
import type { CheckpointInfo, GitStatus } from "../host/commands";
import { errorText } from "../lib/format";

export type GitStateDeps<W> = {
  gitStatus: (root: string) => Promise<GitStatus>;
  gitWorktrees: (root: string) => Promise<W[]>;
  gitCheckpoints: (root: string) => Promise<CheckpointInfo[]>;
  hidden: () => boolean;
};

export type GitState<W> = {
  status: GitStatus | null;
  /** Why git could not read the repository, while no status is known (git refuses one another user owns). */
  statusError: string | null;
  worktrees: W[];
  checkpoints: CheckpointInfo[];
  changeCount: number;
};

/** Distinct paths among staged, unstaged and conflicted entries of a repository. */
export function changeCount(status: GitStatus | null): number {
  if (!status?.repo) return 0;
  const paths = new Set<string>();
  for (const list of [status.staged, status.unstaged, status.conflicts]) for (const f of list) paths.add(f.path);
  return paths.size;
}

export class GitStatePoller<W> {
  private state: GitState<W> = { status: null, statusError: null, worktrees: [], checkpoints: [], changeCount: 0 };
  private listeners = new Set<() => void>();
  private root: string | null = null;
  private active = false;
  private pollMs = 0;
  private ticks = 0;
  private inFlight = false;
  // A refresh was asked for while a status was on its way.
  private again = false;
  // The worktree and checkpoint lists on their way.
  private listsInFlight = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private generation = 0;
  // Counts the statuses actions answered with; a poll that started before
  // the newest of them may hold what was before the action.
  private answers = 0;

  constructor(private deps: GitStateDeps<W>) {}

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getSnapshot = () => this.state;

  /** A poll that brings what is already known changes nothing, so nothing redraws. */
  private set(patch: Partial<GitState<W>>) {
    const changed = (Object.keys(patch) as (keyof GitState<W>)[]).some((k) => !dequal(patch[k], this.state[k]));
    if (!changed) return;
    this.state = { ...this.state, ...patch };
    if (patch.status !== undefined) this.state.changeCount = changeCount(this.state.status);
    for (const fn of this.listeners) fn();
  }

  /**
   * Follows a root with a poll period. A new root clears the state; any change
   * (root, period or active flag) refreshes at once, full while active, and
   * restarts the ticks: every period while active, every third period otherwise.
   */
  configure(root: string | null, pollMs: number, active: boolean): void {
    if (root === this.root && pollMs === this.pollMs && active === this.active && (root === null || this.timer !== null)) return;
    this.stop();
    this.active = active;
    this.pollMs = pollMs;
    this.ticks = 0;
    if (root !== this.root) {
      this.root = root;
      this.generation++;
      this.inFlight = false;
      this.again = false;
      this.listsInFlight = 0;
      this.set({ status: null, statusError: null, worktrees: [], checkpoints: [] });
    }
    if (root === null) return;
    this.timer = setInterval(() => this.tick(), active ? pollMs : pollMs * 3);
    // What is already on its way is as fresh as this would be.
    this.poll(active, false);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  private tick(): void {
    if (this.deps.hidden()) return;
    this.ticks++;
    this.poll(this.active && this.ticks % 3 === 0, false);
  }

  /** Window focus: a status, and the lists while active. */
  focused(): void {
    if (this.root !== null) this.refresh(this.active);
  }

  /**
   * A status now, and the lists with `full`. Asked for after an action, a
   * status that is already on its way may have started before the action
   * changed anything: another one follows as soon as it lands.
   */
  refresh = (full = false): void => this.poll(full, true);

  /**
   * The status an action on `root` answered with, read after it: held at
   * once, and a status already on its way is dropped when it lands.
   */
  answer = (root: string, status: GitStatus): void => {
    if (root !== this.root) return;
    this.answers++;
    this.set({ status, statusError: null });
  };

  private poll(full: boolean, asked: boolean): void {
    const root = this.root;
    if (root === null) return;
    const gen = this.generation;
    const current = () => gen === this.generation;
    if (this.inFlight) {
      if (asked) this.again = true;
    } else {
      this.inFlight = true;
      this.again = false;
      const answers = this.answers;
      const landed = () => {
        this.inFlight = false;
        if (this.again) this.poll(false, false);
      };
      this.deps.gitStatus(root).then(
        (status) => {
          if (!current()) return;
          if (answers === this.answers) this.set({ status, statusError: null });
          landed();
        },
        (error: unknown) => {
          if (!current()) return;
          // A failed status keeps the previous one; with none yet, its reason shows.
          if (this.state.status === null) this.set({ statusError: errorText(error) });
          landed();
        },
      );
    }
    // Lists already on their way serve a poll; a refresh asked after an
    // action reads them again, as they may have left before it.
    if (full && (asked || this.listsInFlight === 0)) {
      this.listsInFlight += 2;
      const landed = () => {
        if (current()) this.listsInFlight--;
      };
      this.deps.gitWorktrees(root).then(
        (worktrees) => current() && this.set({ worktrees }),
        () => current() && this.set({ worktrees: [] }),
      ).finally(landed);
      this.deps.gitCheckpoints(root).then(
        (checkpoints) => current() && this.set({ checkpoints }),
        () => current() && this.set({ checkpoints: [] }),
      ).finally(landed);
    }
  }
}
