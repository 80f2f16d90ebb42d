import { describe, expect, it } from "vitest";
import type { BoardTask } from "./boardStore";
import {
  canDrag,
  canDrop,
  changeText,
  columnTasks,
  conflictText,
  headerLine,
  preselectedAgent,
  relativeTime,
  runAll,
  runButton,
  runningPill,
} from "./boardLogic";

function task(id: string, fields: Partial<BoardTask> = {}): BoardTask {
  return { id, title: id, notes: "", agent: "claude", status: "todo", worktree: null, created: 0, updated: 0, ...fields };
}

describe("drag rules", () => {
  it.each([
    ["todo", "todo", true, true, true],
    ["todo", "done", false, false, true],
    ["todo", "running", true, true, true],
    ["todo", "running", false, true, false],
    ["todo", "running", true, false, false],
    ["todo", "review", true, true, false],
    ["done", "todo", true, true, true],
    ["done", "done", true, true, false],
    ["done", "running", true, true, false],
    ["review", "todo", true, true, false],
    ["running", "done", true, true, false],
  ] as const)("%s -> %s (git %s, installed %s): %s", (from, to, git, installed, allowed) => {
    expect(canDrop(from, to, git, installed)).toBe(allowed);
  });

  it("lets only To do and Done cards be dragged", () => {
    expect(["todo", "running", "review", "done"].map((s) => canDrag(s as BoardTask["status"]))).toEqual([true, false, false, true]);
  });
});

describe("texts", () => {
  it.each([
    [[], "Write down what needs doing. Each task runs in its own agent, on its own branch, so nothing collides."],
    [[task("a", { status: "done" })], "All done."],
    [[task("a"), task("b", { status: "running" }), task("c", { status: "review" }), task("d")], "1 running · 1 ready to review · 2 to do"],
    [[task("a", { status: "review" }), task("b", { status: "review" })], "2 ready to review"],
  ])("header line %#", (tasks, text) => {
    expect(headerLine(tasks)).toBe(text);
  });

  it.each([
    [44_000, "just now"],
    [45_000, "1 min ago"],
    [89_000, "1 min ago"],
    [3_599_000, "60 min ago"],
    [3_600_000, "1 h ago"],
    [23.4 * 3_600_000, "23 h ago"],
  ])("relative time of %i ms ago", (ago, text) => {
    expect(relativeTime(1_000_000_000_000 - ago, 1_000_000_000_000)).toBe(text);
  });

  it("gives older times as month and day", () => {
    const then = Date.UTC(2026, 2, 5, 12);
    expect(relativeTime(then, then + 3 * 86_400_000, "en-US")).toBe("Mar 5");
  });

  it.each([
    [{ queued: true }, "working", "Queued"],
    [{}, "waiting", "Needs you"],
    [{}, "working", "Working"],
    [{}, "idle", "Waiting for you"],
    [{}, "starting", "Starting"],
    [{}, "exited", "Stopped"],
    [{}, null, "Stopped"],
  ] as const)("pill %#", (fields, status, text) => {
    expect(runningPill(task("a", { status: "running", ...fields }), status).text).toBe(text);
  });

  it.each([
    [{ files: [], adds: 0, dels: 0 }, "No changes"],
    [{ files: [1], adds: 3, dels: 0 }, "1 file +3"],
    [{ files: [1, 2], adds: 0, dels: 4 }, "2 files −4"],
    [{ files: [1, 2], adds: 5, dels: 4 }, "2 files +5 −4"],
  ])("change text %#", (w, text) => {
    expect(changeText({ ...w, commits: 0, fromBranch: null })).toBe(text);
  });

  it("explains conflicts with the agent and base branch, or their stand-ins", () => {
    expect(conflictText(task("a", { conflicts: ["a.ts", "b.ts"] }), "Codex", "dev")).toBe(
      "Both changed a.ts, b.ts. Continue the task and Codex will be asked to merge dev in first.",
    );
    expect(conflictText(task("a", { conflicts: ["a.ts"] }), null, null)).toBe(
      "Both changed a.ts. Continue the task and the agent will be asked to merge the base branch in first.",
    );
    expect(conflictText(task("a", { conflicts: [] }), null, null)).toBeNull();
  });
});

describe("run buttons", () => {
  const claude = { name: "Claude Code", installed: true };
  it.each([
    [false, claude, 3, "Run", true, "Tasks run on their own branch, which needs git with at least one commit"],
    [true, { name: "Codex", installed: false }, 3, "Run", true, "Codex isn't installed"],
    [true, null, 3, "Run", true, "aider isn't installed"],
    [true, claude, 0, "Queue", false, "No free terminal: it will start when one closes"],
    [true, claude, -2, "Queue", false, "No free terminal: it will start when one closes"],
  ] as const)("git %s, agent %o, capacity %i", (git, agent, capacity, label, disabled, tooltip) => {
    expect(runButton(git, agent, "aider", capacity)).toEqual({ label, disabled, tooltip });
  });

  it("offers Run all only for more than one runnable task, with the capacity in its tooltip", () => {
    const tasks = [task("a"), task("b"), task("c", { agent: "codex" }), task("d", { status: "done" })];
    const installed = new Set(["claude"]);
    expect(runAll(tasks, installed, true, 1)).toMatchObject({ label: "Run all 2", tooltip: "1 start now, the rest as terminals free up" });
    expect(runAll(tasks, installed, true, -1)?.tooltip).toBe("0 start now, the rest as terminals free up");
    expect(runAll(tasks, installed, true, 2)?.tooltip).toBe("Each task gets its own agent and branch");
    expect(runAll(tasks, installed, false, 2)).toBeNull();
    expect(runAll(tasks.slice(1), installed, true, 2)).toBeNull();
  });

  it("preselects the remembered agent when installed, else the first installed", () => {
    const installed = [{ id: "codex" }, { id: "claude" }];
    expect(preselectedAgent("claude", installed)).toBe("claude");
    expect(preselectedAgent("gemini", installed)).toBe("codex");
    expect(preselectedAgent(null, [])).toBeNull();
  });

  it("orders Done newest first and keeps board order elsewhere", () => {
    const tasks = [task("a", { status: "done", updated: 1 }), task("b"), task("c", { status: "done", updated: 5 }), task("d")];
    expect(columnTasks(tasks, "done").map((t) => t.id)).toEqual(["c", "a"]);
    expect(columnTasks(tasks, "todo").map((t) => t.id)).toEqual(["b", "d"]);
  });
});
