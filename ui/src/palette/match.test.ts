import { describe, expect, it } from "vitest";
import { filterCommands, matchScore, type CommandEntry } from "./match";

describe("matchScore", () => {
  it.each([
    { q: "", t: "anything", score: 0 },
    { q: "term", t: "Terminals", score: 1000 - 0.9 },
    { q: "term", t: "New terminal", score: 1000 - 2 * 4 - 1.2 },
    // t at 0 (a run of one, word start), e at 2 (skips 1), r at 7 (skips 4), m at 9 (word start, skips 1).
    { q: "term", t: "the beer map", score: 10 + 6 + 12 + (10 - 1) + (10 - 4) + (10 + 12 - 1) - 1.2 },
    { q: "nt", t: "New terminal", score: 10 + 6 + 12 + (10 + 12 - 3) - 1.2 },
    { q: "ab", t: "xaxb", score: 10 - 1 + (10 - 1) - 0.4 },
    { q: "xyz", t: "New terminal", score: -1 },
    { q: "tz", t: "terminal", score: -1 },
    { q: "TERM", t: "terminals", score: 1000 - 0.9 },
  ])("$q in $t scores $score", ({ q, t, score }) => {
    expect(matchScore(q, t)).toBeCloseTo(score, 6);
  });

  it("ranks a substring hit above scattered letters and a label above the same keyword hit", () => {
    const entries: CommandEntry[] = [
      { id: "scatter", group: "g", label: "The early red mango", icon: null, run: () => {} },
      { id: "kw", group: "g", label: "Shells", keywords: "terminal", icon: null, run: () => {} },
      { id: "new", group: "g", label: "New terminal", icon: null, run: () => {} },
      { id: "terms", group: "g", label: "Terminals", icon: null, run: () => {} },
      { id: "none", group: "g", label: "Board", icon: null, run: () => {} },
    ];
    expect(filterCommands(entries, "term").map((e) => e.id)).toEqual(["terms", "new", "kw", "scatter"]);
  });
});

describe("filterCommands", () => {
  const many: CommandEntry[] = Array.from({ length: 5000 }, (_, i) => ({
    id: `file-${i}`,
    group: "Files",
    label: `file${i}.ts`,
    keywords: `src/deep/dir${i % 7}/file${i}.ts`,
    icon: null,
    run: () => {},
  }));

  it("shows the first 60 in list order for an empty query", () => {
    expect(filterCommands(many, "").map((e) => e.id)).toEqual(many.slice(0, 60).map((e) => e.id));
  });

  it("caps a broad query at 60 and lets a longer path bring a deep file in", () => {
    expect(filterCommands(many, "file")).toHaveLength(60);
    expect(filterCommands(many, "dir1/file4999").map((e) => e.id)[0]).toBe("file-4999");
  });

  it("keeps list order among equal scores", () => {
    const same: CommandEntry[] = ["a", "b", "c"].map((id) => ({ id, group: "g", label: "Same", icon: null, run: () => {} }));
    expect(filterCommands(same, "same").map((e) => e.id)).toEqual(["a", "b", "c"]);
  });
});
