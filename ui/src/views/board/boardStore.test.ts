import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BoardStore, newTaskId, normaliseBoard, type BoardTask } from "./boardStore";

function task(fields: Partial<BoardTask>): BoardTask {
  return { id: "t1", title: "T", notes: "", agent: "claude", status: "todo", worktree: null, created: 1, updated: 1, ...fields };
}

function harness(loaded: unknown = { tasks: [] }) {
  let clock = 1_000;
  const deps = {
    load: vi.fn(() => Promise.resolve(loaded)),
    save: vi.fn((_root: string, _board: { tasks: BoardTask[] }) => Promise.resolve(null)),
    now: () => clock,
    random: () => 0.123456789,
  };
  const store = new BoardStore(deps);
  return { store, deps, tick: (ms: number) => (clock += ms) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("normaliseBoard", () => {
  it.each([
    ["nothing stored", null, []],
    ["no tasks key", { other: 1 }, []],
    ["tasks not an array", { tasks: 5 }, []],
    ["entries that are not tasks are dropped", { tasks: [1, "x", null] }, []],
  ])("%s", (_name, value, tasks) => {
    expect(normaliseBoard(value)).toEqual(tasks);
  });

  it("sends running tasks to Review with a worktree and to To do without, unqueued", () => {
    const tasks = normaliseBoard({
      tasks: [
        task({ id: "a", status: "running", worktree: "claude-1" }),
        task({ id: "b", status: "running", queued: true }),
        task({ id: "c", status: "done" }),
      ],
    });
    expect(tasks.map((t) => [t.id, t.status, t.queued])).toEqual([
      ["a", "review", false],
      ["b", "todo", false],
      ["c", "done", undefined],
    ]);
  });
});

describe("BoardStore", () => {
  it("makes task ids from the time and four random digits", () => {
    expect(newTaskId(1_700_000_000_000, 0.5)).toBe(`t${(1_700_000_000_000).toString(36)}i`);
    expect(newTaskId(35, 0.123456789)).toBe(`tz${(0.123456789).toString(36).slice(2, 6)}`);
  });

  it("loads without saving, then saves once 300 ms after the last of several edits", async () => {
    const h = harness({ tasks: [task({ id: "a", status: "running", worktree: "w" })] });
    h.store.configure("/p");
    await vi.runAllTimersAsync();
    expect(h.store.getSnapshot()).toMatchObject({ loaded: true, changed: false });
    expect(h.deps.save).not.toHaveBeenCalled();

    const added = h.store.add("  Fix parser  ", " notes ", "codex");
    expect(added).toMatchObject({ title: "Fix parser", notes: "notes", status: "todo", worktree: null, created: 1000 });
    await vi.advanceTimersByTimeAsync(200);
    h.tick(200);
    h.store.update(added.id, { title: "Fix the parser" });
    await vi.advanceTimersByTimeAsync(299);
    expect(h.deps.save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.deps.save).toHaveBeenCalledTimes(1);
    const [root, board] = h.deps.save.mock.calls[0];
    expect(root).toBe("/p");
    expect(Object.keys(board)).toEqual(["tasks"]);
    expect(board.tasks.map((t) => [t.title, t.status, t.updated])).toEqual([
      ["Fix the parser", "todo", 1200],
      ["T", "review", 1],
    ]);
  });

  it("shows a board that failed to load as empty and saves nothing until an edit", async () => {
    const h = harness();
    h.deps.load.mockImplementation(() => Promise.reject(new Error("Board file is damaged: x")));
    h.store.configure("/p");
    await vi.runAllTimersAsync();
    expect(h.store.getSnapshot()).toMatchObject({ loaded: true, tasks: [] });
    expect(h.deps.save).not.toHaveBeenCalled();
    h.store.add("New", "", "claude");
    await vi.runAllTimersAsync();
    expect(h.deps.save).toHaveBeenCalledTimes(1);
  });

  it("drops an answer that arrives after the project changed, and saves a pending edit for the old one", async () => {
    const h = harness();
    let resolveFirst: (v: unknown) => void = () => {};
    h.deps.load.mockImplementationOnce(() => new Promise((r) => (resolveFirst = r)));
    h.store.configure("/a");
    h.store.configure("/b");
    resolveFirst({ tasks: [task({ id: "from-a" })] });
    await vi.runAllTimersAsync();
    expect(h.store.getSnapshot().tasks).toEqual([]);

    h.store.add("Only in b", "", "claude");
    h.store.configure("/c");
    expect(h.deps.save).toHaveBeenCalledTimes(1);
    expect(h.deps.save.mock.calls[0][0]).toBe("/b");
  });

  it("sends a waiting save at once on flush, and settles when the save has", async () => {
    const h = harness();
    h.store.configure("/p");
    await vi.runAllTimersAsync();
    let answer: (v: null) => void = () => {};
    h.deps.save.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    h.store.add("Added just before closing", "", "claude");
    const settled = vi.fn();
    void h.store.flush().then(settled);
    expect(h.deps.save).toHaveBeenCalledTimes(1);
    expect(h.deps.save.mock.calls[0][1].tasks.map((t) => t.title)).toEqual(["Added just before closing"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).not.toHaveBeenCalled();
    answer(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toHaveBeenCalled();
    // Nothing waits any more: no second save, neither now nor after the delay.
    await h.store.flush();
    await vi.runAllTimersAsync();
    expect(h.deps.save).toHaveBeenCalledTimes(1);
  });

  it("moves a task before another, or to the end, and clears fields given as undefined", async () => {
    const h = harness({ tasks: [task({ id: "a" }), task({ id: "b" }), task({ id: "c", conflicts: ["x.ts"] })] });
    h.store.configure("/p");
    await vi.runAllTimersAsync();
    h.store.move("c", "todo", "a");
    expect(h.store.tasks().map((t) => t.id)).toEqual(["c", "a", "b"]);
    h.store.move("c", "done", null);
    expect(h.store.tasks().map((t) => `${t.id}:${t.status}`)).toEqual(["a:todo", "b:todo", "c:done"]);
    h.store.move("a", "todo", "missing");
    expect(h.store.tasks().map((t) => t.id)).toEqual(["b", "c", "a"]);
    h.store.update("c", { conflicts: undefined });
    expect("conflicts" in h.store.tasks()[1]).toBe(false);
    h.store.removeMany(["a", "b"]);
    expect(h.store.tasks().map((t) => t.id)).toEqual(["c"]);
  });
});
