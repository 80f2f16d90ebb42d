import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLine, FileDiff } from "../../host/commands";
import { diffMarks, hunkMarks, pairMarks, relativeTime, splitPath } from "./diffLogic";

const line = (t: DiffLine["t"], text: string): DiffLine => ({ t, text, old: null, new: null });

describe("pairMarks", () => {
  it.each([
    ["one word replaced", "const total = price * count;", "const total = cost * count;", [14, 19], [14, 18]],
    ["most of the line rewritten", "abcdefghij", "aXYZWVUTSj", null, null],
    ["nothing in common at the ends", "xmiddley", "amiddleb", null, null],
    ["pure insertion", "foo()", "foo(bar)", null, [4, 7]],
    ["pure deletion", "foo(bar)", "foo()", [4, 7], null],
    ["identical text", "same", "same", null, null],
    ["repeated letters do not overlap", "aa", "aaa", null, [2, 3]],
  ])("%s", (_name, a, b, m, n) => {
    expect(pairMarks(a, b)).toEqual([m, n]);
  });
});

describe("hunkMarks", () => {
  it("pairs only as many lines as the shorter run", () => {
    const hunk: DiffHunk = {
      header: "",
      lines: [line(" ", "ctx"), line("-", "let a = 1;"), line("-", "let b = 2;"), line("-", "let c = 3;"), line("+", "let a = 9;"), line(" ", "end")],
    };
    expect(hunkMarks(hunk)).toEqual([null, [8, 9], null, null, [8, 9], null]);
  });

  it("pairs each run separately and leaves lone adds unmarked", () => {
    const hunk: DiffHunk = {
      header: "",
      lines: [line("+", "new line"), line("-", "color: red;"), line("+", "color: blue;"), line(" ", "x"), line("-", "width: 10px;"), line("+", "width: 12px;")],
    };
    expect(hunkMarks(hunk)).toEqual([null, [7, 10], [7, 11], null, [8, 9], [8, 9]]);
  });

  it("computes the marks once per diff object", () => {
    const diff: FileDiff = { path: "a", binary: false, truncated: false, adds: 1, dels: 1, hunks: [{ header: "", lines: [line("-", "ab"), line("+", "ac")] }] };
    expect(diffMarks(diff)).toBe(diffMarks(diff));
  });
});

describe("splitPath and relativeTime", () => {
  it.each([
    ["src/app/main.ts", "src/app", "main.ts"],
    ["README.md", "", "README.md"],
  ])("splits %s", (path, folder, name) => {
    expect(splitPath(path)).toEqual({ folder, name });
  });

  const now = Date.UTC(2026, 4, 20, 12, 0, 0);
  it.each([
    [30_000, "just now"],
    [90 * 60_000, "2 h ago"],
    [10 * 60_000, "10 min ago"],
  ])("%i ms ago reads %s", (ago, text) => {
    expect(relativeTime(now - ago, now, "en-US")).toBe(text);
  });
  it("two days ago reads as a short date", () => {
    expect(relativeTime(now - 2 * 86_400_000, now, "en-US")).toBe("May 18");
  });
});
