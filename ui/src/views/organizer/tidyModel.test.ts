import { describe, expect, it } from "vitest";
import type { OrganizerFinding, OrganizerOp, OrganizerScan } from "../../host/commands";
import { afterRows, beforeRows, initialTicks, opLabel, projectedScore, selectedOps, tickState, toggleFinding } from "./tidyModel";

const finding = (id: string, weight: number, ops: string[], optIn = false): OrganizerFinding => ({
  id,
  severity: "info",
  title: id,
  detail: "",
  weight,
  ops,
  optIn,
});

const scan = (score: number, findings: OrganizerFinding[], ops: OrganizerOp[] = [], entries: [string, boolean][] = []): OrganizerScan => ({
  score,
  entries: entries.map(([name, isDir]) => ({ name, isDir })),
  findings,
  ops,
  git: true,
  canUndo: false,
  stacks: [],
});

describe("initial ticks", () => {
  const untrack = (id: string, path: string): OrganizerOp => ({ type: "untrack", id, path, reason: "" });
  const ignore: OrganizerOp = { type: "append", id: "gitignore-3", path: ".gitignore", content: "/x\n", reason: "" };
  const fixtureIgnore: OrganizerOp = { ...ignore, id: "gitignore-4" };
  const ops = [untrack("untrack-1", ".env"), untrack("untrack-2", "tests/.env"), ignore, fixtureIgnore];
  it("leaves out only what opt-in findings alone list", () => {
    const result = scan(0, [
      finding("secret:.env", 30, ["untrack-1", "gitignore-3"]),
      finding("secret:tests/.env", 0, ["untrack-2", "gitignore-4"], true),
      finding("gitignore", 12, ["gitignore-3"]),
    ], ops);
    expect([...initialTicks(result)]).toEqual(["untrack-1", "gitignore-3"]);
  });
  it("ticks an operation that an opt-in finding shares with another", () => {
    const result = scan(0, [finding("a", 0, ["gitignore-3"], true), finding("b", 1, ["gitignore-3"])], ops);
    expect([...initialTicks(result)]).toEqual(["untrack-1", "untrack-2", "gitignore-3", "gitignore-4"]);
  });
});

describe("projected score", () => {
  const three = finding("junk", 6, ["bin-1", "bin-2", "bin-3"]);
  const secret = finding("secret:.env", 30, ["untrack-4"]);
  const advice = finding("big", 5, []);
  it.each([
    { name: "nothing ticked", ticked: [], want: 40 },
    { name: "a partly ticked finding adds nothing", ticked: ["bin-1", "bin-2"], want: 40 },
    { name: "fully ticked", ticked: ["bin-1", "bin-2", "bin-3"], want: 46 },
    { name: "both", ticked: ["bin-1", "bin-2", "bin-3", "untrack-4"], want: 76 },
  ])("$name", ({ ticked, want }) => {
    expect(projectedScore(scan(40, [three, secret, advice]), new Set(ticked))).toBe(want);
  });
  it("never passes 100", () => {
    expect(projectedScore(scan(95, [secret]), new Set(["untrack-4"]))).toBe(100);
  });
  it("is 0 without a result", () => {
    expect(projectedScore(null, new Set())).toBe(0);
  });
  it("a partly ticked box ticks the rest, then unticks all", () => {
    const some = new Set(["bin-1", "bin-2"]);
    expect(tickState(three, some)).toBe("some");
    const all = toggleFinding(three, some);
    expect([...all].sort()).toEqual(["bin-1", "bin-2", "bin-3"]);
    expect(toggleFinding(three, all).size).toBe(0);
  });
});

describe("before and after trees", () => {
  const ops: OrganizerOp[] = [
    { type: "untrack", id: "untrack-1", path: ".env", reason: "" },
    { type: "append", id: "gitignore-2", path: ".gitignore", content: "x", reason: "" },
    { type: "create", id: "create-3", path: "README.md", content: "# x", reason: "" },
    { type: "bin", id: "bin-4", path: "a.log", reason: "", bytes: 3 },
    { type: "move", id: "move-5", from: "shot.png", to: "docs/assets/shot.png", reason: "" },
    { type: "move", id: "move-6", from: "plan.md", to: "docs/plan.md", reason: "" },
  ];
  const result = scan(40, [], ops, [
    [".git", true],
    ["src", true],
    [".env", false],
    [".gitignore", false],
    ["a.log", false],
    ["plan.md", false],
    ["shot.png", false],
  ]);
  const all = new Set(ops.map((op) => op.id));

  it("draws docs with the moved files under it and leaves the rest in place", () => {
    expect(afterRows(result, all)).toEqual([
      { name: "docs", isDir: true, mark: "new", depth: 0 },
      { name: "assets", isDir: true, mark: "new", depth: 1 },
      { name: "shot.png", isDir: false, mark: "moved", depth: 2 },
      { name: "plan.md", isDir: false, mark: "moved", depth: 1 },
      { name: "src", isDir: true, mark: null, depth: 0 },
      { name: ".env", isDir: false, mark: "untracked", depth: 0, note: "kept on disk" },
      { name: ".gitignore", isDir: false, mark: "edited", depth: 0 },
      { name: "README.md", isDir: false, mark: "new", depth: 0 },
    ]);
  });

  it("marks in the before tree what would change", () => {
    expect(beforeRows(result, all).map((r) => `${r.name}:${r.mark}`)).toEqual([
      "src:null",
      ".env:untracked",
      ".gitignore:edited",
      "a.log:bin",
      "plan.md:moved",
      "shot.png:moved",
    ]);
  });

  it("follows the ticks: nothing ticked leaves the top level as it is", () => {
    expect(afterRows(result, new Set()).map((r) => r.name)).toEqual(["src", ".env", ".gitignore", "a.log", "plan.md", "shot.png"]);
    expect(selectedOps(result, new Set(["move-6", "bin-4"])).map((op) => op.id)).toEqual(["bin-4", "move-6"]);
  });

  it("an existing docs folder is not new", () => {
    const withDocs = scan(40, [], [ops[4]], [["docs", true], ["shot.png", false]]);
    expect(afterRows(withDocs, new Set(["move-5"]))).toEqual([
      { name: "docs", isDir: true, mark: null, depth: 0 },
      { name: "assets", isDir: true, mark: null, depth: 1 },
      { name: "shot.png", isDir: false, mark: "moved", depth: 2 },
    ]);
  });

  it("labels operations", () => {
    expect(ops.map(opLabel)).toEqual([
      "Stop tracking .env in git",
      "Add to .gitignore",
      "Create README.md",
      "Move a.log to the Quorvallen bin",
      "Move shot.png → docs/assets/shot.png",
      "Move plan.md → docs/plan.md",
    ]);
  });
});
