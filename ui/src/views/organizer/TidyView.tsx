import { useEffect, useMemo, useRef, useState } from "react";
import type { OrganizerFinding, OrganizerOp, OrganizerScan } from "../../host/commands";
import { countedWord } from "../../lib/format";
import {
  afterRows,
  beforeRows,
  isFixable,
  opLabel,
  projectedScore,
  selectedOps,
  severityLabel,
  tickState,
  toggleFinding,
  toggleOp,
  type TreeRow,
} from "./tidyModel";
import { useTidy, type Toast } from "./useTidy";
import "./organizer.css";

export type TidyViewProps = {
  root: string | null;
  projectName: string | null;
  onOpenProject: () => void;
  toast: Toast;
  /** After an apply or an undo: the project's files and git's index changed. */
  onChanged?: () => void;
};

/** Made afresh for each project root, so nothing of one project's scan shows for another. */
export function TidyView(props: TidyViewProps) {
  return <Tidy key={props.root ?? ""} {...props} />;
}

function Tidy({ root, projectName, onOpenProject, toast, onChanged }: TidyViewProps) {
  const tidy = useTidy(root, projectName, toast, onChanged);
  const { result, ticked, busy, scanning } = tidy;
  const [open, setOpen] = useState<string | null>(null);

  const selected = useMemo(() => selectedOps(result, ticked), [result, ticked]);
  const projected = useMemo(() => projectedScore(result, ticked), [result, ticked]);
  const before = useMemo(() => beforeRows(result, ticked), [result, ticked]);
  const after = useMemo(() => afterRows(result, ticked), [result, ticked]);

  // Apply, Undo and Rescan are disabled (or gone) while they run, which drops
  // the keyboard focus on the page: once the view is idle again it goes to
  // the bar's next step.
  const bar = useRef<HTMLElement>(null);
  const refocus = useRef<"apply" | "undo" | "rescan" | null>(null);
  const run = (kind: "apply" | "undo" | "rescan", action: () => Promise<void>) => {
    refocus.current = bar.current?.contains(document.activeElement) ? kind : null;
    void action();
  };
  useEffect(() => {
    const kind = refocus.current;
    if (busy || scanning || kind === null) return;
    refocus.current = null;
    if (document.activeElement && document.activeElement !== document.body) return;
    const next = { apply: ["tidy-undo", "tidy-rescan"], undo: ["tidy-apply", "tidy-rescan"], rescan: ["tidy-rescan"] }[kind];
    for (const id of next) {
      const button = bar.current?.querySelector<HTMLButtonElement>(`[data-testid=${id}]`);
      if (button && !button.disabled) return button.focus();
    }
  });

  if (root === null) {
    return (
      <div className="organizer-view" data-testid="view-organizer">
        <div className="tidy-empty">
          <h1 className="view-heading">
            Tidy any project, <em>safely.</em>
          </h1>
          <p className="lede">
            Open a project folder. Quorvallen finds committed secrets, missing ignores, junk and loose files, and fixes
            only what you approve.
          </p>
          <button type="button" className="button primary" onClick={onOpenProject}>
            Open folder
          </button>
        </div>
      </div>
    );
  }

  const n = selected.length;
  const changes = n === 1 ? "change" : "changes";
  const name = projectName ?? "project";

  return (
    <div className="organizer-view" data-testid="view-organizer">
      <aside className="tidy-side">
        <div className="section-label">STRUCTURE SCORE</div>
        <Score result={result} projected={projected} />
        <div className="tidy-findings-head section-label">
          {result ? `FOUND · ${result.findings.length}` : "SCANNING"}
        </div>
        <div className="tidy-findings">
          {result ? (
            <Findings
              result={result}
              ticked={ticked}
              open={open}
              onOpen={(id) => setOpen((o) => (o === id ? null : id))}
              onTick={tidy.setTicked}
            />
          ) : (
            scanning && [0, 1, 2].map((i) => <div key={i} className="tidy-placeholder tidy-finding-placeholder" />)
          )}
        </div>
      </aside>
      <section className="tidy-main">
        <header className="tidy-head">
          <h1 className="view-heading">Tidy {name}</h1>
          <p className="lede">
            Preview every change. Nothing moves until you apply, removed files go to the Quorvallen bin, and one click
            undoes it.
          </p>
          <div className="tidy-legend">
            <span>
              <span className="tidy-glyph tidy-new">+</span> New
            </span>
            <span>
              <span className="tidy-glyph tidy-moved">→</span> Moved
            </span>
            <span>
              <s className="tidy-binned">abc</s> To bin
            </span>
          </div>
        </header>
        {tidy.notUndone && (
          // A stop of its own, so that the keyboard scrolls a long report.
          <section className="tidy-report" aria-label="Not taken back by the undo" tabIndex={0}>
            <div className="tidy-report-title">Not taken back by the undo</div>
            <ul>
              {tidy.notUndone.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          </section>
        )}
        {tidy.error !== null ? (
          <div className="tidy-notice" role="alert">
            {tidy.error}
          </div>
        ) : (
          <div className="tidy-trees">
            <Tree title="Before" rows={before} side="before" />
            <Tree title="After" rows={after} side="after" />
          </div>
        )}
        <footer className="tidy-bar" ref={bar}>
          <div className="tidy-bar-text">
            <div className="tidy-bar-title" data-testid="tidy-selected">
              {n === 0 ? "No changes selected" : `${n} ${changes} selected`} · reversible
            </div>
            <div className="tidy-bar-sub">
              {result?.git === false
                ? "Not a git repo: changes are still journaled for undo."
                : "Git history is untouched; untracked files stay on your disk."}
            </div>
          </div>
          {result?.canUndo && (
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => run("undo", tidy.undo)}
              data-testid="tidy-undo"
            >
              Undo last cleanup
            </button>
          )}
          <button
            type="button"
            className="button"
            disabled={busy || scanning}
            onClick={() => run("rescan", tidy.rescan)}
            data-testid="tidy-rescan"
          >
            Rescan
          </button>
          <button
            type="button"
            className="button primary"
            disabled={busy || n === 0}
            onClick={() => run("apply", tidy.apply)}
            data-testid="tidy-apply"
          >
            {busy && <span className="tidy-spinner" aria-hidden="true" />}
            {n === 0 ? "Apply" : `Apply ${countedWord(n, "change")}`}
          </button>
        </footer>
      </section>
    </div>
  );
}

function Score({ result, projected }: { result: OrganizerScan | null; projected: number }) {
  if (!result) return <div className="tidy-placeholder tidy-score-placeholder" />;
  const gain = Math.max(0, projected - result.score);
  return (
    <div className="tidy-score" data-testid="tidy-score">
      {gain === 0 ? (
        <div className="tidy-score-line">
          <span className="tidy-score-value">{result.score}</span>
          <span className="tidy-score-label">{result.score === 100 ? "Clean" : "Nothing selected"}</span>
        </div>
      ) : (
        <div className="tidy-score-line">
          <span className="tidy-score-value">{result.score}</span>
          <span className="tidy-score-arrow" aria-label="rises to">
            →
          </span>
          <span className="tidy-score-value tidy-score-projected">{projected}</span>
        </div>
      )}
      <div className="tidy-meter" aria-hidden="true">
        <div className="tidy-meter-base" style={{ width: `${result.score}%` }} />
        <div className="tidy-meter-gain" style={{ width: `${gain}%` }} />
      </div>
    </div>
  );
}

type FindingsProps = {
  result: OrganizerScan;
  ticked: ReadonlySet<string>;
  open: string | null;
  onOpen: (id: string) => void;
  onTick: (ticked: ReadonlySet<string>) => void;
};

function Findings({ result, ticked, open, onOpen, onTick }: FindingsProps) {
  if (result.findings.length === 0) {
    return (
      <div className="tidy-clean">
        <span className="tidy-clean-mark" aria-hidden="true">
          ✓
        </span>
        Nothing to tidy. Secrets, ignores, README, junk and duplicates all look right.
      </div>
    );
  }
  const byId = new Map(result.ops.map((op) => [op.id, op]));
  return (
    <ul className="tidy-list">
      {result.findings.map((f) =>
        isFixable(f) ? (
          <FixableFinding
            key={f.id}
            finding={f}
            ops={f.ops.flatMap((id) => byId.get(id) ?? [])}
            ticked={ticked}
            open={open === f.id}
            onOpen={() => onOpen(f.id)}
            onTick={onTick}
          />
        ) : (
          <li key={f.id} className="tidy-finding tidy-advice" data-finding={f.id}>
            <span className="tidy-info-mark" aria-hidden="true">
              i
            </span>
            <div className="tidy-finding-text">
              <div className="tidy-finding-title">{f.title}</div>
              <div className="tidy-finding-detail">{f.detail}</div>
            </div>
            <span className={`tidy-severity tidy-${f.severity}`}>{severityLabel(f.severity)}</span>
          </li>
        ),
      )}
    </ul>
  );
}

type FixableProps = {
  finding: OrganizerFinding;
  ops: OrganizerOp[];
  ticked: ReadonlySet<string>;
  open: boolean;
  onOpen: () => void;
  onTick: (ticked: ReadonlySet<string>) => void;
};

function FixableFinding({ finding, ops, ticked, open, onOpen, onTick }: FixableProps) {
  const state = tickState(finding, ticked);
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === "some";
  }, [state]);
  return (
    <li className={`tidy-finding${open ? " open" : ""}`} data-finding={finding.id}>
      <div className="tidy-finding-row">
        <input
          ref={box}
          type="checkbox"
          aria-label={`Fix: ${finding.title}`}
          checked={state === "all"}
          onChange={() => onTick(toggleFinding(finding, ticked))}
        />
        <button type="button" className="tidy-finding-text" aria-expanded={open} onClick={onOpen}>
          <span className="tidy-finding-title">{finding.title}</span>
          <span className="tidy-finding-detail">{finding.detail}</span>
        </button>
        <span className={`tidy-severity tidy-${finding.severity}`}>{severityLabel(finding.severity)}</span>
      </div>
      {open && (
        <ul className="tidy-ops">
          {ops.map((op) => (
            <li key={op.id}>
              <label className="tidy-op">
                <input type="checkbox" checked={ticked.has(op.id)} onChange={() => onTick(toggleOp(op.id, ticked))} />
                <span>
                  <span className="tidy-op-label">{opLabel(op)}</span>
                  <span className="tidy-op-reason">{op.reason}</span>
                </span>
              </label>
              {(op.type === "create" || op.type === "append") && (
                <pre className="tidy-op-content" aria-label={`Lines it writes to ${op.path}`} tabIndex={0}>
                  {op.content}
                </pre>
              )}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

function Tree({ title, rows, side }: { title: string; rows: TreeRow[]; side: "before" | "after" }) {
  return (
    <div className="tidy-tree" data-tree={side}>
      <div className="tidy-tree-title section-label">{title}</div>
      {/* A stop of its own, so that the keyboard scrolls it to the rows below the fold. */}
      <ul className="tidy-rows" tabIndex={0} aria-label={title}>
        {rows.map((row, i) => (
          <TreeLine key={`${row.depth}:${row.name}:${i}`} row={row} side={side} />
        ))}
      </ul>
    </div>
  );
}

function TreeLine({ row, side }: { row: TreeRow; side: "before" | "after" }) {
  const glyph =
    row.mark === "new" ? "+" : row.mark === "moved" && side === "after" ? "→" : row.isDir ? "▸" : "";
  const tag =
    row.mark === "untracked"
      ? side === "before"
        ? "tracked by git"
        : "untracked · kept on disk"
      : row.mark === "edited" && side === "after"
        ? "updated"
        : row.mark === "moved" && side === "before"
          ? "moves"
          : null;
  const classes = ["tidy-row"];
  if (row.mark) classes.push(`mark-${row.mark}`);
  return (
    <li
      className={classes.join(" ")}
      style={{ paddingLeft: 14 + 18 * row.depth }}
      title={row.note}
      data-name={row.name}
      data-mark={row.mark ?? undefined}
    >
      <span className="tidy-glyph">{glyph}</span>
      <span className="tidy-name">
        {row.name}
        {row.isDir ? "/" : ""}
      </span>
      {tag && <span className="tidy-tag">{tag}</span>}
    </li>
  );
}
