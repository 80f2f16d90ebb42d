// The page-wide place where runtime errors tied to project files go: terminal
// panes and the preview report here; the frame installs the real sink over
// the current map and checks state.
import { useEffect } from "react";
import type { FoundError } from "./detector";
import { projectFileResolver } from "./resolver";

export type { FoundError } from "./detector";

export type ErrorSink = {
  resolve: (text: string) => string | null;
  report: (found: FoundError, source: string) => void;
};

/** What the checks state records for a runtime error. */
export type RuntimeProblem = { file: string; line: number; message: string; source: string; at: number };

const NOTHING: ErrorSink = { resolve: () => null, report: () => {} };
let installed: ErrorSink = NOTHING;

/** Looks the installed sink up at each call, so a new one takes effect at once. */
export const errorSink: ErrorSink = {
  resolve: (text) => installed.resolve(text),
  report: (found, source) => installed.report(found, source),
};

/** Installs a sink; the answer removes it again if it is still the one installed. */
export function installErrorSink(sink: ErrorSink): () => void {
  installed = sink;
  return () => {
    if (installed === sink) installed = NOTHING;
  };
}

const TOAST_GAP_MS = 4000;
// One clock for every source and every installed sink.
let lastToastAt = 0;
// The errors ("file:line") told by a toast while they stay recorded: a
// program printing one error in a loop is told once, not every few seconds.
const toasted = new Set<string>();

export type ErrorSinkDeps = {
  root: string | null;
  /** Ids of the map's file nodes (an empty set without a map). */
  files: ReadonlySet<string>;
  /** Records the problem; answers whether its file and line held none. */
  addRuntime: (problem: RuntimeProblem) => boolean;
  toast: (text: string, tone: "warn") => void;
  now?: () => number;
};

export function createErrorSink(deps: ErrorSinkDeps): ErrorSink {
  const now = deps.now ?? Date.now;
  return {
    resolve: projectFileResolver(deps.root, deps.files),
    report: (found, source) => {
      const at = now();
      const fresh = deps.addRuntime({ file: found.path, line: found.line, message: found.message, source, at });
      const key = `${found.path}:${found.line}`;
      // Not recorded before (new, or back after its file changed): news again.
      if (fresh) toasted.delete(key);
      if (at - lastToastAt > TOAST_GAP_MS && !toasted.has(key)) {
        lastToastAt = at;
        toasted.add(key);
        const name = found.path.split("/").pop() ?? found.path;
        deps.toast(`Error in ${name} from ${source}, linked on the map`, "warn");
      }
    },
  };
}

type MapLike = { nodes: { id: string; kind: string }[] } | null;

/** The frame's installation, renewed whenever the root, the map or the checks state changes. */
export function useErrorSink(
  root: string | null,
  map: MapLike,
  addRuntime: (problem: RuntimeProblem) => boolean,
  toast: (text: string, tone: "warn") => void,
): void {
  useEffect(() => {
    const files = new Set((map?.nodes ?? []).filter((n) => n.kind === "file").map((n) => n.id));
    return installErrorSink(createErrorSink({ root, files, addRuntime, toast }));
  }, [root, map, addRuntime, toast]);
}
