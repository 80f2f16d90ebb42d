// App's one board and one task runner, wired to the command layer, the
// terminals model, the settings and the frame's toasts.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import { showToast } from "../../frame/toast";
import { beforeClose } from "../../host/closing";
import {
  agentTrustWorktree,
  boardLoad,
  boardSave,
  gitWorktreeCreate,
  gitWorktreeMerge,
  gitWorktreeRemove,
  gitWorktrees,
} from "../../host/commands";
import { Latest } from "../../lib/latest";
import { currentSettings } from "../../settings/store";
import type { TerminalsModel } from "../terminals/terminalsModel";
import { BoardStore, type BoardSnapshot } from "./boardStore";
import { TaskRunner, TICK_MS } from "./taskRunner";

export type BoardHandle = BoardSnapshot & { store: BoardStore };

/** The open project's board, loaded when the project changes and saved after edits. */
export function useBoard(root: string | null): BoardHandle {
  const store = useMemo(
    () => new BoardStore({ load: boardLoad, save: boardSave, now: Date.now, random: Math.random }),
    [],
  );
  useEffect(() => store.configure(root), [store, root]);
  useEffect(() => () => store.dispose(), [store]);
  // A task added just before the window closes is saved before it does.
  useEffect(() => beforeClose(store.flush), [store]);
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot);
  return useMemo(() => ({ ...snapshot, store }), [snapshot, store]);
}

export type RunnerInputs = {
  root: string | null;
  maxPanes: number;
  terminals: TerminalsModel;
  openReview: (worktree: string) => void;
  openChanges: () => void;
  refreshGit: () => void;
};

/** The task runner, its 2-second activity ticker and its queue. */
export function useTaskRunner(board: BoardHandle, inputs: RunnerInputs): TaskRunner {
  const [latest] = useState(() => new Latest(inputs));
  useLayoutEffect(() => latest.set(inputs));
  const store = board.store;
  const runner = useMemo(
    () =>
      new TaskRunner({
        context: () => {
          const { root, maxPanes, terminals } = latest.get();
          const t = terminals.getSnapshot();
          return {
            root,
            maxPanes,
            panes: t.panes,
            statuses: t.statuses,
            agents: t.agents,
            autoReview: currentSettings().autoReview !== false,
          };
        },
        tasks: store.tasks,
        update: store.update,
        add: store.add,
        gitWorktrees,
        gitWorktreeCreate: (root, agent, label) => gitWorktreeCreate(root, agent, label),
        agentTrustWorktree,
        gitWorktreeMerge,
        gitWorktreeRemove,
        openPane: (spec) => latest.get().terminals.openPane(spec, false),
        closePane: (key) => latest.get().terminals.closePane(key),
        showPane: (key) => latest.get().terminals.show(key),
        openReview: (name) => latest.get().openReview(name),
        openChanges: () => latest.get().openChanges(),
        refreshGit: () => latest.get().refreshGit(),
        toast: showToast,
        now: Date.now,
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      }),
    [latest, store],
  );

  useEffect(() => {
    const timer = setInterval(runner.tick, TICK_MS);
    return () => clearInterval(timer);
  }, [runner]);

  // Queued runs start as terminals free up: on any change of panes, tasks or the limit.
  const paneCount = useSyncExternalStore(inputs.terminals.subscribe, () => inputs.terminals.getSnapshot().panes.length);
  useEffect(() => {
    if (board.tasks.some((t) => t.queued)) runner.drainQueue();
  }, [runner, board.tasks, paneCount, inputs.maxPanes]);

  return runner;
}
