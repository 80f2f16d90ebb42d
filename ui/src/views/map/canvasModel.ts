// What the map canvas draws, apart from the renderer itself: colours and
// styles, node sizes and labels, bringing the graph up to date with a map,
// the filter, hover and selection reducers, and the district layer.
import type Graph from "graphology";
import { layoutMap, ROOT_DISTRICT, type MapDistrict } from "./layout";
import type { MapFilter, ShownMap } from "./types";

export type MapTheme = {
  ink: string;
  ink2: string;
  muted: string;
  faint: string;
  paper: string;
  base: string;
  block: string;
  line: string;
  dim: string;
  ok: string;
  risk: string;
  broken: string;
  brokenInk: string;
  unknown: string;
  tintRisk: string;
  font: string;
  display: string;
};

const THEME_VARIABLES: Record<keyof MapTheme, [string, string]> = {
  ink: ["--text", "#1c1b18"],
  ink2: ["--text-2", "#33312c"],
  muted: ["--muted", "#6b665c"],
  faint: ["--faint", "#6e685d"],
  paper: ["--panel", "#fbf9f4"],
  base: ["--base", "#f5f2ea"],
  block: ["--block", "#f0ece2"],
  line: ["--line-2", "#d9d3c5"],
  dim: ["--line", "#e2ddd0"],
  ok: ["--ok", "#2a7a59"],
  risk: ["--risk", "#b7791f"],
  broken: ["--broken", "#b3392c"],
  brokenInk: ["--broken-ink", "#9c2f24"],
  unknown: ["--unknown", "#a39d90"],
  tintRisk: ["--tint-risk", "#f6ecd6"],
  font: ["--font-mono", "monospace"],
  display: ["--font-display", "serif"],
};

/** The page's colours and fonts, each falling back when its variable is empty. */
export function readTheme(read: (variable: string) => string): MapTheme {
  const theme = {} as MapTheme;
  for (const key of Object.keys(THEME_VARIABLES) as (keyof MapTheme)[]) {
    const [variable, fallback] = THEME_VARIABLES[key];
    theme[key] = read(variable).trim() || fallback;
  }
  return theme;
}

export const FALLBACK_THEME: MapTheme = readTheme(() => "");

export function hexToRgb(hex: string): [number, number, number] {
  let digits = hex.replace(/^#/, "");
  if (digits.length === 3) digits = [...digits].map((c) => c + c).join("");
  const n = parseInt(digits.slice(0, 6), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function rgbaOf(hex: string, alpha: number): string {
  const [r, g, b] = hexToRgb(hex);
  return `rgba(${r},${g},${b},${alpha})`;
}

/** w parts of the first colour to 1 − w of the second, per channel, rounded half up. */
export function mixColors(first: string, second: string, w: number): string {
  const a = hexToRgb(first);
  const b = hexToRgb(second);
  return `#${a.map((v, i) => Math.floor(w * v + (1 - w) * b[i] + 0.5).toString(16).padStart(2, "0")).join("")}`;
}

export type NodeLook = { type: "circle" | "border"; color: string; borderColor?: string; labelColor: string };

export function nodeStyle(theme: MapTheme, kind: string, status: string): NodeLook {
  if (kind === "package") return { type: "circle", color: theme.unknown, labelColor: theme.muted };
  if (kind === "missing") return { type: "border", color: theme.paper, borderColor: theme.broken, labelColor: theme.brokenInk };
  if (status === "broken") return { type: "circle", color: theme.broken, labelColor: theme.brokenInk };
  if (status === "risk") return { type: "border", color: theme.tintRisk, borderColor: theme.risk, labelColor: theme.ink2 };
  if (status === "unknown") return { type: "border", color: theme.paper, borderColor: theme.faint, labelColor: theme.ink2 };
  return { type: "circle", color: theme.ok, labelColor: theme.ink2 };
}

export type EdgeLook = { color: string; size: number };

export function edgeStyles(theme: MapTheme): Record<"broken" | "risk" | "ok" | "unknown", EdgeLook> {
  return {
    broken: { color: theme.broken, size: 2 },
    risk: { color: mixColors(theme.risk, theme.base, 0.8), size: 1.3 },
    ok: { color: mixColors(theme.ok, theme.base, 0.4), size: 1 },
    unknown: { color: mixColors(theme.ink, theme.base, 0.2), size: 0.8 },
  };
}

/** Edges beyond this many are drawn straight instead of curved. */
export const CURVED_EDGE_LIMIT = 2500;

export function degreesOf(map: ShownMap): Map<string, number> {
  const degrees = new Map<string, number>();
  for (const e of map.edges) {
    degrees.set(e.source, (degrees.get(e.source) ?? 0) + 1);
    degrees.set(e.target, (degrees.get(e.target) ?? 0) + 1);
  }
  return degrees;
}

/** Files whose degree reaches this always show their label: roughly the best-connected 3%, never below 3. */
export function labelThreshold(map: ShownMap, degrees: ReadonlyMap<string, number>): number {
  const fileDegrees = map.nodes.filter((n) => n.kind === "file").map((n) => degrees.get(n.id) ?? 0);
  if (fileDegrees.length === 0) return 3;
  fileDegrees.sort((a, b) => b - a);
  const k = Math.min(fileDegrees.length - 1, Math.max(2, Math.floor(0.03 * fileDegrees.length)));
  return Math.max(3, fileDegrees[k]);
}

export function nodeBaseSize(kind: string, degree: number, loc: number): number {
  if (kind === "package") return 2.5 + 0.15 * Math.min(degree, 20);
  if (kind === "missing") return 4;
  return Math.min(15, 5 + 1.9 * Math.sqrt(degree) + 0.7 * Math.log10(loc + 1));
}

export function shownSize(base: number, compact: boolean): number {
  return compact ? Math.max(2.5, 0.55 * base) : base;
}

export type NodeAttributes = {
  label: string;
  status: string;
  kind: string;
  module: string;
  path: string;
  size: number;
  forceLabel: boolean;
  zIndex: number;
  type: string;
  color: string;
  borderColor?: string;
  labelColor: string;
  x: number;
  y: number;
};

export type EdgeAttributes = { color: string; size: number; status: string; type: string; curvature: number };

export type MapGraph = Graph<NodeAttributes, EdgeAttributes>;

/**
 * Merges a map into the graph: gone nodes dropped, others updated in place at
 * their new places, every edge added anew. Returns the districts of the layout
 * and K, the number of nodes kept from before.
 */
export function syncGraph(graph: MapGraph, map: ShownMap, theme: MapTheme, compact: boolean): { districts: MapDistrict[]; kept: number } {
  const degrees = degreesOf(map);
  const threshold = labelThreshold(map, degrees);
  const { pos, districts } = layoutMap(map, degrees);
  const ids = new Set(map.nodes.map((n) => n.id));
  for (const id of graph.nodes()) if (!ids.has(id)) graph.dropNode(id);
  const kept = graph.order;
  for (const node of map.nodes) {
    const degree = degrees.get(node.id) ?? 0;
    const broken = node.status === "broken" || node.kind === "missing";
    const look = nodeStyle(theme, node.kind, node.status);
    const p = pos.get(node.id) ?? { x: 0, y: 0 };
    const attributes: NodeAttributes = {
      label: node.label,
      status: node.status,
      kind: node.kind,
      module: node.module,
      path: node.id,
      size: shownSize(nodeBaseSize(node.kind, degree, node.loc), compact),
      forceLabel: node.kind === "missing" || (node.kind === "file" && (node.status === "broken" || degree >= threshold)),
      zIndex: broken ? 2 : node.status === "risk" ? 1 : 0,
      type: look.type,
      color: look.color,
      borderColor: look.borderColor,
      labelColor: look.labelColor,
      x: p.x,
      y: p.y,
    };
    if (graph.hasNode(node.id)) graph.mergeNodeAttributes(node.id, attributes);
    else graph.addNode(node.id, attributes);
  }
  graph.clearEdges();
  const styles = edgeStyles(theme);
  const type = map.edges.length > CURVED_EDGE_LIMIT ? "line" : "curved";
  const kindOf = new Map(map.nodes.map((n) => [n.id, n] as const));
  for (const edge of map.edges) {
    if (!graph.hasNode(edge.source) || !graph.hasNode(edge.target) || graph.hasDirectedEdge(edge.source, edge.target)) continue;
    const target = kindOf.get(edge.target)!;
    const source = kindOf.get(edge.source)!;
    const look = target.kind === "package" ? styles.unknown : (styles[edge.status as keyof typeof styles] ?? styles.unknown);
    graph.addDirectedEdge(edge.source, edge.target, {
      color: look.color,
      size: look.size,
      status: edge.status,
      type,
      curvature: source.module === target.module ? 0.22 : 0.12,
    });
  }
  return { districts, kept };
}

/** Fit the camera again: on the first map, or after the graph grew a lot. */
export function shouldRefit(fitted: boolean, order: number, kept: number): boolean {
  return !fitted || order > 1.5 * kept + 5;
}

export type Point = { x: number; y: number };
export type CameraFrame = { x: number; y: number; ratio: number; angle: number };

/** The closest the camera comes when it frames a single node or a tight group. */
export const CLOSEST_FRAME = 0.1;

/**
 * The camera that frames `points` (the shown nodes, in the renderer's framed graph coordinates) in a viewport of
 * `size` less `padding` on each side, where `toViewport` places a framed point on the viewport at the current camera,
 * whose ratio is `ratio` (objects look smaller in proportion to the ratio). Null without points.
 */
export function frameShown(
  points: readonly Point[],
  toViewport: (p: Point) => Point,
  ratio: number,
  size: { width: number; height: number },
  padding: number,
): CameraFrame | null {
  if (points.length === 0) return null;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of points) {
    x0 = Math.min(x0, p.x);
    x1 = Math.max(x1, p.x);
    y0 = Math.min(y0, p.y);
    y1 = Math.max(y1, p.y);
  }
  const a = toViewport({ x: x0, y: y0 });
  const b = toViewport({ x: x1, y: y1 });
  const width = Math.max(1, size.width - 2 * padding);
  const height = Math.max(1, size.height - 2 * padding);
  const factor = Math.max(Math.abs(b.x - a.x) / width, Math.abs(b.y - a.y) / height);
  return { x: (x0 + x1) / 2, y: (y0 + y1) / 2, ratio: Math.max(CLOSEST_FRAME, ratio * factor), angle: 0 };
}

/** Whether a new map draws exactly like the one before it (same nodes, looks and links). */
export function drawsAlike(a: ShownMap | null, b: ShownMap): boolean {
  if (a === null || a.nodes.length !== b.nodes.length || a.edges.length !== b.edges.length) return false;
  for (let i = 0; i < a.nodes.length; i++) {
    const x = a.nodes[i];
    const y = b.nodes[i];
    if (x.id !== y.id || x.status !== y.status || x.kind !== y.kind || x.module !== y.module || x.label !== y.label || x.loc !== y.loc)
      return false;
  }
  for (let i = 0; i < a.edges.length; i++) {
    const x = a.edges[i];
    const y = b.edges[i];
    if (x.source !== y.source || x.target !== y.target || x.status !== y.status) return false;
  }
  return true;
}

export function passesFilter(attributes: Pick<NodeAttributes, "kind" | "status" | "path">, filter: MapFilter): boolean {
  if (attributes.kind === "package" && !filter.packages) return false;
  if (attributes.kind === "file" && filter.hidden.has(attributes.status as never)) return false;
  const query = filter.query.toLowerCase();
  return query === "" || attributes.path.toLowerCase().includes(query);
}

export type Focus = { hovered: string | null; selected: string | null; filter: MapFilter };

type Display = Omit<Partial<NodeAttributes>, "label"> & { hidden?: boolean; highlighted?: boolean; label?: string | null };

export function reduceNode(graph: MapGraph, theme: MapTheme, focus: Focus, id: string, data: NodeAttributes): Display {
  if (!passesFilter(data, focus.filter)) return { ...data, hidden: true };
  const hovered = focus.hovered !== null && graph.hasNode(focus.hovered) ? focus.hovered : null;
  if (hovered !== null && id !== hovered && !graph.areNeighbors(id, hovered))
    return { ...data, color: theme.dim, borderColor: theme.dim, label: null, forceLabel: false, zIndex: 0 };
  if (id === focus.selected) return { ...data, highlighted: true, size: data.size * 1.3, zIndex: 3 };
  return data;
}

export function reduceEdge(graph: MapGraph, theme: MapTheme, focus: Focus, edge: string, data: EdgeAttributes): Partial<EdgeAttributes> & { hidden?: boolean; zIndex?: number } {
  const source = graph.source(edge);
  const target = graph.target(edge);
  if (!passesFilter(graph.getNodeAttributes(source), focus.filter) || !passesFilter(graph.getNodeAttributes(target), focus.filter))
    return { ...data, hidden: true };
  const hovered = focus.hovered !== null && graph.hasNode(focus.hovered) ? focus.hovered : null;
  const at = hovered ?? (focus.selected !== null && graph.hasNode(focus.selected) ? focus.selected : null);
  if (at === null) return data;
  if (source !== at && target !== at) return { ...data, color: mixColors(theme.ink, theme.base, 0.07), size: 0.5, zIndex: 0 };
  return { ...data, size: data.size * 1.8, zIndex: 2 };
}

export type ViewportDistrict = { name: string; x: number; y: number; r: number };

/**
 * The districts worth a circle: not the root, of two files or more, with a
 * visible file, and reaching into the W × H viewport.
 */
export function districtsToDraw(
  districts: readonly MapDistrict[],
  modules: ReadonlySet<string>,
  toViewport: (p: { x: number; y: number }) => { x: number; y: number },
  width: number,
  height: number,
): ViewportDistrict[] {
  const out: ViewportDistrict[] = [];
  for (const d of districts) {
    if (d.name === ROOT_DISTRICT || d.count < 2 || !modules.has(d.name)) continue;
    const c = toViewport(d);
    const edge = toViewport({ x: d.x + d.r, y: d.y });
    const r = Math.hypot(edge.x - c.x, edge.y - c.y);
    if (c.x + r > 0 && c.x - r < width && c.y + r > 0 && c.y - r < height) out.push({ name: d.name, x: c.x, y: c.y, r });
  }
  return out;
}
