// What a check's row and the run-checks button say.
import { roundHalfUp } from "../lib/format";
import type { CheckEntry } from "./checksStore";

export type CheckState = "running" | "error" | "pass" | "fail" | "missing" | "never";

export function checkState(entry: CheckEntry): CheckState {
  if (entry.running) return "running";
  if (!entry.result) return entry.info.missing ? "missing" : "never";
  if (entry.result.error) return "error";
  return entry.result.ok ? "pass" : "fail";
}

export const CHECK_MARKS: Record<Exclude<CheckState, "running">, string> = {
  pass: "✓",
  fail: "✕",
  error: "!",
  missing: "!",
  never: "·",
};

/** How long ago a result arrived, from whole seconds. */
export function resultAge(at: number | null, now: number): string {
  if (at === null) return "never";
  const s = roundHalfUp((now - at) / 1000);
  if (s < 10) return "just now";
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${roundHalfUp(s / 60)}m ago`;
  return `${roundHalfUp(s / 3600)}h ago`;
}

/**
 * The row's second line. A result that files changed since says so, and a type check that waits
 * because automatic checks are off (a busy machine, a battery) says that too.
 */
export function checkDetail(entry: CheckEntry, now: number, autoChecks = true): string {
  if (entry.running) return "Running…";
  if (entry.result) {
    const what = entry.result.error ? "Could not run" : entry.result.summary;
    const line = `${what} · ${resultAge(entry.at, now)}`;
    if (!entry.stale) return line;
    if (entry.info.kind === "typecheck" && !autoChecks) return `${line} · stale, automatic checks paused`;
    return `${line} · files changed since`;
  }
  if (entry.info.missing) return "Not installed";
  return entry.info.kind === "test" ? "Tests run only when you ask" : "Not run yet";
}

/** The duration shown at the row's end, when it has a result and is not running. */
export function checkDuration(entry: CheckEntry): string | null {
  if (entry.running || !entry.result) return null;
  return `${(entry.result.durationMs / 1000).toFixed(1)}s`;
}

export const checkTooltip = (entry: CheckEntry) => entry.result?.error || entry.info.missing || entry.info.command;

/** The run-checks button's accessible name, tooltip and label. */
export function runChecksTexts(checks: readonly CheckEntry[], running: boolean) {
  const labels = checks.map((c) => c.info.label).join(", ");
  return running
    ? { name: "Checks running", tooltip: "Running…", label: "Running checks" }
    : { name: `Run checks (${labels})`, tooltip: `Run ${labels}`, label: "Run checks" };
}
