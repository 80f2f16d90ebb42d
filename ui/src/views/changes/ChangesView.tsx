import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import {
  gitCheckpoint,
  gitCommit,
  gitDiff,
  gitDiscard,
  gitIdentity,
  gitInit,
  gitRestore,
  gitStage,
  gitWorktreeMerge,
  gitWorktreeRemove,
  type AgentInfo,
  type ChangedFile,
  type CheckpointInfo,
  type FileDiff,
  type Worktree,
} from "../../host/commands";
import { ConfirmButton } from "./ConfirmButton";
import type { GitSlot } from "../../frame/slots";
import { showToast } from "../../frame/toast";
import { cutAtStart } from "../../lib/format";
import { BranchIcon, FolderIcon, PlusIcon } from "../../frame/icons";
import type { PaneStatus } from "../terminals/paneSpecs";
import { ChangeBadge, DiffView } from "./DiffView";
import { FileRow } from "./FileRow";
import { VirtualList } from "./VirtualList";
import { kindInfo, relativeTime, splitPath } from "./diffLogic";
import { ReviewPane } from "./ReviewPane";
import {
  agentLook,
  aheadTitle,
  behindTitle,
  branchText,
  CHECKPOINTS_SHOWN,
  checkpointSince,
  commitCount,
  commitLabel,
  commitToast,
  currentBranch,
  discardToast,
  firstLineHint,
  flatList,
  identityValid,
  keepSelection,
  listKeyTarget,
  loadCommitMessage,
  mergeToast,
  optionId,
  removeToast,
  resolvePrompt,
  restoreToast,
  select,
  sideList,
  storeCommitMessage,
  type BusyAction,
  type Entry,
  type HeadLink,
  type QuietText,
  type RowGroup,
  type Selection,
  type SideItem,
} from "./changesLogic";
import "./changes.css";

const GIT_SITE = "git-scm.com";

export type ChangesViewProps = {
  root: string | null;
  projectName: string | null;
  git: GitSlot;
  agents: readonly AgentInfo[];
  /** Terminal panes running in worktrees, by worktree name. */
  panes: Readonly<Record<string, { key: string; status: PaneStatus }>>;
  focusRequest: { name: string; n: number } | null;
  onFocusTaken?: () => void;
  onOpenProject: () => void;
  onOpenFile: ((path: string) => void) | null;
  /** The pane actions of the review pane. */
  terminals: WorktreeTerminals;
};

export type WorktreeTerminals = {
  /** Opens a terminal in the worktree and shows the Terminals view. */
  open: (worktree: Worktree) => void;
  /** Focuses the pane, leaves a maximised layout and shows the Terminals view. */
  show: (key: string) => void;
  close: (key: string) => void;
  /** Types text into the pane without Enter, then shows it; false when it could not. */
  type: (key: string, text: string) => boolean;
};

// How long after an action its lost focus is still taken back to the list:
// the refreshed status that moves the rows comes a poll later.
const REFOCUS_MS = 5000;
// Time for a closed terminal's processes to let go of the worktree folder.
const CLOSE_WAIT_MS = 600;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const MinusIcon = () => (
  <svg width={12} height={12} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
    <path d="M5 12h14" />
  </svg>
);
const UndoIcon = () => (
  <svg width={12} height={12} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
    <path d="M9 14 4 9l5-5" />
    <path d="M4 9h10a6 6 0 0 1 0 12h-3" />
  </svg>
);

function Empty({ title, last, children }: { title: string; last: string; children?: ReactNode }) {
  return (
    <div className="changes-empty">
      <h1 className="view-heading">
        {title} <em>{last}</em>
      </h1>
      {children}
    </div>
  );
}

function IconButton(props: { title: string; label?: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      className="changes-icon-button"
      title={props.title}
      aria-label={props.label ?? props.title}
      disabled={props.disabled}
      onClick={(e) => {
        e.stopPropagation();
        props.onClick();
      }}
    >
      {props.children}
    </button>
  );
}

// Kept from redrawing while the frame redraws around it (switching views
// included): a big change set is laid out again only when it changes.
export const ChangesView = memo(function ChangesView(p: ChangesViewProps) {
  const { root, git } = p;
  const status = git.status;
  const list = useMemo(() => flatList(status), [status]);
  // The selection is kept across refreshes: re-placed whenever the list or the selection changes.
  const [track, setTrack] = useState<{ list: Entry[]; selection: Selection; index: number }>(() => ({
    list,
    ...keepSelection(list, null, 0),
  }));
  if (track.list !== list) setTrack({ list, ...keepSelection(list, track.selection, track.index) });
  const selection = track.selection;
  const setSelection = useCallback((next: Selection) => setTrack((t) => ({ ...t, ...keepSelection(t.list, next, t.index) })), []);

  // A focus request (the Board asking for a review) selects its worktree, also
  // when it is what opened the view; once taken the frame lets go of it.
  const focus = p.focusRequest;
  const [seenFocus, setSeenFocus] = useState<typeof focus>(null);
  if (focus !== seenFocus) {
    setSeenFocus(focus);
    if (focus) setSelection({ type: "worktree", name: focus.name, path: null });
  }
  const onFocusTaken = p.onFocusTaken;
  useEffect(() => {
    if (focus) onFocusTaken?.();
  }, [focus, onFocusTaken]);

  const [busy, setBusy] = useState<BusyAction | null>(null);
  // The worktree whose merge met conflicts, until a merge of it succeeds.
  const [conflict, setConflict] = useState<{ name: string; paths: string[] } | null>(null);
  const [forceIdentity, setForceIdentity] = useState(false);
  const [message, setMessageState] = useState(() => (root ? loadCommitMessage(root) : ""));
  const setMessage = (text: string) => {
    setMessageState(text);
    if (root) storeCommitMessage(root, text);
  };
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);

  // A worktree selected without a file shows its first changed file as soon as it has one.
  const selectedWorktree = selection?.type === "worktree" ? (git.worktrees.find((w) => w.name === selection.name) ?? null) : null;
  const worktreePath = selection?.type === "worktree" ? (selection.path ?? selectedWorktree?.files[0]?.path ?? null) : null;

  const selectedEntry = selection?.type === "file" ? (list.find((e) => e.file.path === selection.path && e.source === selection.source) ?? null) : null;
  const worktreeFile = worktreePath !== null ? (selectedWorktree?.files.find((f) => f.path === worktreePath) ?? null) : null;
  const shownFile = selectedEntry?.file ?? worktreeFile;

  // The diff of the selected file, read by the main area alone (see WithDiff).
  const diffPath = selectedEntry?.file.path ?? worktreeFile?.path ?? null;
  const diffSource = selectedEntry ? selectedEntry.source : worktreeFile && selection?.type === "worktree" ? `wt:${selection.name}` : null;
  // A staged rename is diffed with its old name, so a pure move shows no content change.
  const diffFrom = selectedEntry?.source === "index" && selectedEntry.file.kind === "renamed" ? selectedEntry.file.from : null;
  const diffFor: DiffTarget | null =
    diffPath !== null && diffSource !== null && shownFile
      ? { path: diffPath, source: diffSource, from: diffFrom, adds: shownFile.adds, dels: shownFile.dels, kind: shownFile.kind }
      : null;

  // What the side list shows of the git state, made again only when that changes.
  const side = useMemo(() => sideList(list, status, git.worktrees, git.checkpoints.length), [list, status, git.worktrees, git.checkpoints.length]);
  const count = useMemo(() => commitCount(status, list), [status, list]);

  // Opening the view reads the worktrees and checkpoints too.
  const refresh = git.refresh;
  useEffect(() => refresh(true), [refresh]);

  // Focus that an action takes from the page (its button goes, or its row
  // moves to another group) comes back to the file list, not the page body.
  const listRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  const refocusUntil = useRef(0);
  useEffect(() => {
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (lost && refocusUntil.current > Date.now()) listRef.current?.focus({ preventScroll: true });
  });
  const keepFocus = useCallback(() => {
    refocusUntil.current = Date.now() + REFOCUS_MS;
    listRef.current?.focus({ preventScroll: true });
  }, []);

  // After the action a refresh, with the lists when `full`; none when the
  // work brought the status after it (and so resolved true), having ended
  // the busy state itself as it handed that status on.
  const run = useCallback(
    async (action: BusyAction, full: boolean, work: () => Promise<void | boolean>) => {
      setBusy(action);
      if (viewRef.current?.contains(document.activeElement)) refocusUntil.current = Date.now() + REFOCUS_MS;
      let answered = false;
      try {
        answered = (await work()) === true;
      } catch (e) {
        const text = e instanceof Error ? e.message : String(e);
        if (text.includes("NO_IDENTITY")) {
          setForceIdentity(true);
          showToast("Git needs your name and email before it can commit", "warn");
        } else showToast(text, "warn");
      } finally {
        // Cleared again, an answered action would redraw the view a second time.
        if (!answered) {
          setBusy(null);
          refresh(full);
        }
        if (refocusUntil.current > 0) refocusUntil.current = Date.now() + REFOCUS_MS;
      }
    },
    [refresh],
  );

  if (!root)
    return (
      <div className="changes-view changes-center" data-testid="view-source">
        <Empty title="Source" last="control.">
          <p className="muted">Open a project to review changes, rewind agent sessions and give each agent its own branch.</p>
          <button type="button" className="button primary" onClick={p.onOpenProject}>
            <FolderIcon size={14} /> Open folder
          </button>
        </Empty>
      </div>
    );
  if (status && !status.git)
    return (
      <div className="changes-view changes-center" data-testid="view-source">
        <Empty title="Git isn't" last="installed.">
          <p className="muted">Install Git from {GIT_SITE}, then reopen Quorvallen.</p>
        </Empty>
      </div>
    );
  if (status && !status.repo)
    return (
      <div className="changes-view changes-center" data-testid="view-source">
        <Empty title="Not a git" last="repository.">
          <p className="muted">
            Checkpoints, agent worktrees and reviews need git. Initializing adds a hidden <code>.git</code> folder to{" "}
            {p.projectName ?? "this folder"}. Nothing else changes.
          </p>
          <button
            type="button"
            className="button primary"
            disabled={busy !== null}
            onClick={() => void run("init", true, () => gitInit(root).then(() => undefined))}
          >
            <BranchIcon size={14} /> Initialize repository
          </button>
        </Empty>
      </div>
    );

  // Git refused the folder (another user owns it, say): its message says what
  // to do, and no file list or commit box stands beside it as if the
  // repository were clean.
  if (!status && git.statusError !== null)
    return (
      <div className="changes-view changes-center" data-testid="view-source">
        <Empty title="Git can't read" last="this repository.">
          <p className="muted" role="alert">
            Git can't read this repository: {git.statusError}
          </p>
        </Empty>
      </div>
    );
  // Nor while the first status is still coming (a large repository's takes a while).
  if (!status)
    return (
      <div className="changes-view changes-center" data-testid="view-source">
        <p className="muted">Reading repository…</p>
      </div>
    );

  const staged = status?.staged ?? [];
  const conflicts = status?.conflicts ?? [];
  const changes = side.changes;
  const all = staged.length === 0;
  const answer = git.answer;
  const stage = (paths: string[], on: boolean) =>
    void run(on ? "stage" : "unstage", false, async () => {
      const after = await gitStage(root, paths, on);
      if (after) {
        // The end of the action and its answer drawn in one pass, not two.
        setBusy(null);
        answer(root, after);
      }
      return after !== null;
    });
  const discard = (paths: string[]) =>
    void run("discard", true, async () => {
      await gitDiscard(root, paths);
      showToast(discardToast(paths), "success");
    });
  const canCommit = message.trim() !== "" && count > 0 && busy === null && conflicts.length === 0;
  const commit = () => {
    if (!canCommit) return;
    void run("commit", true, async () => {
      const id = await gitCommit(root, message, all);
      showToast(commitToast(count, id), "success");
      setMessage("");
    });
  };
  const saveCheckpoint = () =>
    void run("checkpoint", true, async () => {
      await gitCheckpoint(root, "Saved by hand");
      showToast("Checkpoint saved", "success");
    });
  const restore = (id: string) =>
    void run("restore", true, async () => {
      const n = await gitRestore(root, id);
      showToast(restoreToast(n), "success");
      setSelection(null);
    });

  const current = currentBranch(status);
  const merge = (w: Worktree) =>
    void run("merge", true, async () => {
      const answer = await gitWorktreeMerge(root, w.name, "");
      if (answer.merged) {
        setConflict(null);
        showToast(mergeToast(answer.message, w.name, w.agent, current), "success");
      } else setConflict({ name: w.name, paths: answer.conflicts });
    });
  const remove = (w: Worktree) =>
    void run("remove", true, async () => {
      const pane = p.panes[w.name];
      if (pane) {
        p.terminals.close(pane.key);
        await sleep(CLOSE_WAIT_MS);
      }
      await gitWorktreeRemove(root, w.name);
      setTrack((t) => (t.selection?.type === "worktree" && t.selection.name === w.name ? { ...t, selection: null } : t));
      showToast(removeToast(w), "success");
    });

  const isSelected = (e: Entry) => selection?.type === "file" && selection.path === e.file.path && selection.source === e.source;
  const onListKey = (ev: KeyboardEvent) => {
    if (!selectedEntry || list.length === 0) return;
    const at = list.findIndex((e) => e === selectedEntry);
    const next = listKeyTarget(ev.key, at, list.length);
    if (next !== null) {
      ev.preventDefault();
      setSelection(select(list[next]));
    } else if (ev.key === " ") {
      ev.preventDefault();
      stage([selectedEntry.file.path], selectedEntry.source !== "index");
    }
  };
  // An action from the list keeps the keyboard there, whatever becomes of its row.
  const stageFromList = (paths: string[], on: boolean) => {
    keepFocus();
    stage(paths, on);
  };
  const discardFromList = (path: string) => {
    keepFocus();
    discard([path]);
  };
  const links: Record<HeadLink, GroupLink> = {
    "unstage-all": { text: "Unstage all", onClick: () => stageFromList(staged.map((f) => f.path), false) },
    "stage-all": { text: "Stage all", onClick: () => stageFromList(changes.map((e) => e.file.path), true) },
    save: { text: "Save now", onClick: () => { keepFocus(); saveCheckpoint(); }, disabled: busy !== null, icon: true },
  };
  const rowActions = (e: Entry, group: RowGroup) =>
    group === "conflict" ? (
      <IconButton title="Mark resolved (stage)" onClick={() => stageFromList([e.file.path], true)}><PlusIcon size={12} /></IconButton>
    ) : group === "staged" ? (
      <IconButton title="Unstage" label={`Unstage ${e.file.path}`} onClick={() => stageFromList([e.file.path], false)}><MinusIcon /></IconButton>
    ) : (
      <>
        <ConfirmButton
          className="changes-icon-button"
          label={<UndoIcon />}
          question="Discard?"
          title={e.source === "untracked" ? "Delete new file (saved in a checkpoint first)" : "Discard changes (saved in a checkpoint first)"}
          ariaLabel={`Discard ${e.file.path}`}
          onConfirm={() => discardFromList(e.file.path)}
        />
        <IconButton title="Stage" label={`Stage ${e.file.path}`} onClick={() => stageFromList([e.file.path], true)}><PlusIcon size={12} /></IconButton>
      </>
    );
  const renderItem = (item: SideItem): ReactNode => {
    switch (item.kind) {
      case "head":
        return <GroupHead label={item.label} danger={item.danger} first={item.first} link={item.link && links[item.link]} />;
      case "row":
        return (
          <FileRow id={optionId(item.at)} file={item.entry.file} selected={isSelected(item.entry)}
            onSelect={() => setSelection(select(item.entry))} actions={() => rowActions(item.entry, item.group)} />
        );
      case "quiet":
        return <p className="changes-quiet">{QUIET[item.text]}</p>;
      case "worktree": {
        const w = item.w;
        return (
          <WorktreeRow w={w} agents={p.agents} pane={p.panes[w.name] ?? null}
            selected={selection?.type === "worktree" && selection.name === w.name}
            onSelect={() => setSelection({ type: "worktree", name: w.name, path: w.files[0]?.path ?? null })} />
        );
      }
      case "checkpoints":
        return (
          <ol className="changes-timeline">
            {git.checkpoints.slice(0, CHECKPOINTS_SHOWN).map((c) => (
              <li key={c.id}>
                <button type="button" className={`changes-checkpoint${selection?.type === "checkpoint" && selection.id === c.id ? " selected" : ""}`}
                  onClick={() => setSelection({ type: "checkpoint", id: c.id })}>
                  <span className="changes-dot" />
                  <span className="changes-cp-label">{c.label}</span>
                  <span className="changes-cp-time">{relativeTime(c.at, now)}{checkpointSince(c.files)}</span>
                </button>
              </li>
            ))}
          </ol>
        );
    }
  };
  const selectedItem = selectedEntry ? (side.rowOf.get(selectedEntry) ?? -1) : -1;
  const selectedRow = side.items[selectedItem];
  const selectedAt = selectedRow?.kind === "row" ? selectedRow.at : -1;

  const showIdentity = forceIdentity || (status !== null && !status.identity);
  const checkpoint = selection?.type === "checkpoint" ? (git.checkpoints.find((c) => c.id === selection.id) ?? null) : null;

  return (
    <div className="changes-view" data-testid="view-source" ref={viewRef}>
      <aside className="changes-side">
        {status && <BranchLine status={status} />}
        {status?.merging && <div className="changes-banner">A merge is in progress. Resolve the conflicts, then commit.</div>}
        {showIdentity ? (
          <IdentityForm root={root} onSaved={() => { setForceIdentity(false); git.refresh(false); }} />
        ) : (
          <div className="changes-commit">
            <textarea
              aria-label="Commit message"
              placeholder={count > 0 ? "Commit message" : "Nothing to commit"}
              value={message}
              rows={2}
              onChange={(e) => setMessage(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && e.ctrlKey) {
                  e.preventDefault();
                  commit();
                }
              }}
            />
            {firstLineHint(message) && <p className="changes-hint">{firstLineHint(message)}</p>}
            <button type="button" className="button primary changes-commit-button" title="Ctrl+Enter" disabled={!canCommit} onClick={commit}>
              {commitLabel(count, all, busy === "commit")}
              {canCommit && (
                <span className="changes-keys">
                  <kbd>Ctrl</kbd>
                  <kbd>↵</kbd>
                </span>
              )}
            </button>
          </div>
        )}
        <VirtualList
          items={side.items}
          render={renderItem}
          label="Changed files"
          className="changes-lists"
          keepInView={selectedItem >= 0 ? selectedItem : null}
          // Room for the focus ring of a head's link at the very top, or a card's at the bottom.
          edge={4}
          activeDescendant={selectedAt >= 0 ? optionId(selectedAt) : undefined}
          listRef={listRef}
          onKeyDown={onListKey}
        />
      </aside>
      <section className="changes-main">
        {selectedEntry ? (
          <WithDiff root={root} target={diffFor}>
            {(diff, diffError) => (
              <FilePane
                file={selectedEntry.file}
                index={selectedEntry.source === "index"}
                untracked={selectedEntry.source === "untracked"}
                diff={diff}
                diffError={diffError}
                busy={busy !== null}
                onOpen={p.onOpenFile && selectedEntry.file.kind !== "deleted" ? () => p.onOpenFile!(selectedEntry.file.path) : null}
                onStage={(on) => stage([selectedEntry.file.path], on)}
                onDiscard={() => discard([selectedEntry.file.path])}
              />
            )}
          </WithDiff>
        ) : checkpoint ? (
          <CheckpointCard c={checkpoint} restoring={busy === "restore"} disabled={busy !== null || checkpoint.files === 0} onRestore={() => restore(checkpoint.id)} />
        ) : selectedWorktree ? (
          <WithDiff root={root} target={diffFor}>
            {(diff) => (
              <ReviewPane
                worktree={selectedWorktree}
                agents={p.agents}
                current={current}
                path={worktreePath}
                diff={diff}
                busy={busy}
                pane={p.panes[selectedWorktree.name] ?? null}
                conflicts={conflict?.name === selectedWorktree.name ? conflict.paths : null}
                onPick={(path) => setSelection({ type: "worktree", name: selectedWorktree.name, path })}
                onMerge={() => merge(selectedWorktree)}
                onRemove={() => remove(selectedWorktree)}
                onOpenTerminal={() => p.terminals.open(selectedWorktree)}
                onShowTerminal={p.terminals.show}
                onAskToResolve={(key) => {
                  const paths = conflict?.paths ?? [];
                  p.terminals.type(key, resolvePrompt(current, paths));
                }}
              />
            )}
          </WithDiff>
        ) : (
          <div className="changes-center">
            <Empty title="Working tree" last="clean.">
              <p className="muted">Changes from you and your agents show up here as they happen. Every agent session starts with a checkpoint you can rewind to.</p>
            </Empty>
          </div>
        )}
      </section>
    </div>
  );
});

type GroupLink = { text: string; onClick: () => void; disabled?: boolean; icon?: boolean };

const QUIET: Record<QuietText, ReactNode> = {
  "everything-staged": "Everything is staged.",
  "no-changes": "No changes. Edits from you and your agents appear here live.",
  "no-worktrees": (
    <>
      Turn on <b>Own branch</b> when starting an agent. It works in a separate folder, so parallel agents never overwrite each other or you.
    </>
  ),
  "no-checkpoints": "One is saved automatically before every agent session, so you can rewind anything an agent did.",
};

/** The file a diff is shown for; a change of its counts or kind reads it again. */
type DiffTarget = { path: string; source: string; from: string | null; adds: number | null; dels: number | null; kind: ChangedFile["kind"] };

/**
 * Reads the diff of `target` and hands it to `children`; only the newest
 * request's answer counts. The answer redraws this part alone, not the
 * side list beside it.
 */
function WithDiff({
  root,
  target,
  children,
}: {
  root: string;
  target: DiffTarget | null;
  children: (diff: FileDiff | null, error: string | null) => ReactNode;
}) {
  const [diff, setDiff] = useState<{ key: string; diff: FileDiff | null; error: string | null } | null>(null);
  const request = useRef(0);
  const key = target ? `${target.source}\n${target.path}` : null;
  const { path, source, from, adds, dels, kind } = target ?? {};
  // Asked before the first paint, so the answer's trip overlaps the drawing of the list.
  useLayoutEffect(() => {
    const n = ++request.current;
    if (path === undefined || source === undefined) return;
    const asked = `${source}\n${path}`;
    gitDiff(root, path, source, from ?? null).then(
      (d) => n === request.current && setDiff({ key: asked, diff: d, error: null }),
      // The reason a diff cannot be shown (a file this user may not read),
      // rather than a wait that never ends.
      (e: unknown) => n === request.current && setDiff({ key: asked, diff: null, error: e instanceof Error ? e.message : String(e) }),
    );
  }, [root, path, source, from, adds, dels, kind]);
  const current = diff !== null && diff.key === key ? diff : null;
  return children(current?.diff ?? null, current?.error ?? null);
}

function GroupHead(props: { label: string; danger?: boolean; first: boolean; link?: GroupLink }) {
  return (
    <div className={`changes-group-head${props.danger ? " danger" : ""}${props.first ? "" : " spaced"}`}>
      <span>{props.label}</span>
      {props.link && (
        <button type="button" className="changes-link" disabled={props.link.disabled} onClick={props.link.onClick}>
          {props.link.icon && <PlusIcon size={10} />}
          {props.link.text}
        </button>
      )}
    </div>
  );
}

function BranchLine({ status }: { status: NonNullable<GitSlot["status"]> }) {
  return (
    <div className="changes-branch">
      <div className="changes-branch-name" title={status.top ?? undefined}>
        <BranchIcon size={14} />
        <span>{branchText(status)}</span>
        {status.ahead > 0 && <span className="changes-pill" title={aheadTitle(status.ahead)}>↑{status.ahead}</span>}
        {status.behind > 0 && <span className="changes-pill" title={behindTitle(status.behind)}>↓{status.behind}</span>}
      </div>
      <div className="changes-upstream">
        {status.upstream ?? "no upstream"}
        {status.head ? ` · ${status.head}` : ""}
      </div>
    </div>
  );
}

function IdentityForm({ root, onSaved }: { root: string; onSaved: () => void }) {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [saving, setSaving] = useState(false);
  const ok = identityValid(name, email) && !saving;
  const save = () => {
    if (!ok) return;
    setSaving(true);
    gitIdentity(root, name, email)
      .then(() => {
        showToast("Git will sign your commits with that name", "success");
        onSaved();
      })
      .catch((e: unknown) => showToast(e instanceof Error ? e.message : String(e), "warn"))
      .finally(() => setSaving(false));
  };
  return (
    <form className="changes-identity" onSubmit={(e) => { e.preventDefault(); save(); }}>
      <strong>Tell git who you are</strong>
      <p className="muted">Commits carry a name and email. Saved once in your global git config.</p>
      <input aria-label="Name" placeholder="Your name" value={name} onChange={(e) => setName(e.target.value)} />
      <input aria-label="Email" placeholder="you@example.com" value={email} onChange={(e) => setEmail(e.target.value)} />
      <button type="submit" className="button primary" disabled={!ok}>
        {saving ? "Saving…" : "Save"}
      </button>
    </form>
  );
}

function FilePane(props: {
  file: ChangedFile;
  index: boolean;
  untracked: boolean;
  diff: FileDiff | null;
  diffError: string | null;
  busy: boolean;
  onOpen: (() => void) | null;
  onStage: (on: boolean) => void;
  onDiscard: () => void;
}) {
  const { file, diff } = props;
  const { folder, name } = splitPath(file.path);
  const kind = kindInfo(file.kind);
  return (
    <div className="changes-file">
      <header className="changes-file-head">
        <span className="changes-file-path">
          {folder && <span className="changes-folder">{cutAtStart(`${folder}/`)}</span>}
          <strong>{name}</strong>
        </span>
        <span className="changes-tag">{props.index ? `Staged · ${kind.label}` : kind.label}</span>
        {file.from && (file.kind === "renamed" || file.kind === "copied") && <code>from {file.from}</code>}
        <ChangeBadge adds={diff ? diff.adds : file.adds} dels={diff ? diff.dels : file.dels} />
        <span className="changes-file-actions">
          {props.onOpen && (
            <button type="button" className="button small quiet" onClick={props.onOpen}>
              Open
            </button>
          )}
          {!props.index && (
            <ConfirmButton
              label={props.untracked ? "Delete" : "Discard"}
              question={props.untracked ? "Delete file?" : "Discard changes?"}
              onConfirm={props.onDiscard}
            />
          )}
          {/* One button for both, so it keeps the focus when its file is staged or unstaged. */}
          <button type="button" className="button small" onClick={() => props.onStage(!props.index)}>
            {props.index ? "Unstage" : file.kind === "conflicted" ? "Mark resolved" : "Stage"}
          </button>
        </span>
      </header>
      <div className="changes-file-body">
        {diff ? <DiffView diff={diff} /> : <p className="changes-note">{props.diffError ?? "Loading…"}</p>}
      </div>
    </div>
  );
}

function WorktreeRow(props: {
  w: Worktree;
  agents: readonly AgentInfo[];
  pane: { key: string; status: PaneStatus } | null;
  selected: boolean;
  onSelect: () => void;
}) {
  const { w, pane } = props;
  const look = agentLook(w.agent, props.agents);
  const n = w.files.length;
  return (
    <button type="button" className={`changes-worktree${props.selected ? " selected" : ""}`} onClick={props.onSelect}>
      <span className="monogram" style={{ background: look.tone.bg, color: look.tone.fg }}>
        {look.monogram}
      </span>
      <span className="changes-wt-text">
        <span>
          {w.agent} <code>{w.name}</code>
        </span>
        <span className="changes-wt-sub">
          {w.missing ? "Folder missing" : n > 0 ? <>{n} {n === 1 ? "file" : "files"} <ChangeBadge adds={w.adds} dels={w.dels} /></> : "No changes yet"}
        </span>
      </span>
      {w.merged ? (
        <span className="changes-pill">Merged</span>
      ) : pane ? (
        <span className={`changes-status ${pane.status}`} title={pane.status === "waiting" ? "Needs you" : pane.status} />
      ) : null}
    </button>
  );
}

function CheckpointCard(props: { c: CheckpointInfo; restoring: boolean; disabled: boolean; onRestore: () => void }) {
  const { c } = props;
  const when = new Date(c.at).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  return (
    <div className="changes-center">
      <div className="changes-card">
        <small>CHECKPOINT</small>
        <h2>{c.label}</h2>
        <code>
          {when} · {c.commit}
        </code>
        <p>
          {c.files === null ? (
            "Restoring puts every file back the way it was at this moment."
          ) : c.files === 0 ? (
            "Your files are exactly as they were at this checkpoint."
          ) : (
            <>
              Since then {c.files} {c.files === 1 ? "file has" : "files have"} changed <ChangeBadge adds={c.adds} dels={c.dels} />. Restoring puts them back the way
              they were.
            </>
          )}
        </p>
        <p className="muted">Your current files are saved as a new checkpoint first, so a restore can be undone.</p>
        <p className="muted">Commits, branches and staged changes aren't touched.</p>
        {c.trackedOnly && <p className="muted">This checkpoint holds tracked files only; new untracked files are left alone.</p>}
        <ConfirmButton
          className="button primary"
          label={props.restoring ? "Restoring…" : "Restore this checkpoint"}
          question="Restore now?"
          disabled={props.disabled}
          onConfirm={props.onRestore}
        />
      </div>
    </div>
  );
}
