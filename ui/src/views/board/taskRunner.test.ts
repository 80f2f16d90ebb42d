import { describe, expect, it, vi } from "vitest";
import type { PaneSpec, PaneStatus } from "../terminals/paneSpecs";
import type { BoardTask } from "./boardStore";
import { suggestTasks, TaskRunner, taskBrief, type RunnerWorktree } from "./taskRunner";

const CLAUDE = { id: "claude", name: "Claude Code", command: "claude", monogram: "C", installed: true };
const CODEX = { id: "codex", name: "Codex", command: "codex", monogram: "X", installed: false };

function task(id: string, fields: Partial<BoardTask> = {}): BoardTask {
  return { id, title: `Task ${id}`, notes: "", agent: "claude", status: "todo", worktree: null, created: 0, updated: 0, ...fields };
}

function worktree(name: string, fields: Partial<RunnerWorktree> = {}): RunnerWorktree {
  return { name, path: `/wt/${name}`, branch: `quorv/${name}`, fromBranch: "main", ...fields };
}

function harness(tasks: BoardTask[], opts: { maxPanes?: number; autoReview?: boolean } = {}) {
  let clock = 100_000;
  let created = 0;
  const state = {
    tasks,
    panes: [] as PaneSpec[],
    statuses: {} as Record<string, PaneStatus>,
    maxPanes: opts.maxPanes ?? 8,
    autoReview: opts.autoReview ?? true,
  };
  const toasts: [string, string][] = [];
  const deps = {
    context: () => ({
      root: "/p",
      maxPanes: state.maxPanes,
      panes: state.panes,
      statuses: state.statuses,
      agents: [CLAUDE, CODEX],
      autoReview: state.autoReview,
    }),
    tasks: () => state.tasks,
    update: (id: string, fields: Partial<BoardTask>) => {
      state.tasks = state.tasks.map((t) => {
        if (t.id !== id) return t;
        const next: Record<string, unknown> = { ...t, ...fields };
        for (const [k, v] of Object.entries(fields)) if (v === undefined) delete next[k];
        return next as BoardTask;
      });
    },
    add: vi.fn((title: string, notes: string, agent: string) => {
      const t = task(`n${state.tasks.length}`, { title, notes, agent });
      state.tasks = [t, ...state.tasks];
      return t;
    }),
    gitWorktrees: vi.fn(() => Promise.resolve([worktree("claude-1"), worktree("gone", { missing: true })])),
    gitWorktreeCreate: vi.fn((_root: string, _agent: string, _label: string) => Promise.resolve(worktree(`new-${++created}`))),
    agentTrustWorktree: vi.fn(() => Promise.resolve(true)),
    gitWorktreeMerge: vi.fn(() => Promise.resolve({ merged: true, conflicts: [] as string[], message: "" })),
    gitWorktreeRemove: vi.fn(() => Promise.resolve(null)),
    openPane: vi.fn((spec: PaneSpec) => {
      state.panes = [...state.panes, spec];
    }),
    closePane: vi.fn((key: string) => {
      state.panes = state.panes.filter((p) => p.key !== key);
    }),
    showPane: vi.fn(),
    openReview: vi.fn(),
    openChanges: vi.fn(),
    refreshGit: vi.fn(),
    toast: (text: string, tone: string) => void toasts.push([text, tone]),
    now: () => clock,
    sleep: vi.fn(() => Promise.resolve()),
  };
  const runner = new TaskRunner(deps);
  const get = (id: string) => state.tasks.find((t) => t.id === id)!;
  const paneOf = (id: string) => state.panes.find((p) => p.task === id)!;
  return { runner, deps, state, toasts, get, paneOf, advance: (ms: number) => (clock += ms) };
}

describe("taskBrief", () => {
  it.each([
    ["title only", task("a", { title: "Fix the parser" }), "Fix the parser."],
    ["title ending in ?", task("a", { title: "Why is it slow?" }), "Why is it slow?"],
    [
      "notes joined by semicolons",
      task("a", { title: "Fix it!", notes: " first line \n\n second line.\r\n" }),
      "Fix it! first line; second line.",
    ],
    [
      "conflicts ask for a merge first",
      task("a", { title: "Go", conflicts: ["a.ts", "b.ts"] }),
      "Go. First merge the latest main into this branch (git merge main) and resolve the conflicts in a.ts, b.ts.",
    ],
  ])("%s", (_name, t, start) => {
    const brief = taskBrief(t, worktree("w"));
    expect(brief.startsWith(start)).toBe(true);
    expect(brief).toContain("You're on branch quorv/w in your own git worktree");
    expect(brief.endsWith("instead of reading whole files or running the compiler yourself.")).toBe(true);
  });

  it("names the base branch placeholders when the worktree has none", () => {
    const brief = taskBrief(task("a", { title: "Go", conflicts: ["x"] }), worktree("w", { fromBranch: null }));
    expect(brief).toContain("First merge the latest base branch into this branch (git merge main)");
  });
});

describe("TaskRunner.run", () => {
  it("starts a task in a new worktree with its brief and a trusted folder", async () => {
    const h = harness([task("a", { title: "Fix parser" })]);
    await h.runner.run(h.state.tasks);
    expect(h.deps.gitWorktreeCreate).toHaveBeenCalledWith("/p", "Claude Code", "Fix parser");
    expect(h.deps.agentTrustWorktree).toHaveBeenCalledWith("/p", "/wt/new-1");
    expect(h.paneOf("a")).toMatchObject({ program: "claude", cwd: "/wt/new-1", worktree: "new-1", args: [] });
    expect(h.paneOf("a").initialInput).toMatch(/^Fix parser\. You're on branch quorv\/new-1/);
    expect(h.get("a")).toMatchObject({ status: "running", queued: false, worktree: "new-1" });
    expect(h.toasts).toEqual([["Task started on its own branch", "success"]]);
    expect(h.deps.refreshGit).toHaveBeenCalled();
  });

  it("resumes an existing worktree without a brief, and replaces a missing one", async () => {
    const h = harness([task("a", { status: "review", worktree: "claude-1" }), task("b", { status: "review", worktree: "gone" })]);
    await h.runner.run(h.state.tasks);
    expect(h.paneOf("a")).toMatchObject({ cwd: "/wt/claude-1", worktree: "claude-1" });
    expect(h.paneOf("a").initialInput).toBeUndefined();
    expect(h.get("b").worktree).toBe("new-1");
    expect(h.paneOf("b").initialInput).toBeDefined();
  });

  it("types a merge-first brief when resuming a task with conflicts, and clears them", async () => {
    const h = harness([task("a", { status: "review", worktree: "claude-1", conflicts: ["x.ts"] })]);
    await h.runner.run(h.state.tasks);
    expect(h.paneOf("a").initialInput).toMatch(/First merge the latest main/);
    expect("conflicts" in h.get("a")).toBe(false);
  });

  it("queues past the capacity, reports both counts, and drains as panes close", async () => {
    const h = harness([task("a"), task("b"), task("c")], { maxPanes: 1 });
    await h.runner.run(h.state.tasks);
    expect(h.state.tasks.map((t) => [t.id, t.status, t.queued])).toEqual([
      ["a", "running", false],
      ["b", "running", true],
      ["c", "running", true],
    ]);
    expect(h.toasts).toEqual([["1 task started, 2 queued until a terminal frees up", "success"]]);
    h.deps.closePane(h.paneOf("a").key);
    h.runner.drainQueue();
    await vi.waitFor(() => expect(h.get("b").queued).toBe(false));
    expect(h.get("c").queued).toBe(true);
  });

  it("puts a task whose start failed back in To do, names it, and starts the others", async () => {
    const h = harness([task("a", { title: "One" }), task("b", { title: "Two" })]);
    h.deps.gitWorktreeCreate.mockImplementationOnce(() => Promise.reject("Make a first commit before starting agents in worktrees"));
    await h.runner.run(h.state.tasks);
    expect(h.get("a")).toMatchObject({ status: "todo", queued: false });
    expect(h.get("b").status).toBe("running");
    expect(h.toasts[0]).toEqual(['Couldn\'t start "One": Make a first commit before starting agents in worktrees', "warn"]);
  });

  it("skips tasks whose agent is not installed and tasks that already have a pane", async () => {
    const h = harness([task("a", { agent: "codex" }), task("b")]);
    await h.runner.run([h.get("b")]);
    await h.runner.run(h.state.tasks);
    expect(h.deps.gitWorktreeCreate).toHaveBeenCalledTimes(1);
    expect(h.get("a").status).toBe("todo");
  });
});

describe("TaskRunner.tick", () => {
  async function started(opts: { autoReview?: boolean } = {}) {
    const h = harness([task("a")], opts);
    await h.runner.run(h.state.tasks);
    const key = h.paneOf("a").key;
    return { ...h, key, set: (s: PaneStatus) => (h.state.statuses[key] = s) };
  }

  it("moves a finished run to Review after 15 s of run and 6 s of idle, and back on work", async () => {
    const h = await started();
    h.set("working");
    h.runner.tick();
    h.advance(10_000);
    h.set("idle");
    h.runner.tick();
    h.advance(6_000);
    h.runner.tick();
    expect(h.get("a").status).toBe("running"); // idle exactly 6 s
    h.advance(1);
    h.runner.tick();
    expect(h.get("a").status).toBe("review");
    h.set("working");
    h.runner.tick();
    expect(h.get("a").status).toBe("running");
  });

  it("leaves a finished run in Running with auto review off, and an agent that never worked", async () => {
    for (const [autoReview, worked] of [
      [false, true],
      [true, false],
    ]) {
      const h = await started({ autoReview });
      if (worked) h.set("working");
      h.runner.tick();
      h.set("exited");
      h.runner.tick();
      h.advance(60_000);
      h.runner.tick();
      expect(h.get("a").status).toBe("running");
    }
  });

  it("moves a task whose pane is gone 3 s after its start: Review with a worktree, To do without", async () => {
    const h = harness([task("a", { status: "running", worktree: "w" }), task("b", { status: "running" })]);
    h.runner.relink("a");
    h.runner.tick();
    expect(h.get("a").status).toBe("running");
    expect(h.get("b").status).toBe("todo"); // no run timer at all
    h.advance(3001);
    h.runner.tick();
    expect(h.get("a").status).toBe("review");
  });
});

describe("TaskRunner merge, discard and stop", () => {
  it("merges: closes the pane, waits, removes the worktree, marks done", async () => {
    const h = harness([task("a", { title: "Fix", status: "review", worktree: "w" })]);
    h.state.panes = [{ key: "k", task: "a" } as PaneSpec];
    await h.runner.merge(h.get("a"));
    expect(h.deps.gitWorktreeMerge).toHaveBeenCalledWith("/p", "w", "Fix");
    expect(h.deps.closePane).toHaveBeenCalledWith("k");
    expect(h.deps.sleep).toHaveBeenCalledWith(600);
    expect(h.deps.gitWorktreeRemove).toHaveBeenCalledWith("/p", "w");
    expect(h.get("a")).toMatchObject({ status: "done", worktree: null });
    expect(h.toasts).toEqual([["Merged “Fix”", "success"]]);
  });

  it("keeps the task, pane and worktree on conflicts and stores them", async () => {
    const h = harness([task("a", { status: "review", worktree: "w" })]);
    h.deps.gitWorktreeMerge.mockResolvedValueOnce({ merged: false, conflicts: ["x.ts"], message: "" });
    await h.runner.merge(h.get("a"));
    expect(h.get("a")).toMatchObject({ status: "review", worktree: "w", conflicts: ["x.ts"] });
    expect(h.deps.gitWorktreeRemove).not.toHaveBeenCalled();
    expect(h.toasts).toEqual([["Both sides changed the same files. Nothing was merged.", "warn"]]);
  });

  it.each([
    ["NO_IDENTITY", "Git needs your name and email before it can merge", true],
    ["merge failed: locked", "merge failed: locked", false],
  ])("a merge failing with %s warns and leaves the task", async (error, text, changes) => {
    const h = harness([task("a", { status: "review", worktree: "w" })]);
    h.deps.gitWorktreeMerge.mockRejectedValueOnce(error);
    await h.runner.merge(h.get("a"));
    expect(h.get("a").status).toBe("review");
    expect(h.toasts).toEqual([[text, "warn"]]);
    expect(h.deps.openChanges).toHaveBeenCalledTimes(changes ? 1 : 0);
    expect(h.deps.refreshGit).toHaveBeenCalled();
  });

  it.each([
    ["work the poller saw", { files: ["x.ts"], commits: 0 }, "Work discarded. It stays recoverable in git under refs/quorvallen/discarded/w-…"],
    ["commits only", { files: [], commits: 2 }, "Work discarded. It stays recoverable in git under refs/quorvallen/discarded/w-…"],
    ["nothing done", { files: [], commits: 0 }, "Work discarded."],
    ["already merged", { files: ["x.ts"], commits: 1, merged: true }, "Work discarded."],
    ["a worktree not seen yet", undefined, "Work discarded. It stays recoverable in git under refs/quorvallen/discarded/w-…"],
  ])("names where discarded work is kept: %s", async (_name, facts, text) => {
    const h = harness([task("a", { status: "review", worktree: "w" })]);
    await h.runner.discard(h.get("a"), facts);
    expect(h.toasts).toEqual([[text, "success"]]);
  });

  it("discards back to To do, and a failed removal leaves the task where it was", async () => {
    const h = harness([task("a", { status: "review", worktree: "w", conflicts: ["x"] }), task("b", { status: "review", worktree: "v" })]);
    await h.runner.discard(h.get("a"));
    expect(h.get("a")).toEqual(expect.objectContaining({ status: "todo", worktree: null, queued: false }));
    expect("conflicts" in h.get("a")).toBe(false);
    h.deps.gitWorktreeRemove.mockRejectedValueOnce("a program still uses the folder");
    await h.runner.discard(h.get("b"));
    expect(h.get("b")).toMatchObject({ status: "review", worktree: "v" });
    expect(h.toasts.at(-1)).toEqual(["a program still uses the folder", "warn"]);
  });

  it("stops by closing the pane, or moves a paneless task at once", () => {
    const h = harness([task("a", { status: "running", worktree: "w" }), task("b", { status: "running", queued: true })]);
    h.state.panes = [{ key: "k", task: "a" } as PaneSpec];
    h.runner.stop(h.get("a"));
    expect(h.deps.closePane).toHaveBeenCalledWith("k");
    expect(h.get("a").status).toBe("running");
    h.runner.stop(h.get("b"));
    expect(h.get("b")).toMatchObject({ status: "todo", queued: false });
  });

  it("relinks a reopened pane only to an open task in the same worktree", () => {
    const h = harness([task("a", { status: "review", worktree: "w" }), task("d", { status: "done", worktree: null })]);
    expect(h.runner.canRelink("a", "w")).toBe(true);
    expect(h.runner.canRelink("a", "other")).toBe(false);
    expect(h.runner.canRelink("d", undefined)).toBe(false);
    expect(h.runner.canRelink("zz", "w")).toBe(false);
  });
});

describe("suggestTasks", () => {
  const node = (id: string, status: string, problems: { message: string; line?: number }[]) => ({
    id,
    kind: "file",
    label: id.split("/").pop()!,
    status: status as "broken",
    problems: problems.map((p) => ({ kind: "syntax", ...p })),
  });

  it("proposes up to three broken files with problems that no open task covers", () => {
    const map = {
      nodes: [
        node("src/a.ts", "broken", [{ message: "Unexpected token", line: 3 }, { message: "No file", line: 0 }]),
        node("src/ok.ts", "ok", [{ message: "x", line: 1 }]),
        node("src/b.ts", "broken", []),
        node("src/c.ts", "broken", [{ message: "c", line: 1 }]),
        node("src/d.ts", "broken", [{ message: "d", line: 1 }]),
        node("src/e.ts", "broken", [{ message: "e", line: 1 }]),
        node("src/f.ts", "broken", [{ message: "f", line: 1 }]),
      ],
    };
    const tasks = [task("x", { title: "Fix c.ts" }), task("y", { title: "Fix d.ts", status: "done" })];
    expect(suggestTasks(map, tasks)).toEqual([
      { title: "Fix a.ts", reason: "Unexpected token", notes: "src/a.ts:3 Unexpected token\nsrc/a.ts No file" },
      { title: "Fix d.ts", reason: "d", notes: "src/d.ts:1 d" },
      { title: "Fix e.ts", reason: "e", notes: "src/e.ts:1 e" },
    ]);
  });

  it("tells files of the same name apart, so that a task for one leaves the other suggested", () => {
    const map = {
      nodes: [
        node("web/a/app.jsx", "broken", [{ message: "a", line: 1 }]),
        node("web/b/app.jsx", "broken", [{ message: "b", line: 1 }]),
        node("lib/a/app.jsx", "ok", []),
        node("src/main.ts", "broken", [{ message: "m", line: 1 }]),
      ],
    };
    expect(suggestTasks(map, []).map((s) => s.title)).toEqual(["Fix web/a/app.jsx", "Fix b/app.jsx", "Fix main.ts"]);
    const left = suggestTasks(map, [task("x", { title: "Fix b/app.jsx" })]);
    expect(left.map((s) => s.title)).toEqual(["Fix web/a/app.jsx", "Fix main.ts"]);
  });

  it("leads with what breaks the file when its warnings come first", () => {
    const warnings = Array.from({ length: 7 }, (_, i) => ({ kind: "warning", message: `unused ${i}`, line: i + 1 }));
    const error = { kind: "type-error", message: "borrow of moved value", line: 40 };
    const [s] = suggestTasks({ nodes: [{ ...node("src/lib.rs", "broken", []), problems: [...warnings, error] }] }, []);
    expect(s.reason).toBe("borrow of moved value");
    expect(s.notes.split("\n").slice(0, 2)).toEqual(["src/lib.rs:40 borrow of moved value", "src/lib.rs:1 unused 0"]);
  });

  it("keeps at most six problems in the notes", () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ message: `p${i}`, line: i + 1 }));
    expect(suggestTasks({ nodes: [node("a.ts", "broken", many)] }, [])[0].notes.split("\n")).toHaveLength(6);
  });
});
