import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentLike } from "../terminals/paneSpecs";
import { BoardView, type BoardViewProps } from "./BoardView";
import { BoardStore, type BoardTask } from "./boardStore";

const agents: AgentLike[] = [
  { id: "claude", name: "Claude Code", command: "claude", monogram: "CC", installed: true },
  { id: "codex", name: "Codex", command: "codex", monogram: "CX", installed: false },
];

function task(id: string, fields: Partial<BoardTask> = {}): BoardTask {
  return { id, title: `Task ${id}`, notes: "", agent: "claude", status: "todo", worktree: null, created: Date.now(), updated: Date.now(), ...fields };
}

function setup(tasks: BoardTask[], overrides: Partial<BoardViewProps> = {}) {
  const base = setupProps();
  const props: BoardViewProps = { ...base, ...overrides, board: overrides.board ?? { ...base.board, tasks } };
  render(<BoardView {...props} />);
  return { ops: base.ops, runner: base.runner, props };
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

// The view over a real board store, so that its edits show.
async function live(tasks: BoardTask[], overrides: Partial<BoardViewProps> = {}) {
  let clock = 10_000;
  const store = new BoardStore({ load: async () => ({ tasks }), save: async () => null, now: () => ++clock, random: Math.random });
  store.configure("/p");
  function Live() {
    const board = useSyncExternalStore(store.subscribe, store.getSnapshot);
    const base = { ...setupProps(), ...overrides, board, ops: store };
    return <BoardView {...base} />;
  }
  render(<Live />);
  await act(async () => {});
  return store;
}

function setupProps() {
  const runner = {
    run: vi.fn(() => Promise.resolve()),
    stop: vi.fn(),
    showTerminal: vi.fn(),
    review: vi.fn(),
    merge: vi.fn(() => Promise.resolve()),
    discard: vi.fn(() => Promise.resolve()),
  };
  const ops = {
    add: vi.fn((title: string, notes: string, agent: string) => task("new", { title, notes, agent })),
    update: vi.fn(),
    remove: vi.fn(),
    removeMany: vi.fn(),
    move: vi.fn(),
  };
  return {
    board: { root: "/p", tasks: [] as BoardTask[], loaded: true, changed: false },
    ops,
    runner,
    hasProject: true,
    agents,
    worktrees: [],
    panes: {},
    gitReady: true,
    capacity: 4,
    suggestions: [],
    onOpenChanges: vi.fn(),
    onOpenProject: vi.fn(),
    composeRequested: false,
    onComposeOpened: vi.fn(),
  };
}

const column = (id: string) => [...document.querySelectorAll(`[data-column=${id}] article[data-task]`)].map((a) => a.getAttribute("data-task"));
const focusedTask = () => document.activeElement?.getAttribute("data-task");
const altKey = (key: string) => act(() => void fireEvent.keyDown(document.activeElement!, { key, altKey: true }));

describe("BoardView", () => {
  it("greets an empty board with a wide composer that adds and runs", () => {
    const { ops, runner } = setup([]);
    expect(screen.getByText("your agents.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("What should an agent do?"), { target: { value: "  Fix the build " } });
    fireEvent.click(screen.getByText("Add and run"));
    expect(ops.add).toHaveBeenCalledWith("  Fix the build ", "", "claude");
    expect(runner.run).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("quorvallen.board.agent")).toBe("claude");
  });

  it("opens the composer on N, but not while typing in a field", () => {
    setup([task("a")]);
    const input = document.createElement("input");
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: "n" });
    expect(screen.queryByLabelText("What should an agent do?")).toBeNull();
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    expect(screen.queryByLabelText("What should an agent do?")).toBeNull();
    fireEvent.keyDown(window, { key: "n" });
    expect(screen.getByLabelText("What should an agent do?")).toBeTruthy();
    input.remove();
  });

  it("adds with Enter in the title and keeps the composer open, runs with Ctrl+Enter", () => {
    const { ops, runner } = setup([task("a")], { composeRequested: true });
    const title = screen.getByLabelText("What should an agent do?") as HTMLInputElement;
    fireEvent.change(title, { target: { value: "One" } });
    fireEvent.keyDown(title, { key: "Enter" });
    expect(ops.add).toHaveBeenLastCalledWith("One", "", "claude");
    expect(title.value).toBe("");
    expect(runner.run).not.toHaveBeenCalled();
    fireEvent.change(title, { target: { value: "Two" } });
    fireEvent.keyDown(title, { key: "Enter", ctrlKey: true });
    expect(runner.run).toHaveBeenCalledTimes(1);
  });

  it("labels Run as Queue without capacity and disables it for an agent that is not installed", () => {
    setup([task("a"), task("b", { agent: "codex" })], { capacity: 0 });
    const buttons = screen.getAllByRole("button", { name: "Queue" }) as HTMLButtonElement[];
    expect(buttons.map((b) => [b.disabled, b.title])).toEqual([
      [false, "No free terminal: it will start when one closes"],
      [true, "Codex isn't installed"],
    ]);
  });

  it("deletes only on a second click within 3 seconds", () => {
    vi.useFakeTimers();
    try {
      const { ops } = setup([task("a")]);
      fireEvent.click(screen.getByText("Delete"));
      expect(ops.remove).not.toHaveBeenCalled();
      act(() => void vi.advanceTimersByTime(3000));
      fireEvent.click(screen.getByText("Delete"));
      fireEvent.click(screen.getByText("Delete?"));
      expect(ops.remove).toHaveBeenCalledWith("a");
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows each running pill and review facts, and merges a task with changes", () => {
    const { runner } = setup(
      [
        task("r", { status: "running", worktree: "w1" }),
        task("q", { status: "running", queued: true }),
        task("v", { status: "review", worktree: "w2" }),
      ],
      {
        panes: { r: { key: "k", status: "waiting" } },
        worktrees: [{ name: "w2", files: [1, 2], adds: 7, dels: 1, commits: 1, fromBranch: "main" }],
      },
    );
    expect(screen.getByText("Needs you")).toBeTruthy();
    expect(screen.getByText("Queued")).toBeTruthy();
    expect(screen.getByText("2 files +7 −1")).toBeTruthy();
    fireEvent.click(screen.getByText("Answer"));
    expect(runner.showTerminal).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText("Merge"));
    expect(runner.merge).toHaveBeenCalledTimes(1);
    expect(screen.getByText("2 running · 1 ready to review")).toBeTruthy();
  });

  it("disables Merge for a worktree with neither changes nor commits", () => {
    setup([task("v", { status: "review", worktree: "w2" })], {
      worktrees: [{ name: "w2", files: [], adds: 0, dels: 0, commits: 0, fromBranch: "main" }],
    });
    expect((screen.getByText("Merge") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("No changes")).toBeTruthy();
  });

  it("clears every done task at once", () => {
    // Done is newest first: fixed times, so that a clock tick between the two makes no other order.
    const { ops } = setup([task("d1", { status: "done", updated: 2 }), task("d2", { status: "done", updated: 1 }), task("t")]);
    fireEvent.click(screen.getByText("Clear"));
    expect(ops.removeMany).toHaveBeenCalledWith(["d1", "d2"]);
  });

  it("after the first task of an empty board, the title line has the focus for the next", async () => {
    await live([]);
    const title = screen.getByLabelText("What should an agent do?");
    title.focus();
    fireEvent.change(title, { target: { value: "First" } });
    fireEvent.keyDown(title, { key: "Enter" });
    await act(async () => {});
    expect(column("todo")).toHaveLength(1);
    expect(document.activeElement).toBe(screen.getByLabelText("What should an agent do?"));
  });

  it("leaves the focus on the next card, the one before, or + New task when a card is deleted", async () => {
    await live([task("a"), task("b"), task("c"), task("d", { status: "done" })]);
    const remove = (id: string, label: string) => {
      const card = document.querySelector(`[data-task="${id}"]`) as HTMLElement;
      act(() => card.focus());
      fireEvent.click(within(card).getByText(label));
      fireEvent.click(within(card).getByText(`${label}?`));
    };
    remove("b", "Delete");
    expect(column("todo")).toEqual(["a", "c"]);
    expect(focusedTask()).toBe("c");
    remove("c", "Delete");
    expect(focusedTask()).toBe("a");
    remove("d", "Remove");
    expect(column("done")).toEqual([]);
    expect(document.activeElement?.textContent).toBe("+ New task");
  });

  it("moves cards with Alt and the arrows as dragging does, the focus staying on the card", async () => {
    const store = await live([task("a"), task("b"), task("c"), task("d", { status: "done" })]);
    act(() => (document.querySelector('[data-task="b"]') as HTMLElement).focus());
    altKey("ArrowUp");
    expect(column("todo")).toEqual(["b", "a", "c"]);
    altKey("ArrowUp");
    expect(column("todo")).toEqual(["b", "a", "c"]);
    altKey("ArrowDown");
    altKey("ArrowDown");
    expect(column("todo")).toEqual(["a", "c", "b"]);
    expect(focusedTask()).toBe("b");
    altKey("ArrowRight");
    expect(column("done")).toContain("b");
    expect(store.tasks().find((t) => t.id === "b")!.status).toBe("done");
    expect(focusedTask()).toBe("b");
    act(() => (document.querySelector('[data-task="d"]') as HTMLElement).focus());
    altKey("ArrowLeft");
    expect(column("todo")).toEqual(["a", "c", "d"]);
    expect(focusedTask()).toBe("d");
  });

  // What the runner does to a task once the button pressed on its card has
  // done its work: the card, and so the button, leaves for another column.
  it.each([
    { name: "Run", from: task("a"), button: "Run", after: { status: "running", worktree: "w1" } as const, column: "running" },
    // (set after the load, which turns a running task into one to review)
    { name: "Stop", from: task("a", { worktree: "w1" }), before: { status: "running" } as const, button: "Stop", after: { status: "review" } as const, column: "review" },
    { name: "Merge", from: task("a", { status: "review", worktree: "w1" }), button: "Merge", after: { status: "done", worktree: null } as const, column: "done" },
    { name: "Discard", from: task("a", { status: "review", worktree: "w1" }), button: "Discard work", after: { status: "todo", worktree: null } as const, column: "todo" },
  ])("keeps the focus on the card when $name moves it to another column", async ({ from, before, button, after, column: to }) => {
    const worktrees = [{ name: "w1", branch: "quorv/w1", fromBranch: "main", files: ["a.txt"], adds: 1, dels: 0, commits: 1, missing: false }];
    const store = await live([from, task("b")], { worktrees });
    if (before) act(() => store.update("a", before));
    const pressed = within(document.querySelector('[data-task="a"]') as HTMLElement).getByText(button);
    act(() => pressed.focus());
    act(() => store.update("a", after));
    expect(column(to)).toContain("a");
    expect(focusedTask()).toBe("a");
  });

  it("gives the focus to + New task when Clear empties Done", async () => {
    await live([task("a"), task("d", { status: "done" })]);
    const clear = screen.getByText("Clear");
    act(() => clear.focus());
    fireEvent.click(clear);
    expect(column("done")).toEqual([]);
    expect(document.activeElement?.textContent).toBe("+ New task");
  });

  it("opens the review from a focused card or its Review button", () => {
    const { runner } = setup([task("v", { status: "review", worktree: "w2" })]);
    const card = document.querySelector('[data-task="v"]') as HTMLElement;
    expect(card.tabIndex).toBe(0);
    card.focus();
    fireEvent.keyDown(card, { key: "Enter" });
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    expect(runner.review).toHaveBeenCalledTimes(2);
  });

  it("makes Continue the first action of a card whose merge was refused", () => {
    setup([task("v", { status: "review", worktree: "w2", conflicts: ["src/app.ts"] })], {
      worktrees: [{ name: "w2", files: [1], adds: 1, dels: 0, commits: 1, fromBranch: "main" }],
    });
    expect(screen.getByText(/Continue the task and Claude Code will be asked to merge main in first/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Continue" }).className).toContain("primary");
    expect(screen.getByRole("button", { name: "Merge" }).className).not.toContain("primary");
  });

  it("waits for the load before showing anything", () => {
    setup([], { board: { root: "/p", tasks: [], loaded: false, changed: false } });
    expect(screen.getByText("Loading board…")).toBeTruthy();
  });

  it("offers to open a folder while no project is open", () => {
    const { props } = setup([], { hasProject: false, board: { root: null, tasks: [], loaded: false, changed: false } });
    expect(screen.queryByText("Loading board…")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
    expect(props.onOpenProject).toHaveBeenCalledTimes(1);
  });
});
