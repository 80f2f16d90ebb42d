// The checks of the project as rows that each run their check, and the
// button that runs them all: the Map view's CHECKS group and the map panel's head.
import { useEffect, useState } from "react";
import type { CheckEntry } from "./checksStore";
import { CHECK_MARKS, checkDetail, checkDuration, checkState, checkTooltip, runChecksTexts } from "./checkRows";
import "./checks.css";

export type ChecksProps = {
  checks: readonly CheckEntry[];
  running: boolean;
  run: (ids: string[]) => void;
  /** Whether the type checks run on their own as files change; false: a stale result says they are paused. */
  autoChecks?: boolean;
};

const Play = () => (
  <svg width="11" height="11" viewBox="0 0 12 12" aria-hidden="true">
    <path d="M3 1.8v8.4L10 6z" fill="currentColor" />
  </svg>
);

/** Runs every check; `labelled` adds the words beside the icon. Nothing without checks. */
export function RunChecksButton({ checks, running, run, labelled = false }: ChecksProps & { labelled?: boolean }) {
  if (checks.length === 0) return null;
  const texts = runChecksTexts(checks, running);
  return (
    <button
      type="button"
      className={labelled ? "button small run-checks labelled" : "icon-button run-checks"}
      aria-label={texts.name}
      title={texts.tooltip}
      disabled={running}
      onClick={() => run([])}
    >
      {running ? <span className="run-checks-spinner" aria-hidden="true" /> : <Play />}
      {labelled && <span>{texts.label}</span>}
    </button>
  );
}

/** The CHECKS group: one row per check, then the labelled run-checks button. Nothing without checks. */
export function CheckRows({ checks, running, run, autoChecks = true, now }: ChecksProps & { now?: number }) {
  const clock = useClock(checks.some((c) => c.result !== null));
  if (checks.length === 0) return null;
  return (
    <section className="check-rows" data-testid="check-rows">
      <div className="check-rows-label">CHECKS</div>
      {checks.map((entry) => {
        const state = checkState(entry);
        const duration = checkDuration(entry);
        return (
          <button
            key={entry.info.id}
            type="button"
            className="check-row"
            data-state={state}
            data-stale={entry.stale && !entry.running ? "true" : undefined}
            title={checkTooltip(entry)}
            disabled={entry.running}
            onClick={() => run([entry.info.id])}
          >
            <span className="check-mark" aria-hidden="true">
              {state === "running" ? <span className="run-checks-spinner" /> : CHECK_MARKS[state]}
            </span>
            <span className="check-text">
              <span className="check-label">{entry.info.label}</span>
              <span className="check-detail">{checkDetail(entry, now ?? clock, autoChecks)}</span>
            </span>
            {duration && <span className="check-duration">{duration}</span>}
          </button>
        );
      })}
      <RunChecksButton checks={checks} running={running} run={run} labelled />
    </section>
  );
}

const AGE_TICK_MS = 15_000;

// The time the rows' ages count from, moved on now and then while some age shows.
function useClock(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setNow(Date.now()), AGE_TICK_MS);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}
