// The page-side subscriptions and the terminals workspace that App holds for
// other parts of the page. Each hook is App's one place for its subsystem;
// until that subsystem's page code lands, its hook gives the empty state
// (no data, nothing running) and the frame shows that view as not yet here.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { gitCheckpoints, gitStatus, gitWorktrees, mapClose, mapOpen, type Worktree } from "../host/commands";
import { GitStatePoller, type GitState } from "./gitState";
import { ProjectMapStore, type ProjectMapState } from "./projectMap";
import { RuntimeErrors } from "./runtimeErrors";
import type { RuntimeProblem } from "../errors/errorSink";
import type { MapLite } from "./derive";
import type { CheckResultLite } from "./effects";

export type GitSlot = GitState<Worktree> & {
  refresh: (full?: boolean) => void;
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
  useEffect(() => poller.repoll(pollMs), [poller, pollMs]);
  useEffect(() => {
    const onFocus = () => poller.focused();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      poller.stop();
    };
  }, [poller]);
  const state = useSyncExternalStore(poller.subscribe, poller.getSnapshot);
  return useMemo(() => ({ ...state, refresh: poller.refresh }), [state, poller]);
}

export type MapSlot = ProjectMapState;

/** The project map, opened for the root with at most `maxFiles` files and followed live. */
export function useProjectMap(root: string | null, maxFiles: number): MapSlot {
  const store = useMemo(() => new ProjectMapStore({ mapOpen, mapClose }), []);
  useEffect(() => store.configure(root, maxFiles), [store, root, maxFiles]);
  useEffect(() => () => store.stop(), [store]);
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

export type ChecksSlot = {
  merge: <M extends MapLite>(map: M | null) => M | null;
  /** The newest runtime errors, one per file and line. */
  runtime: RuntimeProblem[];
  /** Records a runtime error that a terminal pane or the preview tied to a file. */
  addRuntime: (problem: RuntimeProblem) => void;
};

/**
 * Type checks and tests of the project; `merge` lays their results over the map.
 * `onResults` receives the results of every finished run.
 */
export function useChecks(
  root: string | null,
  _map: MapLite | null,
  _autoTypecheck: boolean,
  _onResults: (results: CheckResultLite[]) => void,
): ChecksSlot {
  const runtimeErrors = useMemo(() => new RuntimeErrors(), []);
  // A project's errors are not another's.
  useEffect(() => runtimeErrors.clear(), [runtimeErrors, root]);
  const runtime = useSyncExternalStore(runtimeErrors.subscribe, runtimeErrors.getSnapshot);
  return useMemo(() => ({ merge: keepMap, runtime, addRuntime: runtimeErrors.add }), [runtime, runtimeErrors]);
}
const keepMap = <M extends MapLite>(map: M | null) => map;

export type UsageSlot = { summary: { total: { base: number; out: number } } | null };

/** The agents' usage summary, polled every max(`pollMs`, 3 s). */
export function useUsage(_pollMs: number): UsageSlot {
  return EMPTY_USAGE;
}
const EMPTY_USAGE: UsageSlot = { summary: null };
