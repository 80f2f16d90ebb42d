import Graph from "graphology";
import { describe, expect, it } from "vitest";
import {
  CLOSEST_FRAME,
  frameShown,
  districtsToDraw,
  drawsAlike,
  FALLBACK_THEME as theme,
  labelThreshold,
  mixColors,
  nodeBaseSize,
  reduceEdge,
  reduceNode,
  rgbaOf,
  shouldRefit,
  shownSize,
  syncGraph,
  type MapGraph,
} from "./canvasModel";
import { EMPTY_FILTER, type MapFilter, type ShownMap, type ShownNode } from "./types";

function node(id: string, kind: ShownNode["kind"] = "file", status: ShownNode["status"] = "unknown", module = "src"): ShownNode {
  return { id, label: id, kind, module, lang: "", status, problems: [], symbols: [], loc: 0, tokens: 0, todos: 0 };
}
const edge = (source: string, target: string, status = "ok") => ({ source, target, status, line: 1, spec: target });
const mapOf = (nodes: ShownNode[], edges: ReturnType<typeof edge>[]): ShownMap => ({
  root: "/p",
  nodes,
  edges,
  files: nodes.length,
  truncated: false,
  tookMs: 1,
  changed: [],
});
const newGraph = (): MapGraph => new Graph({ type: "directed", multi: false });

describe("colours", () => {
  it("mixes channel by channel, rounding halves up, and writes rgba without spaces", () => {
    expect(mixColors("#ffffff", "#000000", 0.5)).toBe("#808080");
    expect(mixColors("#fff", "#000", 0.2)).toBe("#333333");
    expect(rgbaOf("#b3392c", 0.12)).toBe("rgba(179,57,44,0.12)");
  });
});

describe("node sizes and labels", () => {
  it.each([
    ["file", 0, 0, 5, 2.75],
    ["file", 100, 9999, 15, 8.25],
    ["package", 30, 0, 5.5, 3.025],
    ["missing", 3, 0, 4, 2.5],
  ] as const)("a %s of degree %i and %i lines is %f (compact %f)", (kind, degree, loc, full, compact) => {
    const base = nodeBaseSize(kind, degree, loc);
    expect(shownSize(base, false)).toBeCloseTo(full, 9);
    expect(shownSize(base, true)).toBeCloseTo(compact, 9);
  });

  it.each([
    [[9, 7, 4], 4],
    [[2, 2, 1], 3],
  ])("with 50 files whose highest degrees are %j the label threshold is %i", (top, threshold) => {
    const degrees = new Map<string, number>();
    const nodes = Array.from({ length: 50 }, (_, i) => node(`f${i}`));
    top.forEach((d, i) => degrees.set(`f${i}`, d));
    expect(labelThreshold(mapOf(nodes, []), degrees)).toBe(threshold);
  });
});

describe("syncGraph", () => {
  const map = mapOf(
    [node("pkg:react", "package", "unknown", ""), node("src/a.ts", "file", "broken"), node("src/b.ts"), node("lib/c.ts", "file", "ok", "lib")],
    [edge("src/a.ts", "pkg:react", "broken"), edge("src/a.ts", "src/b.ts"), edge("src/a.ts", "src/b.ts"), edge("src/b.ts", "lib/c.ts", "risk"), edge("src/b.ts", "src/gone.ts")],
  );

  it("adds nodes with their looks and one edge per ordered pair, packages' edges in the unknown style", () => {
    const graph = newGraph();
    const { kept } = syncGraph(graph, map, theme, false);
    expect(kept).toBe(0);
    expect(graph.order).toBe(4);
    expect(graph.size).toBe(3);
    expect(graph.getNodeAttributes("src/a.ts")).toMatchObject({ type: "circle", color: theme.broken, zIndex: 2, forceLabel: true });
    expect(graph.getNodeAttributes("src/b.ts")).toMatchObject({ type: "border", borderColor: theme.faint, zIndex: 0 });
    expect(graph.getEdgeAttributes(graph.edge("src/a.ts", "pkg:react"))).toMatchObject({ size: 0.8, status: "broken", type: "curved" });
    expect(graph.getEdgeAttributes(graph.edge("src/a.ts", "src/b.ts")).curvature).toBe(0.22);
    expect(graph.getEdgeAttributes(graph.edge("src/b.ts", "lib/c.ts")).curvature).toBe(0.12);
  });

  it("drops gone nodes and keeps the others in place of being re-added", () => {
    const graph = newGraph();
    syncGraph(graph, map, theme, false);
    const next = mapOf([node("src/a.ts", "file", "ok"), node("src/d.ts")], [edge("src/d.ts", "src/a.ts")]);
    const { kept } = syncGraph(graph, next, theme, false);
    expect(kept).toBe(1);
    expect(graph.nodes().sort()).toEqual(["src/a.ts", "src/d.ts"]);
    expect(graph.getNodeAttribute("src/a.ts", "color")).toBe(theme.ok);
  });

  it.each([
    [2500, "curved"],
    [2501, "line"],
  ])("draws %i edges as %s", (count, type) => {
    const nodes = Array.from({ length: count + 1 }, (_, i) => node(`f${i}`));
    const edges = Array.from({ length: count }, (_, i) => edge(`f${i}`, `f${i + 1}`));
    const graph = newGraph();
    syncGraph(graph, mapOf(nodes, edges), theme, true);
    expect(graph.getEdgeAttribute(graph.edges()[0], "type")).toBe(type);
  });

  it.each([
    [false, 0, 3, true],
    [true, 10, 21, true],
    [true, 10, 20, false],
  ])("fitted %s, kept %i, now %i: refit %s", (fitted, kept, order, refit) => {
    expect(shouldRefit(fitted, order, kept)).toBe(refit);
  });

  it("sees a rebuilt map that draws the same as alike, and a changed status as not", () => {
    const again = JSON.parse(JSON.stringify(map)) as ShownMap;
    expect(drawsAlike(map, again)).toBe(true);
    again.nodes[2] = { ...again.nodes[2], status: "broken" };
    expect(drawsAlike(map, again)).toBe(false);
    expect(drawsAlike(null, map)).toBe(false);
  });
});

describe("filter, hover and selection", () => {
  const map = mapOf(
    [node("src/app.ts"), node("lib/x.ts"), node("pkg:react", "package"), node("missing:./src-gone", "missing", "broken"), node("src/b.ts", "file", "broken")],
    [edge("src/app.ts", "lib/x.ts"), edge("lib/x.ts", "src/b.ts"), edge("src/app.ts", "missing:./src-gone", "broken")],
  );
  const graph = newGraph();
  syncGraph(graph, map, theme, false);
  const shown = (filter: MapFilter, hovered: string | null = null, selected: string | null = null) =>
    graph.nodes().filter((id) => !reduceNode(graph, theme, { filter, hovered, selected }, id, graph.getNodeAttributes(id)).hidden);

  it("matches the query against ids in any case and hides packages unless asked", () => {
    expect(shown({ ...EMPTY_FILTER, query: "SRC" })).toEqual(["src/app.ts", "missing:./src-gone", "src/b.ts"]);
    expect(shown(EMPTY_FILTER)).not.toContain("pkg:react");
    expect(shown({ ...EMPTY_FILTER, packages: true })).toContain("pkg:react");
  });

  it("hides broken files but not missing nodes when broken is hidden", () => {
    const visible = shown({ ...EMPTY_FILTER, hidden: new Set(["broken"]) });
    expect(visible).toContain("missing:./src-gone");
    expect(visible).not.toContain("src/b.ts");
    const e = graph.edge("lib/x.ts", "src/b.ts")!;
    expect(reduceEdge(graph, theme, { filter: { ...EMPTY_FILTER, hidden: new Set(["broken"]) }, hovered: null, selected: null }, e, graph.getEdgeAttributes(e)).hidden).toBe(true);
  });

  it("dims nodes outside the hovered neighbourhood without labels, and edges not touching it", () => {
    const focus = { filter: EMPTY_FILTER, hovered: "lib/x.ts", selected: null };
    const far = reduceNode(graph, theme, focus, "missing:./src-gone", graph.getNodeAttributes("missing:./src-gone"));
    expect(far).toMatchObject({ color: theme.dim, borderColor: theme.dim, label: null, zIndex: 0 });
    expect(reduceNode(graph, theme, focus, "src/app.ts", graph.getNodeAttributes("src/app.ts")).color).toBe(theme.paper);
    const away = graph.edge("src/app.ts", "missing:./src-gone")!;
    expect(reduceEdge(graph, theme, focus, away, graph.getEdgeAttributes(away))).toMatchObject({ size: 0.5, zIndex: 0 });
    const near = graph.edge("src/app.ts", "lib/x.ts")!;
    expect(reduceEdge(graph, theme, focus, near, graph.getEdgeAttributes(near)).size).toBeCloseTo(1.8, 9);
  });

  it("with a selection and no hover dims no node but every edge away from it", () => {
    const focus = { filter: EMPTY_FILTER, hovered: null, selected: "src/b.ts" };
    for (const id of graph.nodes()) expect(reduceNode(graph, theme, focus, id, graph.getNodeAttributes(id)).color).not.toBe(theme.dim);
    const selected = reduceNode(graph, theme, focus, "src/b.ts", graph.getNodeAttributes("src/b.ts"));
    expect(selected).toMatchObject({ highlighted: true, zIndex: 3 });
    const away = graph.edge("src/app.ts", "lib/x.ts")!;
    expect(reduceEdge(graph, theme, focus, away, graph.getEdgeAttributes(away)).size).toBe(0.5);
  });

  it("a hovered node that a new map dropped dims nothing", () => {
    const focus = { filter: EMPTY_FILTER, hovered: "gone.ts", selected: null };
    expect(reduceNode(graph, theme, focus, "src/app.ts", graph.getNodeAttributes("src/app.ts")).color).toBe(theme.paper);
  });
});

describe("districtsToDraw", () => {
  const identity = (p: { x: number; y: number }) => ({ x: p.x, y: p.y });
  it("skips the root, single-file and hidden districts, and those outside the viewport", () => {
    const districts = [
      { name: "(root)", count: 3, x: 50, y: 50, r: 10 },
      { name: "one", count: 1, x: 50, y: 50, r: 10 },
      { name: "hidden", count: 2, x: 50, y: 50, r: 10 },
      { name: "away", count: 2, x: 500, y: 50, r: 10 },
      { name: "shown", count: 2, x: 105, y: 50, r: 10 },
    ];
    const modules = new Set(["(root)", "one", "away", "shown"]);
    expect(districtsToDraw(districts, modules, identity, 100, 100)).toEqual([{ name: "shown", x: 105, y: 50, r: 10 }]);
  });
});

describe("frameShown", () => {
  // A 1000 by 600 viewport with 100 of padding, showing framed x over 800 and y over 500 pixels at ratio 1.
  const at = (ratio: number) => (p: { x: number; y: number }) => ({ x: 100 + (p.x * 800) / ratio, y: 50 + (p.y * 500) / ratio });
  const size = { width: 1000, height: 600 };
  const square = (x0: number, y0: number, x1: number, y1: number) => [
    { x: x0, y: y0 },
    { x: x1, y: y1 },
    { x: (x0 + x1) / 2, y: (y0 + y1) / 2 },
  ];
  it.each([
    ["the whole graph, its height the tighter", square(0, 0, 1, 1), 1, { x: 0.5, y: 0.5, ratio: 1.25 }],
    ["the left half", square(0, 0, 0.5, 0.8), 1, { x: 0.25, y: 0.4, ratio: 1 }],
    ["a small group", square(0.6, 0.2, 0.7, 0.28), 1, { x: 0.65, y: 0.24, ratio: 0.1 }],
    ["the same group seen closer", square(0.6, 0.2, 0.7, 0.28), 0.5, { x: 0.65, y: 0.24, ratio: 0.1 }],
    ["one node", [{ x: 0.3, y: 0.3 }], 1, { x: 0.3, y: 0.3, ratio: CLOSEST_FRAME }],
  ])("frames %s", (_, points, ratio, want) => {
    const frame = frameShown(points, at(ratio), ratio, size, 100)!;
    expect(frame.x).toBeCloseTo(want.x);
    expect(frame.y).toBeCloseTo(want.y);
    expect(frame.ratio).toBeCloseTo(want.ratio);
    expect(frame.angle).toBe(0);
  });

  it("frames nothing without a node to show", () => {
    expect(frameShown([], at(1), 1, size, 100)).toBeNull();
  });
});
