// The Tidy view's state: the last scan of the project, the ticked operations,
// and the scan, apply and undo round trips. Nothing is kept in storage; the
// frame drops all of it when another tab is chosen.
import { useCallback, useEffect, useRef, useState } from "react";
import { organizerApply, organizerScan, organizerUndo, type OrganizerScan } from "../../host/commands";
import { errorText } from "../../lib/format";
import { initialTicks, selectedOps } from "./tidyModel";

export type Toast = (text: string, tone: "success" | "warn") => void;

export type TidyState = {
  result: OrganizerScan | null;
  scanning: boolean;
  error: string | null;
  ticked: ReadonlySet<string>;
  busy: boolean;
  /** What the last undo could not take back, each with why; null after anything else. */
  notUndone: string[] | null;
};

const EMPTY: TidyState = { result: null, scanning: false, error: null, ticked: new Set(), busy: false, notUndone: null };

/**
 * `changed` is told after every apply and undo that reached the core: they
 * move, untrack and restore files, which the frame's git status shows.
 */
export function useTidy(root: string | null, projectName: string | null, toast: Toast, changed?: () => void) {
  const [state, setState] = useState<TidyState>(() => ({ ...EMPTY, scanning: root !== null }));
  // Bumped when the view goes (the view is remade for each project), so that
  // a scan started for one project never lands in another's view.
  const generation = useRef(0);
  const latest = useRef(state);
  latest.current = state;

  const scan = useCallback(async () => {
    if (root === null) return;
    const mine = generation.current;
    setState((s) => ({ ...s, scanning: true, error: null }));
    try {
      const result = await organizerScan(root);
      if (mine !== generation.current) return;
      setState((s) => ({ ...s, result, ticked: initialTicks(result), scanning: false }));
    } catch (error) {
      if (mine !== generation.current) return;
      setState((s) => ({ ...s, error: errorText(error), scanning: false }));
    }
  }, [root]);

  useEffect(() => {
    const gen = generation;
    void scan();
    return () => {
      gen.current++;
    };
  }, [scan]);

  const setTicked = useCallback((ticked: ReadonlySet<string>) => setState((s) => ({ ...s, ticked })), []);

  // Apply and undo share the busy flag, so only one of them is ever in flight.
  const run = useCallback(
    async (work: (root: string) => Promise<boolean>) => {
      if (root === null || latest.current.busy) return;
      const mine = generation.current;
      latest.current = { ...latest.current, busy: true };
      setState((s) => ({ ...s, busy: true, notUndone: null }));
      try {
        const done = await work(root);
        if (mine !== generation.current) return;
        changed?.();
        if (done) await scan();
      } finally {
        if (mine === generation.current) setState((s) => ({ ...s, busy: false }));
      }
    },
    [root, scan, changed],
  );

  const apply = useCallback(
    () =>
      run(async (at) => {
        const ops = selectedOps(latest.current.result, latest.current.ticked);
        if (ops.length === 0) return false;
        try {
          const { applied, failed } = await organizerApply(at, ops);
          if (failed.length > 0) toast(`${applied} changes applied, ${failed.length} skipped: ${failed[0]}`, "warn");
          else toast(`Tidied ${projectName ?? "project"}: ${applied} changes. Undo anytime.`, "success");
          return true;
        } catch (error) {
          toast(`Couldn't apply: ${errorText(error)}`, "warn");
          return false;
        }
      }),
    [run, toast, projectName],
  );

  const undo = useCallback(
    () =>
      run(async (at) => {
        try {
          const { undone, failed } = await organizerUndo(at);
          // A partial or an empty undo is not a success: what stays is listed in the view.
          if (failed.length > 0) {
            toast(`${undone} changes restored, ${failed.length} not: ${failed[0]}`, "warn");
            setState((s) => ({ ...s, notUndone: failed }));
          } else {
            toast(`Undid the last cleanup (${undone} changes restored)`, undone > 0 ? "success" : "warn");
          }
          return true;
        } catch (error) {
          toast(`Couldn't undo: ${errorText(error)}`, "warn");
          return false;
        }
      }),
    [run, toast],
  );

  return { ...state, setTicked, rescan: scan, apply, undo };
}
