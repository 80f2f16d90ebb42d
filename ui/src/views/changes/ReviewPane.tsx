import type { AgentInfo, FileDiff, Worktree } from "../../host/commands";
import type { PaneStatus } from "../terminals/paneSpecs";
import { ConfirmButton } from "./ConfirmButton";
import { DiffView } from "./DiffView";
import { FileRow } from "./FileRow";
import { agentLook, conflictText, mergeTargetWarning, worktreeLine, type BusyAction } from "./changesLogic";

export type ReviewPaneProps = {
  worktree: Worktree;
  agents: readonly AgentInfo[];
  /** The branch a merge lands on: the checked-out one. */
  current: string;
  path: string | null;
  diff: FileDiff | null;
  busy: BusyAction | null;
  pane: { key: string; status: PaneStatus } | null;
  conflicts: readonly string[] | null;
  onPick: (path: string) => void;
  onMerge: () => void;
  onRemove: () => void;
  onOpenTerminal: () => void;
  onShowTerminal: (key: string) => void;
  onAskToResolve: (key: string) => void;
};

/** An agent's worktree under review: what it changed, and Merge or Remove. */
export function ReviewPane(p: ReviewPaneProps) {
  const w = p.worktree;
  const look = agentLook(w.agent, p.agents);
  const canMerge = p.busy === null && !w.merged && (w.files.length > 0 || w.commits > 0);
  const warning = mergeTargetWarning(w.fromBranch, p.current);
  const file = p.path !== null ? (w.files.find((f) => f.path === p.path) ?? null) : null;
  return (
    <div className="changes-file changes-review" aria-label={`Review of ${w.name}`} role="region">
      <header className="changes-review-head">
        <span className="monogram changes-review-monogram" style={{ background: look.tone.bg, color: look.tone.fg }}>
          {look.monogram}
        </span>
        <span className="changes-review-title">
          <span>
            <strong>{w.agent}</strong> <code className="muted">{w.name}</code>
          </span>
          <code className="changes-review-line">
            {worktreeLine(w, p.current)}
            {w.shared.length > 0 && (
              <span title="Linked or copied from the main folder, so the agent can build right away"> · shares {w.shared.join(", ")}</span>
            )}
          </code>
        </span>
        <span className="changes-file-actions">
          {p.pane ? (
            <button type="button" className="button small quiet" onClick={() => p.onShowTerminal(p.pane!.key)}>
              Show terminal
            </button>
          ) : (
            <button type="button" className="button small quiet" disabled={w.missing} onClick={p.onOpenTerminal}>
              Open terminal
            </button>
          )}
          <ConfirmButton
            label={p.busy === "remove" ? "Removing…" : "Remove"}
            question="Remove worktree?"
            title="Deletes the folder and branch. Unmerged work stays recoverable in git."
            disabled={p.busy !== null}
            onConfirm={p.onRemove}
          />
          <button type="button" className="button small primary" disabled={!canMerge} onClick={p.onMerge}>
            {p.busy === "merge" ? "Merging…" : w.merged ? "Merged" : `Merge into ${p.current}`}
          </button>
        </span>
      </header>
      {warning && <div className="changes-banner">{warning}</div>}
      {p.conflicts && (
        <div className="changes-banner danger" role="alert">
          <strong>Can't merge cleanly.</strong>
          {conflictText(w.agent, p.conflicts).before}
          {p.conflicts.map((path, i) => (
            <span key={path}>
              {i > 0 && ", "}
              <code>{path}</code>
            </span>
          ))}
          {conflictText(w.agent, p.conflicts).after}
          {p.pane && (
            <button type="button" className="button small" onClick={() => p.onAskToResolve(p.pane!.key)}>
              Ask {w.agent} to resolve
            </button>
          )}
        </div>
      )}
      {w.files.length === 0 ? (
        <p className="changes-note">{w.agent} hasn't changed anything in this worktree yet.</p>
      ) : (
        <div className="changes-review-body">
          <div className="changes-review-files" role="listbox" aria-label="Files changed by the agent">
            {w.files.map((f) => (
              <FileRow key={f.path} file={f} selected={f.path === p.path} onSelect={() => p.onPick(f.path)} />
            ))}
          </div>
          <div className="changes-file-body">
            {file === null ? (
              <p className="changes-note">Select a file.</p>
            ) : p.diff ? (
              <DiffView diff={p.diff} />
            ) : (
              <p className="changes-note">Loading…</p>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
