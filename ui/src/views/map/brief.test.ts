import { describe, expect, it } from "vitest";
import { buildAgentBrief, countStatuses, estimateTokens, nodeLinks, outlineTokens, sortedProblems } from "./brief";
import { shortNumber } from "../../lib/format";
import type { ShownMap, ShownNode } from "./types";
import { fileNode } from "../../test/mapNodes";

const sym = (name: string, kind: string, line: number, exported: boolean) => ({ name, kind, line, end: line + 2, sig: `${kind} ${name}()`, exported });

function node(id: string, extra: Partial<ShownNode> = {}): ShownNode {
  return { ...fileNode(id), ...extra };
}

const app = node("src/app.ts", {
  status: "broken",
  loc: 42,
  problems: [
    { kind: "broken-import", message: "Cannot resolve ./gone", line: 3 },
    { kind: "fixme", message: "FIXME: tidy", line: 0 },
  ],
  symbols: [sym("main", "function", 5, true), sym("Local", "class", 9, false), sym("Local.run", "method", 10, false)],
});
const map: ShownMap = {
  root: "/p",
  nodes: [
    node("missing:./gone", { kind: "missing", label: "./gone", lang: "", status: "broken" }),
    node("pkg:react", { kind: "package", label: "react", lang: "", module: "" }),
    app,
    node("src/util.ts", { status: "ok" }),
    node("src/view.ts", { status: "risk" }),
  ],
  edges: [
    { source: "src/app.ts", target: "src/util.ts", status: "ok", line: 1, spec: "./util" },
    { source: "src/app.ts", target: "pkg:react", status: "unknown", line: 2, spec: "react" },
    { source: "src/app.ts", target: "missing:./gone", status: "broken", line: 3, spec: "./gone" },
    { source: "src/view.ts", target: "src/app.ts", status: "risk", line: 1, spec: "./app" },
    { source: "src/view.ts", target: "src/nowhere.ts", status: "ok", line: 2, spec: "./nowhere" },
  ],
  files: 3,
  truncated: false,
  tookMs: 5,
  changed: [],
};

describe("buildAgentBrief", () => {
  it("writes status, problems, exported symbols, links and the fixing task", () => {
    expect(buildAgentBrief(map, app)).toBe(
      [
        "[Quorvallen map] src/app.ts (typescript, 42 lines)",
        "Status: broken",
        "Problems:",
        "- line 3: Cannot resolve ./gone",
        "- FIXME: tidy",
        "Defines:",
        "- L5 function main()",
        "Imports: src/util.ts, react (package), ./gone (MISSING)",
        "Used by: src/view.ts",
        "Task: fix the problems above. Use the quorvallen tools (outline, read_symbol) instead of reading whole files.",
      ].join("\n"),
    );
  });

  it("lists the first 12 non-method symbols when nothing is exported", () => {
    const symbols = [sym("A.m", "method", 1, false), ...Array.from({ length: 14 }, (_, i) => sym(`f${i}`, "function", i + 2, false))];
    const lonely = node("src/lonely.ts", { symbols });
    const text = buildAgentBrief({ ...map, nodes: [lonely], edges: [] }, lonely);
    const defined = text.split("\n").filter((l) => l.startsWith("- L"));
    expect(defined).toHaveLength(12);
    expect(defined[0]).toBe("- L2 function f0()");
    expect(text.endsWith("Context only. Use the quorvallen tools (outline, read_symbol) instead of reading whole files.")).toBe(true);
  });

  it("gives a package no language part and no Defines", () => {
    const react = map.nodes[1];
    expect(buildAgentBrief(map, react).split("\n").slice(0, 3)).toEqual([
      "[Quorvallen map] pkg:react",
      "Status: unknown",
      "Used by: src/app.ts",
    ]);
  });
});

describe("map figures", () => {
  it("links leave out ends that are not nodes", () => {
    const links = nodeLinks(map, "src/view.ts");
    expect(links.imports.map((n) => n.id)).toEqual(["src/app.ts"]);
    expect(nodeLinks(map, "src/app.ts").usedBy.map((n) => n.id)).toEqual(["src/view.ts"]);
  });

  it("counts only files by status", () => {
    expect(countStatuses(map)).toEqual({ broken: 1, risk: 1, ok: 1, unknown: 0 });
    expect(countStatuses(null)).toEqual({ broken: 0, risk: 0, ok: 0, unknown: 0 });
  });

  it("sorts hard problems first, then by line", () => {
    const n = node("x.ts", {
      problems: [
        { kind: "fixme", message: "a", line: 1 },
        { kind: "syntax", message: "b", line: 9 },
        { kind: "type-error", message: "c", line: 4 },
      ],
    });
    expect(sortedProblems(n).map((p) => p.message)).toEqual(["c", "b", "a"]);
  });

  it.each([
    [401, 101],
    [400, 100],
    [0, 0],
  ])("a brief of %i characters is %i tokens", (length, tokens) => {
    expect(estimateTokens("x".repeat(length))).toBe(tokens);
  });

  it("estimates the outline from the signatures", () => {
    // 30 + (15 + 12) + (13 + 12) = 82 characters.
    expect(outlineTokens(node("o.ts", { symbols: [sym("main", "function", 1, true), sym("Local", "class", 2, false)] }))).toBe(21);
  });

  it.each([
    [999, "999"],
    [1000, "1.0k"],
    [9999, "10.0k"],
    [10000, "10k"],
  ])("writes %i compactly as %s", (n, text) => {
    expect(shortNumber(n)).toBe(text);
  });
});
