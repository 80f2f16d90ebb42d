// What the frame does with the results of other parts of the page: the health
// snapshot it stores for the agents, the toast after a checks run, and the
// fix-it suggestions it offers the Board.
import { useEffect } from "react";
import { healthWrite } from "../host/commands";
import type { MapLite, MapProblemLite } from "./derive";
import { showToast, type ToastTone } from "./toast";

const SNAPSHOT_PROBLEMS = new Set(["type-error", "test-failed", "runtime", "depends-on-broken"]);
export const SNAPSHOT_QUIET_MS = 800;

export type HealthSnapshot = {
  updated: number;
  files: Record<string, { status: string; evidence: string[]; problems: MapProblemLite[] }>;
};

export function healthSnapshot(map: MapLite, now: number): HealthSnapshot {
  const files: HealthSnapshot["files"] = {};
  for (const node of map.nodes) {
    if (node.kind !== "file" || node.status === "unknown") continue;
    files[node.id] = {
      status: node.status,
      evidence: node.evidence ?? [],
      problems: (node.problems ?? []).filter((p) => SNAPSHOT_PROBLEMS.has(p.kind)),
    };
  }
  return { updated: now, files };
}

/** Stores the health snapshot 800 ms after the root or the map last changed. */
export function useHealthSnapshot(root: string | null, map: MapLite | null): void {
  useEffect(() => {
    if (root === null || map === null) return;
    const timer = setTimeout(() => {
      healthWrite(root, healthSnapshot(map, Date.now())).catch(() => {});
    }, SNAPSHOT_QUIET_MS);
    return () => clearTimeout(timer);
  }, [root, map]);
}

export type CheckResultLite = { id: string; error?: string | null; diagnostics?: unknown[] };

/** The toast after a checks run, or null when it has nothing to say. */
export function checkResultsToast(results: readonly CheckResultLite[]): { text: string; tone: ToastTone } | null {
  if (results.length === 0) return null;
  const failed = results.find((r) => r.error);
  if (failed) {
    const kind = failed.id.startsWith("tsc") ? "TypeScript" : "Tests";
    return { text: `${kind} could not run: ${failed.error}`, tone: "warn" };
  }
  const n = results.reduce((sum, r) => sum + (r.diagnostics?.length ?? 0), 0);
  if (n > 0) return { text: `Checks found ${n} ${n === 1 ? "problem" : "problems"}. They are marked on the map.`, tone: "warn" };
  if (results.some((r) => !r.id.startsWith("tsc"))) return { text: "All checks passed", tone: "success" };
  return null;
}

/** The frame's callback for finished checks runs. */
export function reportCheckResults(results: readonly CheckResultLite[]): void {
  const toast = checkResultsToast(results);
  if (toast) showToast(toast.text, toast.tone);
}
