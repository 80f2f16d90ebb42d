// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import type { ChangedFile, GitStatus, Worktree } from "../../host/commands";
import {
  agentLook,
  commitCount,
  commitLabel,
  firstLineHint,
  flatList,
  identityValid,
  keepSelection,
  loadCommitMessage,
  sideList,
  storeCommitMessage,
  type Selection,
} from "./changesLogic";

const file = (path: string, kind: ChangedFile["kind"] = "modified"): ChangedFile => ({ path, from: null, kind, adds: 1, dels: 0, binary: false });

function status(fields: Partial<GitStatus>): GitStatus {
  return {
    git: true, repo: true, top: "/p", branch: "main", head: "abc1234", upstream: null, ahead: 0, behind: 0,
    merging: false, identity: true, staged: [], unstaged: [], conflicts: [], ...fields,
  };
}

describe("flatList and commit count", () => {
  const s = status({ conflicts: [file("c.txt", "conflicted")], staged: [file("a.ts")], unstaged: [file("a.ts"), file("new.md", "untracked")] });

  it("orders conflicts, staged, then unstaged with their sources", () => {
    expect(flatList(s).map((e) => `${e.source}:${e.file.path}`)).toEqual(["worktree:c.txt", "index:a.ts", "worktree:a.ts", "untracked:new.md"]);
  });

  it.each([
    ["staged entries when something is staged", s, 1],
    ["distinct paths when nothing is staged", status({ unstaged: [file("a"), file("b", "untracked")], conflicts: [file("a", "conflicted")] }), 2],
    ["nothing outside a repository", status({ repo: false, unstaged: [file("a")] }), 0],
  ])("counts %s", (_name, st, n) => {
    expect(commitCount(st, flatList(st))).toBe(n);
  });
});

describe("sideList", () => {
  const worktree = (name: string) => ({ name }) as Worktree;
  // A row as "group:key@place in the flat list", anything else by its key.
  const shape = (l: ReturnType<typeof sideList>) =>
    l.items.map((it) => (it.kind === "row" ? `${it.group}:${it.key.replace("\u0000", "+")}@${it.at}` : it.kind === "head" ? it.label : it.key.slice(1)));

  it("lists conflicts, staged and changed files under their heads, then worktrees and checkpoints", () => {
    const st = status({
      conflicts: [file("c.txt", "conflicted")],
      staged: [file("a.ts"), file("b.ts")],
      unstaged: [file("a.ts"), file("new.md", "untracked")],
    });
    const l = sideList(flatList(st), st, [worktree("wt-1")], 3);
    expect(shape(l)).toEqual([
      "CONFLICTS · 1", "conflict:c.txt@0",
      "STAGED · 2", "staged:a.ts@1", "staged:b.ts@2",
      // A path staged and changed again gets a second key.
      "CHANGES · 2", "change:a.ts+change@3", "change:new.md@4",
      "AGENT WORKTREES · 1", "wt:wt-1",
      "CHECKPOINTS", "checkpoints",
    ]);
    expect(l.changes.map((e) => `${e.source}:${e.file.path}`)).toEqual(["worktree:a.ts", "untracked:new.md"]);
    // Each entry finds its own row.
    for (const [entry, at] of l.rowOf) expect(l.items[at]).toMatchObject({ kind: "row", entry });
    expect(l.rowOf.size).toBe(5);
  });

  it.each<[string, Partial<GitStatus>, string[]]>([
    ["nothing changed", {}, ["no-changes"]],
    ["everything staged", { staged: [file("a.ts")] }, ["everything-staged"]],
  ])("says so when %s, and when there are no worktrees or checkpoints", (_name, fields, quiet) => {
    const st = status(fields);
    const l = sideList(flatList(st), st, [], 0);
    expect(l.items.flatMap((it) => (it.kind === "quiet" ? [it.text] : []))).toEqual([...quiet, "no-worktrees", "no-checkpoints"]);
    expect(l.items.find((it) => it.kind === "head" && it.label.startsWith("CHANGES"))).toMatchObject({ label: "CHANGES · 0", link: undefined });
  });

  it("only the first head sits at the top, and the checkpoint timeline is sized for at most twelve", () => {
    const st = status({ unstaged: [file("a.ts")] });
    const heads = (n: number) => sideList(flatList(st), st, [], n).items;
    const items = heads(30);
    expect(items.filter((it) => it.kind === "head").map((it) => it.kind === "head" && it.first)).toEqual([true, false, false]);
    expect(items.at(-1)?.size).toBe(heads(12).at(-1)?.size);
    expect(heads(3).at(-1)!.size).toBeLessThan(heads(12).at(-1)!.size);
  });
});

describe("keepSelection", () => {
  const st = status({ staged: [file("b.ts")], unstaged: [file("a.ts"), file("c.ts")] });
  const list = flatList(st); // index:b, worktree:a, worktree:c
  const pick = (path: string, source: "index" | "worktree" | "untracked"): Selection => ({ type: "file", path, source });

  it.each<[string, Selection, number, Selection, number]>([
    ["selects the first entry when nothing is selected", null, 0, pick("b.ts", "index"), 0],
    ["keeps an entry that is still listed", pick("c.ts", "worktree"), 0, pick("c.ts", "worktree"), 2],
    ["follows a path to its new source", pick("a.ts", "index"), 2, pick("a.ts", "worktree"), 1],
    ["takes the entry at the same place when the path is gone", pick("gone.ts", "worktree"), 1, pick("a.ts", "worktree"), 1],
    ["takes the last entry when the list got shorter", pick("gone.ts", "worktree"), 7, pick("c.ts", "worktree"), 2],
  ])("%s", (_name, selection, index, want, wantIndex) => {
    expect(keepSelection(list, selection, index)).toEqual({ selection: want, index: wantIndex });
  });

  it("clears a file selection on an empty list and leaves other selections alone", () => {
    expect(keepSelection([], pick("a.ts", "worktree"), 3).selection).toBeNull();
    const cp: Selection = { type: "checkpoint", id: "k1" };
    expect(keepSelection(list, cp, 0).selection).toBe(cp);
  });
});

describe("commit box texts", () => {
  it.each([
    [3, true, false, "Commit all 3"],
    [2, false, false, "Commit 2 staged"],
    [0, true, false, "Nothing to commit"],
    [2, false, true, "Committing…"],
  ])("count %i all %s committing %s reads %s", (n, all, committing, text) => {
    expect(commitLabel(n, all, committing)).toBe(text);
  });

  it("warns only about a first line past 72 characters", () => {
    expect(firstLineHint("x".repeat(72) + "\n" + "y".repeat(200))).toBeNull();
    expect(firstLineHint("x".repeat(80))).toBe("First line is 80 characters. Under 72 reads best in git log.");
  });

  it.each([
    ["Ada", "a@b", true],
    ["  ", "a@b", false],
    ["Ada", "@b", false],
    ["Ada", "a@", false],
  ])("identity %j %j valid: %s", (name, email, ok) => {
    expect(identityValid(name, email)).toBe(ok);
  });
});

describe("unsent commit messages", () => {
  afterEach(() => localStorage.clear());

  it("are kept per project and removed when emptied", () => {
    storeCommitMessage("/p/one", "Fix the parser");
    expect(loadCommitMessage("/p/one")).toBe("Fix the parser");
    expect(loadCommitMessage("/p/two")).toBe("");
    expect(localStorage.getItem("quorvallen.commit./p/one")).toBe("Fix the parser");
    storeCommitMessage("/p/one", "");
    expect(localStorage.getItem("quorvallen.commit./p/one")).toBeNull();
  });
});

describe("agentLook", () => {
  const catalogue = [{ id: "codex", name: "Codex", command: "codex", monogram: "CX", installed: true, path: null, install: null }];
  it.each([
    ["Codex", "CX", "#33312c"],
    ["Claude Code", "CC", "#9a4a1f"],
    ["Gemini", "GE", "#2f5e9e"],
    ["My Tool", "MT", "#57534a"],
  ])("%s reads %s", (name, monogram, fg) => {
    const look = agentLook(name, catalogue);
    expect(look.monogram).toBe(monogram);
    expect(look.tone.fg).toBe(fg);
  });
});
