import { describe, expect, it } from "vitest";
import type { MapEdge, MapNode, MapProblem, ProjectMap } from "../host/commands";
import type { RuntimeProblem } from "../errors/errorSink";
import { fileNode } from "../test/mapNodes";
import { markMap, type MarkingResult } from "./markMap";

const file = (id: string, status: MapNode["status"] = "unknown", problems: MapProblem[] = []) =>
  fileNode(id, { status, problems });
const edge = (source: string, target: string, line = 1, status = "ok"): MapEdge => ({
  source,
  target,
  status,
  line,
  spec: `./${target}`,
});
const mapOf = (nodes: MapNode[], edges: MapEdge[] = []): ProjectMap => ({
  root: "/p",
  nodes,
  edges,
  files: nodes.length,
  truncated: false,
  tookMs: 3,
  changed: ["src/a.ts"],
});
const result = (id: string, r: Partial<MarkingResult> = {}): MarkingResult => ({
  id,
  diagnostics: [],
  verified: [],
  passedTests: [],
  ...r,
});
const runtime = (file: string, line: number, message: string): RuntimeProblem => ({
  file,
  line,
  message,
  source: "bash",
  at: 1,
});

type Case = {
  name: string;
  map: ProjectMap;
  results?: MarkingResult[];
  runtime?: RuntimeProblem[];
  want: Record<string, { status: string; evidence?: string[]; problems?: string[] }>;
  edges?: string[];
};

const cases: Case[] = [
  {
    name: "a type error breaks its file and puts a clean importer at risk",
    map: mapOf([file("src/a.ts"), file("src/b.ts")], [edge("src/b.ts", "src/a.ts", 4)]),
    results: [
      result("tsc:tsconfig.json", {
        diagnostics: [{ file: "src/a.ts", line: 2, message: "TS2322: nope", kind: "type-error" }],
        verified: ["src/b.ts"],
      }),
    ],
    want: {
      "src/a.ts": { status: "broken", evidence: [], problems: ["type-error:2:TS2322: nope"] },
      "src/b.ts": {
        status: "risk",
        evidence: ["TypeScript"],
        problems: ["depends-on-broken:4:Imports src/a.ts, which is broken"],
      },
    },
    edges: ["risk"],
  },
  {
    name: "a passed test vouches for itself and what it imports, beside the type checker",
    map: mapOf([file("src/a.ts"), file("src/a.test.ts"), file("src/c.ts")], [edge("src/a.test.ts", "src/a.ts")]),
    results: [
      result("tsc:tsconfig.json", { verified: ["src/a.ts", "src/a.test.ts"] }),
      result("vitest", { passedTests: ["src/a.test.ts"] }),
    ],
    want: {
      "src/a.ts": { status: "ok", evidence: ["TypeScript", "Tests"] },
      "src/a.test.ts": { status: "ok", evidence: ["TypeScript", "Tests"] },
      "src/c.ts": { status: "unknown", evidence: [] },
    },
    edges: ["ok"],
  },
  {
    name: "a cargo warning alone puts a verified file at risk",
    map: mapOf([file("src/lib.rs")]),
    results: [
      result("cargo:", {
        verified: ["src/lib.rs"],
        diagnostics: [{ file: "src/lib.rs", line: 9, message: "unused variable", kind: "warning" }],
      }),
    ],
    want: { "src/lib.rs": { status: "risk", evidence: ["cargo check"], problems: ["warning:9:unused variable"] } },
  },
  {
    name: "checks name a file whose name holds % by its path, the map by its id",
    map: mapOf([file("src/100%25.ts"), file("src/t%25.test.ts")], [edge("src/t%25.test.ts", "src/100%25.ts")]),
    results: [
      result("tsc", { diagnostics: [{ file: "src/100%.ts", line: 2, message: "bad", kind: "type-error" }] }),
      result("vitest", { passedTests: ["src/t%.test.ts"] }),
    ],
    want: {
      "src/100%25.ts": { status: "broken", evidence: ["Tests"], problems: ["type-error:2:bad"] },
      "src/t%25.test.ts": { status: "risk", evidence: ["Tests"] },
    },
    edges: ["risk"],
  },
  {
    name: "a runtime error names its source and breaks the file",
    map: mapOf([file("src/app.js")]),
    runtime: [runtime("src/app.js", 3, "TypeError: x is undefined")],
    want: {
      "src/app.js": { status: "broken", problems: ["runtime:3:TypeError: x is undefined (bash)"] },
    },
  },
  {
    name: "a file the map already found at risk stays at risk and gains no second dependency problem",
    map: mapOf(
      [file("src/a.ts"), file("src/b.ts", "risk", [{ kind: "fixme", message: "FIXME later", line: 1 }])],
      [edge("src/b.ts", "src/a.ts", 2)],
    ),
    results: [result("tsc", { diagnostics: [{ file: "src/a.ts", line: 1, message: "bad", kind: "type-error" }] })],
    want: { "src/b.ts": { status: "risk", problems: ["fixme:1:FIXME later"] } },
    edges: ["risk"],
  },
  {
    name: "only the first edge into a broken file adds the dependency problem",
    map: mapOf(
      [file("src/a.ts"), file("src/b.ts"), file("src/c.ts")],
      [edge("src/c.ts", "src/a.ts", 1), edge("src/c.ts", "src/b.ts", 2)],
    ),
    runtime: [runtime("src/a.ts", 1, "boom"), runtime("src/b.ts", 1, "bang")],
    want: { "src/c.ts": { status: "risk", problems: ["depends-on-broken:1:Imports src/a.ts, which is broken"] } },
    edges: ["risk", "risk"],
  },
  {
    name: "broken edges and edges to nodes outside the map keep their status",
    map: mapOf([file("src/a.ts", "broken", [{ kind: "broken-import", message: "Cannot find ./x", line: 1 }])], [
      edge("src/a.ts", "src/x", 1, "broken"),
      edge("src/a.ts", "elsewhere", 2, "risk"),
    ]),
    want: { "src/a.ts": { status: "broken" } },
    edges: ["broken", "risk"],
  },
];

const described = (p: MapProblem) => `${p.kind}:${p.line}:${p.message}`;

describe("markMap", () => {
  it.each(cases)("$name", (c) => {
    const marked = markMap(c.map, c.results ?? [], c.runtime ?? []);
    for (const [id, want] of Object.entries(c.want)) {
      const node = marked.nodes.find((n) => n.id === id);
      expect(node?.status, id).toBe(want.status);
      if (want.evidence) expect(node?.evidence, id).toEqual(want.evidence);
      if (want.problems) expect(node?.problems.map(described), id).toEqual(want.problems);
    }
    if (c.edges) expect(marked.edges.map((e) => e.status)).toEqual(c.edges);
  });

  it("leaves package nodes, the map's other fields and its input alone", () => {
    const pkg: MapNode = { ...file("react"), kind: "package", lang: "", status: "unknown" };
    const map = mapOf([file("src/a.ts"), pkg], [edge("src/a.ts", "react")]);
    const before = JSON.stringify(map);
    const marked = markMap(map, [result("tsc", { verified: ["src/a.ts", "react"] })], []);
    expect(marked.nodes[1]).toBe(pkg);
    expect(marked.nodes[0].status).toBe("ok");
    expect(marked).toMatchObject({ root: "/p", files: 2, truncated: false, tookMs: 3, changed: ["src/a.ts"] });
    expect(JSON.stringify(map)).toBe(before);
  });
});
