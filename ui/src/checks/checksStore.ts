// The page's checks of the open project: detected once per project, run one
// run at a time with at most one request waiting, and the project's
// TypeScript checks run on their own when it opens and after files change.
import type { CheckEvent, CheckResult, CheckSpec } from "../host/commands";
import type { RuntimeProblem } from "../errors/errorSink";
import { RuntimeErrors } from "../frame/runtimeErrors";

/** `stale`: files changed since the result's run began. */
export type CheckEntry = { info: CheckSpec; running: boolean; result: CheckResult | null; at: number | null; stale: boolean };

export type ChecksState = {
  checks: CheckEntry[];
  /** Some check is running. */
  running: boolean;
  /** The latest result of each check that has one, in check order. */
  results: CheckResult[];
  /** Newest first. */
  runtime: RuntimeProblem[];
  /** The type checks run on their own as files change (off on a busy machine, on battery, on the low tier). */
  autoChecks: boolean;
};

export type ChecksDeps = {
  checksDetect: (root: string) => Promise<CheckSpec[]>;
  checksRun: (root: string, ids: string[], onEvent: (event: CheckEvent) => void) => Promise<unknown>;
  /** Called with the results of each finished run (also settable later with `setReporter`). */
  onResults?: (results: CheckResult[]) => void;
  now?: () => number;
};

export const AUTO_TYPECHECK_DELAY_MS = 1500;

export class ChecksStore {
  private root: string | null = null;
  private auto = false;
  private map: { changed?: string[] } | null = null;
  private entries: CheckEntry[] = [];
  // Counts the maps with changed files; a result is stale when one came after its run began.
  private changes = 0;
  private readonly begun = new Map<string, number>();
  private state: ChecksState;
  private busy = false;
  private queued: string[] | null = null;
  private lastAutoRoot: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly errors = new RuntimeErrors();
  private readonly listeners = new Set<() => void>();
  private readonly now: () => number;
  private reporter: (results: CheckResult[]) => void;

  constructor(private readonly deps: ChecksDeps) {
    this.now = deps.now ?? Date.now;
    this.reporter = deps.onResults ?? (() => {});
    this.state = { checks: [], running: false, results: [], runtime: [], autoChecks: false };
    this.errors.subscribe(() => this.publish());
  }

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };
  getSnapshot = () => this.state;

  setReporter(fn: (results: CheckResult[]) => void): void {
    this.reporter = fn;
  }

  /** A new project: its own checks, no runtime errors, a fresh first run. */
  setRoot(root: string | null): void {
    if (root === this.root) return;
    this.root = root;
    this.cancelTimer();
    // A request made for the previous project is not this one's.
    this.queued = null;
    this.entries = [];
    this.errors.clear();
    this.publish();
    if (root === null) return;
    this.deps.checksDetect(root).then(
      (specs) => {
        if (this.root !== root) return;
        this.entries = specs.map((info) => ({ info, running: false, result: null, at: null, stale: false }));
        this.publish();
        this.firstRun();
      },
      () => {},
    );
  }

  setAutoTypecheck(on: boolean): void {
    if (on === this.auto) return;
    this.auto = on;
    this.cancelTimer();
    this.publish();
    this.firstRun();
  }

  /** Each map as it arrives: its changed files lose their runtime errors and may start a type check. */
  setMap(map: { changed?: string[] } | null): void {
    if (map === this.map) return;
    this.map = map;
    this.cancelTimer();
    const changed = map?.changed ?? [];
    if (changed.length === 0) return;
    this.changes++;
    if (this.entries.some((e) => e.result && !e.stale)) {
      this.entries = this.entries.map((e) => (e.result && !e.stale ? { ...e, stale: true } : e));
      this.publish();
    }
    this.errors.removeFiles(changed);
    const ids = this.typecheckIds();
    if (!this.auto || ids.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run(ids);
    }, AUTO_TYPECHECK_DELAY_MS);
  }

  /** Runs the checks with these ids, all when empty; during a run the latest request waits. */
  run = (ids: string[]): void => {
    const root = this.root;
    if (root === null) return;
    if (this.busy) {
      this.queued = [...ids];
      return;
    }
    this.busy = true;
    const collected: CheckResult[] = [];
    // Events of a run of a project that is no longer open touch nothing.
    const current = () => this.root === root;
    let ended = false;
    const onEvent = (event: CheckEvent) => {
      if (event.type === "started") {
        if (!current()) return;
        this.begun.set(event.id, this.changes);
        this.update(event.id, (e) => ({ ...e, running: true }));
      } else if (event.type === "finished") {
        if (!current()) return;
        collected.push(event.result);
        const at = this.now();
        const stale = this.begun.get(event.result.id) !== this.changes;
        this.update(event.result.id, (e) => ({ ...e, running: false, result: event.result, at, stale }));
      } else {
        if (ended) return;
        ended = true;
        this.busy = false;
        if (current()) this.reporter(collected);
        const next = this.queued;
        this.queued = null;
        if (next !== null) this.run(next);
      }
    };
    this.deps.checksRun(root, [...ids], onEvent).catch(() => {
      if (ended) return;
      ended = true;
      this.busy = false;
      if (this.entries.some((e) => e.running)) {
        this.entries = this.entries.map((e) => (e.running ? { ...e, running: false } : e));
        this.publish();
      }
    });
  };

  addRuntime = (problem: RuntimeProblem): boolean => this.errors.add(problem);

  /** Forgets the runtime errors of one file, or all of them. */
  clearRuntime = (file?: string | null): void => {
    if (file == null) this.errors.clear();
    else this.errors.removeFiles([file]);
  };

  stop(): void {
    this.cancelTimer();
  }

  // The type checks that can run on their own: a missing checker waits until the user asks.
  private typecheckIds(): string[] {
    return this.entries.filter((e) => e.info.kind === "typecheck" && !e.info.missing).map((e) => e.info.id);
  }

  private firstRun(): void {
    const ids = this.typecheckIds();
    if (this.root === null || !this.auto || ids.length === 0 || this.lastAutoRoot === this.root) return;
    this.lastAutoRoot = this.root;
    this.run(ids);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private update(id: string, change: (entry: CheckEntry) => CheckEntry): void {
    let touched = false;
    this.entries = this.entries.map((e) => {
      if (e.info.id !== id) return e;
      touched = true;
      return change(e);
    });
    if (touched) this.publish();
  }

  private publish(): void {
    const checks = this.entries;
    const runtime = this.errors.getSnapshot();
    const prev = this.state;
    if (prev.checks === checks && prev.runtime === runtime && prev.autoChecks === this.auto) return;
    this.state = {
      checks,
      running: checks.some((e) => e.running),
      // Kept while no result changes, so the marked map is not rebuilt for a spinner.
      results: prev.checks === checks ? prev.results : sameOr(prev.results, latestResults(checks)),
      runtime,
      autoChecks: this.auto,
    };
    for (const fn of this.listeners) fn();
  }
}

function latestResults(checks: readonly CheckEntry[]): CheckResult[] {
  const out: CheckResult[] = [];
  for (const e of checks) if (e.result) out.push(e.result);
  return out;
}

function sameOr<T>(prev: T[], next: T[]): T[] {
  return prev.length === next.length && prev.every((x, i) => x === next[i]) ? prev : next;
}
