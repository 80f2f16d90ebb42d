import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type FocusEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { ConfirmButton as SharedConfirm } from "../../frame/controls";
import { toneFor } from "../../lib/agentTones";
import { readStorage, STORAGE_KEYS, writeStorage } from "../../lib/storage";
import type { AgentLike, PaneStatus } from "../terminals/paneSpecs";
import {
  canDrag,
  canDrop,
  changeText,
  COLUMNS,
  columnTasks,
  conflictText,
  headerLine,
  keyMove,
  moveHint,
  preselectedAgent,
  relativeTime,
  runAll,
  runButton,
  runningPill,
  type Column,
  type WorktreeFacts,
} from "./boardLogic";
import type { BoardSnapshot, BoardTask, TaskStatus } from "./boardStore";
import type { Suggestion } from "./taskRunner";
import "./board.css";

export type BoardOps = {
  add: (title: string, notes: string, agent: string) => BoardTask;
  update: (id: string, fields: Partial<BoardTask>) => void;
  remove: (id: string) => void;
  removeMany: (ids: readonly string[]) => void;
  move: (id: string, status: TaskStatus, before: string | null) => void;
};

export type RunOps = {
  run: (tasks: readonly BoardTask[]) => Promise<void>;
  stop: (task: BoardTask) => void;
  showTerminal: (task: BoardTask) => void;
  review: (task: BoardTask) => void;
  merge: (task: BoardTask) => Promise<void>;
  /** `worktree`: what the poller last saw of the task's worktree, when known. */
  discard: (task: BoardTask, worktree?: WorktreeFacts) => Promise<void>;
};

export type BoardViewProps = {
  board: BoardSnapshot;
  ops: BoardOps;
  runner: RunOps;
  hasProject: boolean;
  agents: readonly AgentLike[];
  worktrees: readonly (WorktreeFacts & { name: string })[];
  /** Task id -> its pane's key and status. */
  panes: Readonly<Record<string, { key: string; status: PaneStatus }>>;
  gitReady: boolean;
  capacity: number;
  suggestions: readonly Suggestion[];
  onOpenChanges: () => void;
  /** The frame's project choice, offered while no project is open. */
  onOpenProject: () => void;
  /** The palette's "New task" asks for the composer; the view answers once it is open. */
  composeRequested: boolean;
  onComposeOpened: () => void;
};

const AGENT_KEY = STORAGE_KEYS.boardAgent;

function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target.isContentEditable ||
    target.tagName === "INPUT" ||
    target.tagName === "TEXTAREA" ||
    target.closest(".xterm") !== null
  );
}

export function BoardView(p: BoardViewProps) {
  const [composing, setComposing] = useState(p.composeRequested);
  const [dragging, setDragging] = useState<BoardTask | null>(null);
  // A card moved by keys lands in another place (or column): the focus follows it.
  const [follow, setFollow] = useState<{ id: string; n: number } | null>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!follow) return;
    const cards = viewRef.current?.querySelectorAll<HTMLElement>("article[data-task]") ?? [];
    [...cards].find((card) => card.dataset.task === follow.id)?.focus();
  }, [follow]);
  // The composer closed by Esc or Cancel leaves the focus on the button that
  // takes its place, not on the page.
  const newTaskButton = useRef<HTMLButtonElement>(null);
  const [closedComposer, setClosedComposer] = useState(0);
  useLayoutEffect(() => {
    if (closedComposer > 0) newTaskButton.current?.focus();
  }, [closedComposer]);
  // A card deleted leaves the focus on the card now in its place in the
  // column (else the one before it), or on "+ New task" when none is left.
  const removeCard = (task: BoardTask) => {
    const column = columnTasks(p.board.tasks, task.status);
    const at = column.findIndex((t) => t.id === task.id);
    const next = column[at + 1] ?? column[at - 1] ?? null;
    p.ops.remove(task.id);
    if (next) setFollow((f) => ({ id: next.id, n: (f?.n ?? 0) + 1 }));
    else setClosedComposer((n) => n + 1);
  };
  // Focus that an action takes from the page (its button goes, or its card
  // moves to another column when a run starts, stops, merges or is
  // discarded) comes back to that card, or else to "+ New task".
  const focusInside = useRef(false);
  const focusCard = useRef<string | null>(null);
  const onViewFocus = (e: FocusEvent) => {
    focusInside.current = true;
    focusCard.current = (e.target as HTMLElement).closest<HTMLElement>("article[data-task]")?.dataset.task ?? null;
  };
  const onViewBlur = (e: FocusEvent) => {
    if (e.relatedTarget instanceof Node && !viewRef.current?.contains(e.relatedTarget)) focusInside.current = false;
  };
  // A click on the bare board puts the focus there on purpose.
  const onViewMouseDown = (e: MouseEvent) => {
    if (!(e.target as HTMLElement).closest("button, input, textarea, [tabindex]")) focusInside.current = false;
  };
  useLayoutEffect(() => {
    const view = viewRef.current;
    const active = document.activeElement;
    if (!focusInside.current || !view || (active !== null && active !== document.body)) return;
    const id = focusCard.current;
    const card = id ? [...view.querySelectorAll<HTMLElement>("article[data-task]")].find((c) => c.dataset.task === id) : undefined;
    (card ?? newTaskButton.current)?.focus();
  });
  const moveByKey = (task: BoardTask, key: string): boolean => {
    const to = keyMove(task, p.board.tasks, key);
    if (!to) return false;
    p.ops.move(task.id, to.status, to.before);
    setFollow((f) => ({ id: task.id, n: (f?.n ?? 0) + 1 }));
    return true;
  };
  const [now, setNow] = useState(() => Date.now());
  const installed = p.agents.filter((a) => a.installed);
  const { tasks, loaded } = p.board;

  // Relative times move on once a minute; nothing else ticks while idle.
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);

  // The palette's "New task" opens the composer, also when the view is already shown.
  if (p.composeRequested && !composing) setComposing(true);
  const { composeRequested, onComposeOpened } = p;
  useEffect(() => {
    if (composeRequested) onComposeOpened();
  }, [composeRequested, onComposeOpened]);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "n" && e.key !== "N") return;
      if (e.ctrlKey || e.metaKey || e.altKey || isTypingTarget(e.target)) return;
      e.preventDefault();
      setComposing(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (!p.hasProject) {
    return (
      <div className="board-view" data-testid="view-board">
        <div className="start-screen">
          <h1 className="view-heading">
            Hand work to <em>your agents.</em>
          </h1>
          <p className="lede">Open a project to keep its tasks here. Each task runs in its own agent, on its own branch.</p>
          <button type="button" className="button primary" onClick={p.onOpenProject}>
            Open folder
          </button>
        </div>
      </div>
    );
  }
  if (!loaded) {
    return (
      <div className="board-view" data-testid="view-board">
        <p className="board-loading muted">Loading board…</p>
      </div>
    );
  }

  const allRun = runAll(tasks, new Set(installed.map((a) => a.id)), p.gitReady, p.capacity);
  const empty = tasks.length === 0;
  const composer = (wide: boolean) => (
    <Composer
      wide={wide}
      agents={installed}
      canClose={!wide}
      onClose={() => {
        setComposing(false);
        setClosedComposer((n) => n + 1);
      }}
      onAdd={(title, notes, agent, run) => {
        const task = p.ops.add(title, notes, agent);
        if (run) void p.runner.run([task]);
        // The first task turns the empty board into columns: the column's
        // composer takes over, its title line focused for the next task.
        if (wide) setComposing(true);
      }}
    />
  );

  return (
    <div className="board-view" data-testid="view-board" ref={viewRef} onFocus={onViewFocus} onBlur={onViewBlur} onMouseDown={onViewMouseDown}>
      <header className="board-head">
        <div>
          <h1 className="view-heading">Board</h1>
          <p className="board-summary muted">{headerLine(tasks)}</p>
        </div>
        <div className="board-actions">
          {!p.gitReady && (
            <button type="button" className="button small" onClick={p.onOpenChanges}>
              Tasks run on their own branch. Set up git first
            </button>
          )}
          {allRun && (
            <button type="button" className="button small" title={allRun.tooltip} onClick={() => void p.runner.run(allRun.tasks)}>
              {allRun.label}
            </button>
          )}
          <button type="button" className="button small primary" onClick={() => setComposing(true)}>
            New task <kbd>N</kbd>
          </button>
        </div>
      </header>

      {empty && !composing ? (
        <section className="board-empty">
          <h2 className="view-heading large">
            Hand work to <em>your agents.</em>
          </h2>
          {composer(true)}
          <Suggestions items={p.suggestions} onPick={(s) => addSuggestion(p, s, installed)} />
        </section>
      ) : (
        <div className="board-columns">
          {COLUMNS.map((column) => (
            <BoardColumn key={column.id} column={column} p={p} dragging={dragging} setDragging={setDragging}>
              {column.id === "todo" &&
                (composing ? (
                  composer(false)
                ) : (
                  <button type="button" className="board-new button quiet" ref={newTaskButton} onClick={() => setComposing(true)}>
                    + New task
                  </button>
                ))}
              {columnTasks(tasks, column.id).map((task) => (
                <TaskCard key={task.id} task={task} p={p} now={now} setDragging={setDragging} onMoveKey={moveByKey} onRemove={removeCard} />
              ))}
              {column.id === "todo" && p.suggestions.length > 0 && (
                <Suggestions items={p.suggestions} onPick={(s) => addSuggestion(p, s, installed)} />
              )}
            </BoardColumn>
          ))}
        </div>
      )}
    </div>
  );
}

function addSuggestion(p: BoardViewProps, s: Suggestion, installed: readonly AgentLike[]) {
  const agent = preselectedAgent(readStorage(AGENT_KEY), installed) ?? "claude";
  p.ops.add(s.title, s.notes, agent);
}

function Suggestions({ items, onPick }: { items: readonly Suggestion[]; onPick: (s: Suggestion) => void }) {
  if (items.length === 0) return null;
  return (
    <div className="board-suggestions">
      <div className="section-label">From the map</div>
      {items.map((s) => (
        <button key={s.title} type="button" className="board-suggestion" title={s.notes} onClick={() => onPick(s)}>
          <span className="status-badge status-broken" />
          <span className="board-suggestion-title">{s.title}</span>
          <span className="board-suggestion-reason">{s.reason}</span>
        </button>
      ))}
    </div>
  );
}

function BoardColumn(props: {
  column: Column;
  p: BoardViewProps;
  dragging: BoardTask | null;
  setDragging: (t: BoardTask | null) => void;
  children: ReactNode;
}) {
  const { column, p, dragging } = props;
  const [over, setOver] = useState(false);
  const list = columnTasks(p.board.tasks, column.id);
  const agentInstalled = (t: BoardTask) => p.agents.some((a) => a.id === t.agent && a.installed);
  const allowed = dragging !== null && canDrop(dragging.status, column.id, p.gitReady, agentInstalled(dragging));

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    const task = dragging;
    props.setDragging(null);
    if (!task || !allowed) return;
    if (column.id === "running") {
      void p.runner.run([task]);
      return;
    }
    const before = (e.target as HTMLElement).closest<HTMLElement>("[data-task]")?.dataset.task ?? null;
    p.ops.move(task.id, column.id, before === task.id ? null : before);
  };

  const showEmpty = column.id !== "todo" && list.length === 0 && dragging === null;
  const label = list.length > 0 ? String(list.length) : "";
  return (
    <section
      className={`board-column${allowed ? " droppable" : ""}${allowed && over ? " over" : ""}`}
      data-column={column.id}
      aria-label={column.heading}
      onDragOver={(e) => {
        if (!allowed) return;
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={onDrop}
    >
      <div className="board-column-head">
        <span className="board-column-title">{column.heading}</span>
        <span className="board-count">{label}</span>
        {column.id === "done" && list.length > 0 && (
          <button type="button" className="board-link" onClick={() => p.ops.removeMany(list.map((t) => t.id))}>
            Clear
          </button>
        )}
      </div>
      <div className="board-column-body">
        {column.id === "running" && allowed && <p className="board-drop-hint">Drop to start it on its own branch</p>}
        {props.children}
        {showEmpty && <p className="board-empty-text">{column.empty}</p>}
      </div>
    </section>
  );
}

function ConfirmButton(props: { label: string; question: string; onConfirm: () => void; disabled?: boolean }) {
  return <SharedConfirm {...props} armedClassName="button small board-armed" />;
}

function TaskCard(props: {
  task: BoardTask;
  p: BoardViewProps;
  now: number;
  setDragging: (t: BoardTask | null) => void;
  /** Alt with an arrow key on the card: true when it moved. */
  onMoveKey: (task: BoardTask, key: string) => boolean;
  onRemove: (task: BoardTask) => void;
}) {
  const { task, p, now } = props;
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState<"merge" | "discard" | null>(null);
  const agent = p.agents.find((a) => a.id === task.agent) ?? null;
  const worktree = task.worktree ? (p.worktrees.find((w) => w.name === task.worktree) ?? null) : null;
  const pane = p.panes[task.id] ?? null;
  const status = task.status;
  // The edit form closed (saved or not) gives the focus back to its card.
  const cardRef = useRef<HTMLElement>(null);
  const [closedEdit, setClosedEdit] = useState(0);
  useLayoutEffect(() => {
    if (closedEdit > 0) cardRef.current?.focus();
  }, [closedEdit]);

  if (editing) {
    const close = () => {
      setEditing(false);
      setClosedEdit((n) => n + 1);
    };
    return <EditForm task={task} onSave={(title, notes) => p.ops.update(task.id, { title, notes })} onClose={close} />;
  }

  const settle = (kind: "merge" | "discard", op: Promise<void>) => {
    setBusy(kind);
    void op.finally(() => setBusy(null));
  };

  let foot: ReactNode = null;
  if (status === "running") {
    const pill = runningPill(task, pane?.status ?? null);
    foot = <span className={`board-pill ${pill.tone}`}>{pill.text}</span>;
  } else if (status === "review" && worktree) foot = <span className="board-changes">{changeText(worktree)}</span>;
  else if (status === "done") foot = <span className="board-time">Merged {relativeTime(task.updated, now)}</span>;
  else if (status === "todo") foot = <span className="board-time">{relativeTime(task.created, now)}</span>;

  const run = runButton(p.gitReady, agent, task.agent, p.capacity);
  const conflicts = conflictText(task, agent?.name ?? null, worktree?.fromBranch ?? null);
  const clickable = (status === "running" && pane) || status === "review";
  const marked = pane?.status === "waiting" ? " needs-you" : pane?.status === "working" ? " working" : "";
  const tone = toneFor(task.agent);

  const onCardClick = () => {
    if (status === "running" && pane) p.runner.showTerminal(task);
    else if (status === "review") p.runner.review(task);
  };

  // Keys on the card itself (not on its buttons): Enter does what a click
  // does, Alt with an arrow moves it as dragging would.
  const onCardKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && e.key.startsWith("Arrow")) {
      if (props.onMoveKey(task, e.key)) e.preventDefault();
    } else if ((e.key === "Enter" || e.key === " ") && clickable) {
      e.preventDefault();
      onCardClick();
    }
  };

  const hint = moveHint(status);
  const hasConflicts = (task.conflicts?.length ?? 0) > 0;
  return (
    <article
      ref={cardRef}
      className={`board-card${marked}${clickable ? " clickable" : ""}`}
      data-task={task.id}
      tabIndex={0}
      aria-label={task.title}
      aria-keyshortcuts={status === "todo" ? "Alt+ArrowUp Alt+ArrowDown Alt+ArrowRight" : status === "done" ? "Alt+ArrowLeft" : undefined}
      draggable={canDrag(status)}
      title={status === "running" && pane ? "Show its terminal" : status === "review" ? "Open the review" : hint}
      onClick={clickable ? onCardClick : undefined}
      onKeyDown={onCardKey}
      onDragStart={(e) => {
        e.dataTransfer.setData("text/plain", task.id);
        e.dataTransfer.effectAllowed = "move";
        props.setDragging(task);
      }}
      onDragEnd={() => props.setDragging(null)}
    >
      <div className="board-card-title" onDoubleClick={status === "todo" ? () => setEditing(true) : undefined}>
        {task.title}
      </div>
      {status !== "done" && task.notes && <div className="board-card-notes">{task.notes}</div>}
      {conflicts && <div className="board-card-conflicts">{conflicts}</div>}
      <div className="board-card-foot">
        <span className="monogram small" style={{ background: tone.bg, color: tone.fg }}>
          {agent?.monogram ?? "?"}
        </span>
        {task.worktree && status !== "done" ? (
          <span className="board-branch mono" title={`Branch quorv/${task.worktree}`}>
            {task.worktree}
          </span>
        ) : (
          <span className="board-agent">{agent?.name ?? task.agent}</span>
        )}
        <span className="spacer" />
        {foot}
      </div>
      <div className="board-card-actions" onClick={(e) => e.stopPropagation()}>
        {status === "todo" && (
          <>
            <ConfirmButton label="Delete" question="Delete?" onConfirm={() => props.onRemove(task)} />
            <button type="button" className="button small quiet" onClick={() => setEditing(true)}>
              Edit
            </button>
            <button type="button" className="button small" disabled={run.disabled} title={run.tooltip} onClick={() => void p.runner.run([task])}>
              {run.label}
            </button>
          </>
        )}
        {status === "running" && (
          <>
            <ConfirmButton label="Stop" question="Stop agent?" onConfirm={() => p.runner.stop(task)} />
            {pane && (
              <button type="button" className="button small" onClick={() => p.runner.showTerminal(task)}>
                {pane.status === "waiting" ? "Answer" : "Show terminal"}
              </button>
            )}
          </>
        )}
        {status === "review" && (
          <>
            <ConfirmButton
              label="Discard work"
              question="Discard?"
              disabled={busy !== null}
              onConfirm={() => settle("discard", p.runner.discard(task, worktree ?? undefined))}
            />
            <button type="button" className="button small quiet" title="Open the review" onClick={() => p.runner.review(task)}>
              Review
            </button>
            {/* After a refused merge the card asks to continue: that is its first action then. */}
            {pane ? (
              <button type="button" className={`button small${hasConflicts ? " primary" : ""}`} onClick={() => p.runner.showTerminal(task)}>
                Terminal
              </button>
            ) : (
              <button
                type="button"
                className={`button small${hasConflicts ? " primary" : ""}`}
                title="Reopen the agent in this task's branch"
                disabled={!agent?.installed}
                onClick={() => void p.runner.run([task])}
              >
                Continue
              </button>
            )}
            <button
              type="button"
              className={`button small${hasConflicts ? "" : " primary"}`}
              disabled={busy !== null || !worktree || (worktree.files.length === 0 && worktree.commits === 0)}
              onClick={() => settle("merge", p.runner.merge(task))}
            >
              {busy === "merge" ? "Merging…" : "Merge"}
            </button>
          </>
        )}
        {status === "done" && <ConfirmButton label="Remove" question="Remove?" onConfirm={() => props.onRemove(task)} />}
      </div>
    </article>
  );
}

function EditForm({ task, onSave, onClose }: { task: BoardTask; onSave: (title: string, notes: string) => void; onClose: () => void }) {
  const [title, setTitle] = useState(task.title);
  const [notes, setNotes] = useState(task.notes);
  const save = () => {
    if (title.trim() !== "") onSave(title.trim(), notes.trim());
    onClose();
  };
  const onKey = (e: KeyboardEvent, titleLine: boolean) => {
    if (e.key === "Escape") onClose();
    else if (e.key === "Enter" && (e.ctrlKey || e.metaKey || (titleLine && !e.shiftKey))) {
      e.preventDefault();
      save();
    }
  };
  return (
    <article className="board-card editing" data-task={task.id}>
      <input className="board-input" autoFocus value={title} aria-label="Title" onChange={(e) => setTitle(e.target.value)} onKeyDown={(e) => onKey(e, true)} />
      <textarea className="board-input" rows={3} placeholder="Details (optional)" value={notes} onChange={(e) => setNotes(e.target.value)} onKeyDown={(e) => onKey(e, false)} />
      <div className="board-card-actions">
        <button type="button" className="button small quiet" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button small primary" onClick={save}>
          Save
        </button>
      </div>
    </article>
  );
}

function Composer(props: {
  wide: boolean;
  agents: readonly AgentLike[];
  canClose: boolean;
  onClose: () => void;
  onAdd: (title: string, notes: string, agent: string, run: boolean) => void;
}) {
  const [title, setTitle] = useState("");
  const [notes, setNotes] = useState("");
  const [agent, setAgent] = useState<string | null>(() => preselectedAgent(readStorage(AGENT_KEY), props.agents));
  const titleRef = useRef<HTMLInputElement>(null);
  const chosen = agent !== null && props.agents.some((a) => a.id === agent) ? agent : preselectedAgent(readStorage(AGENT_KEY), props.agents);
  const canAdd = title.trim() !== "" && chosen !== null;

  const add = (run: boolean) => {
    if (!canAdd || chosen === null) return;
    writeStorage(AGENT_KEY, chosen);
    props.onAdd(title, notes, chosen, run);
    setTitle("");
    setNotes("");
    titleRef.current?.focus();
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      add(true);
    } else if (e.key === "Escape" && props.canClose) props.onClose();
  };

  return (
    <div className={`board-composer${props.wide ? " wide" : ""}`} onKeyDown={onKey}>
      <input
        ref={titleRef}
        className="board-input"
        autoFocus
        placeholder="What should an agent do?"
        aria-label="What should an agent do?"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.ctrlKey && !e.metaKey) {
            e.preventDefault();
            add(false);
          }
        }}
      />
      <textarea
        className="board-input"
        rows={2}
        placeholder="Details, files, what done looks like (optional)"
        aria-label="Details"
        value={notes}
        onChange={(e) => setNotes(e.target.value)}
      />
      {props.agents.length === 0 ? (
        <p className="board-note muted">Install an agent CLI to run tasks.</p>
      ) : (
        <div className="board-agents" role="radiogroup" aria-label="Agent">
          {props.agents.map((a) => {
            const tone = toneFor(a.id);
            return (
              <button
                key={a.id}
                type="button"
                role="radio"
                aria-checked={a.id === chosen}
                className={`board-agent-choice${a.id === chosen ? " on" : ""}`}
                onClick={() => setAgent(a.id)}
              >
                <span className="monogram small" style={{ background: tone.bg, color: tone.fg }}>
                  {a.monogram}
                </span>
                {a.name}
              </button>
            );
          })}
        </div>
      )}
      <div className="board-composer-foot">
        {props.wide && (
          <span className="board-keys muted">
            <kbd>Enter</kbd> add · <kbd>Ctrl</kbd>
            <kbd>Enter</kbd> add and run
          </span>
        )}
        <span className="spacer" />
        {props.canClose && (
          <button type="button" className="button small quiet" title="Esc" onClick={props.onClose}>
            Cancel
          </button>
        )}
        <button type="button" className="button small" title="Enter" disabled={!canAdd} onClick={() => add(false)}>
          Add
        </button>
        <button type="button" className="button small primary" title="Ctrl+Enter: add and start it on its own branch" disabled={!canAdd} onClick={() => add(true)}>
          {props.wide ? "Add and run" : "Run"}
        </button>
      </div>
    </div>
  );
}
