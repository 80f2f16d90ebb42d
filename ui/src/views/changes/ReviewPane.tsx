import type { AgentInfo, FileDiff, Worktree } from "../../host/commands";
import type { PaneStatus } from "../terminals/paneSpecs";
import { ConfirmButton } from "./ConfirmButton";
import { DiffView } from "./DiffView";
import { FileRow } from "./FileRow";
import { VirtualList } from "./VirtualList";
import { agentLook, conflictText, listKeyTarget, mergeTargetWarning, worktreeLine, type BusyAction } from "./changesLogic";

const ROW_PX = 28;
const reviewOptionId = (index: number) => `review-file-${index}`;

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
  const at = p.path !== null ? w.files.findIndex((f) => f.path === p.path) : -1;
  const file = at >= 0 ? w.files[at] : null;
  const items = w.files.map((f, i) => ({ key: f.path, size: ROW_PX, f, i }));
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
          {/* One run of text, so the full stop follows the last path directly. */}
          <p>
            <strong>Can't merge cleanly.</strong>
            {conflictText(w.agent, p.conflicts).before}
            {p.conflicts.map((path, i) => (
              <span key={path}>
                {i > 0 && ", "}
                <code>{path}</code>
              </span>
            ))}
            {conflictText(w.agent, p.conflicts).after}
          </p>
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
          <VirtualList
            items={items}
            render={({ f, i }) => <FileRow id={reviewOptionId(i)} file={f} selected={i === at} onSelect={() => p.onPick(f.path)} />}
            label="Files changed by the agent"
            className="changes-review-files"
            keepInView={at >= 0 ? at : null}
            activeDescendant={at >= 0 ? reviewOptionId(at) : undefined}
            onKeyDown={(e) => {
              const next = listKeyTarget(e.key, at, w.files.length);
              if (next === null) return;
              e.preventDefault();
              p.onPick(w.files[next].path);
            }}
          />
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
