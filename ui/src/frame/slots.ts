// The page-side subscriptions that App holds for other parts of the page.
// Each hook is App's one place for its subsystem; the logic lives in the
// stores they wrap.
import { useCallback, useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import {
  checksDetect,
  checksRun,
  gitCheckpoints,
  gitStatus,
  gitWorktrees,
  mapClose,
  mapOpen,
  mcpConnect,
  mcpStatus,
  usageSummary,
  type CheckResult,
  type GitStatus,
  type ProjectMap,
  type Worktree,
} from "../host/commands";
import { ChecksStore, type ChecksState } from "../checks/checksStore";
import { markMap, type MarkedMap } from "../checks/markMap";
import type { UsageSummary } from "../views/savings/savingsModel";
import { UsagePoller, type UsageState } from "../views/savings/usagePoller";
import { GitStatePoller, type GitState } from "./gitState";
import { ProjectMapStore, type ProjectMapState } from "./projectMap";
import type { RuntimeProblem } from "../errors/errorSink";

export type GitSlot = GitState<Worktree> & {
  refresh: (full?: boolean) => void;
  /** Holds the status an action on the root answered with. */
  answer: (root: string, status: GitStatus) => void;
};

/** git status, worktrees and checkpoints of the project, polled every `pollMs` (more while `active`). */
export function useGitStatus(root: string | null, pollMs: number, active: boolean): GitSlot {
  const poller = useMemo(
    () =>
      new GitStatePoller<Worktree>({
        gitStatus,
        gitWorktrees: (r) => gitWorktrees(r),
        gitCheckpoints,
        hidden: () => document.visibilityState === "hidden",
      }),
    [],
  );
  useEffect(() => poller.configure(root, pollMs, active), [poller, root, pollMs, active]);
  useEffect(() => {
    const onFocus = () => poller.focused();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      poller.stop();
    };
  }, [poller]);
  const state = useSyncExternalStore(poller.subscribe, poller.getSnapshot);
  return useMemo(() => ({ ...state, refresh: poller.refresh, answer: poller.answer }), [state, poller]);
}

export type MapSlot = ProjectMapState;

/** The project map, opened for the root with at most `maxFiles` files and followed live. */
export function useProjectMap(root: string | null, maxFiles: number): MapSlot {
  const store = useMemo(() => new ProjectMapStore({ mapOpen, mapClose }), []);
  useEffect(() => store.configure(root, maxFiles), [store, root, maxFiles]);
  useEffect(() => () => store.stop(), [store]);
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

export type ChecksSlot = ChecksState & {
  /** The map with the check results and runtime errors laid over it; a new function when they change. */
  merge: (map: ProjectMap | null) => MarkedMap | null;
  run: (ids: string[]) => void;
  /** Records a runtime error that a terminal pane or the preview tied to a file. */
  addRuntime: (problem: RuntimeProblem) => boolean;
  clearRuntime: (file?: string | null) => void;
};

/**
 * Type checks and tests of the project, and the runtime errors reported for it.
 * `map` is the map as received; `onResults` receives the results of every finished run.
 */
export function useChecks(
  root: string | null,
  map: ProjectMap | null,
  autoTypecheck: boolean,
  onResults: (results: CheckResult[]) => void,
): ChecksSlot {
  const store = useMemo(() => new ChecksStore({ checksDetect, checksRun }), []);
  useLayoutEffect(() => store.setReporter(onResults), [store, onResults]);
  // The project first, so that a first type check waits for its own checks.
  useEffect(() => store.setRoot(root), [store, root]);
  useEffect(() => store.setAutoTypecheck(autoTypecheck), [store, autoTypecheck]);
  useEffect(() => store.setMap(map), [store, map]);
  useEffect(() => () => store.stop(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const { results, runtime } = state;
  const merge = useCallback(
    // markMap takes the errors oldest first.
    (graph: ProjectMap | null) => (graph ? markMap(graph, results, [...runtime].reverse()) : null),
    [results, runtime],
  );
  return useMemo(
    () => ({ ...state, merge, run: store.run, addRuntime: store.addRuntime, clearRuntime: store.clearRuntime }),
    [state, merge, store],
  );
}

export type UsageSlot = UsageState & {
  /** Connects (true) or disconnects an agent tool; rejects with the failure's message. */
  connect: (agent: string, connect: boolean) => Promise<void>;
};

/** The agents' usage summary, polled every max(`pollMs`, 3 s), and the agent tools' registrations. */
export function useUsage(pollMs: number): UsageSlot {
  const poller = useMemo(
    () =>
      new UsagePoller({
        usageSummary: () => usageSummary<UsageSummary>(),
        mcpStatus: () => mcpStatus(),
        mcpConnect,
        hidden: () => document.visibilityState === "hidden",
      }),
    [],
  );
  useEffect(() => poller.start(pollMs), [poller, pollMs]);
  useEffect(() => () => poller.stop(), [poller]);
  const state = useSyncExternalStore(poller.subscribe, poller.getSnapshot);
  return useMemo(() => ({ ...state, connect: poller.connect }), [state, poller]);
}
