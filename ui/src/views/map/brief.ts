// The map views' fixed words and small figures, and the brief about one node
// that the user hands to an agent or copies.
import { breakingFirst } from "../../checks/markMap";
import type { MapStatus, ShownMap, ShownNode } from "./types";

export const STATUS_LABELS: Readonly<Record<MapStatus, string>> = {
  broken: "Broken",
  risk: "At risk",
  ok: "Verified",
  unknown: "Unchecked",
};

export const HEALTH_ROWS: readonly MapStatus[] = ["broken", "risk", "ok", "unknown"];

export const PROBLEM_KIND_TAGS: Readonly<Record<string, string>> = {
  "type-error": "type",
  "test-failed": "test",
  runtime: "runtime",
  "broken-import": "import",
  syntax: "syntax",
  undeclared: "deps",
  fixme: "marker",
  "depends-on-broken": "risk",
};

export const SYMBOL_KIND_GLYPHS: Readonly<Record<string, string>> = {
  function: "ƒ",
  method: "ƒ",
  class: "C",
  interface: "I",
  type: "T",
  enum: "E",
  const: "c",
};

export function symbolGlyph(kind: string): string {
  return SYMBOL_KIND_GLYPHS[kind] ?? "·";
}

export function estimateTokens(text: string): number {
  return Math.ceil(text.length / 4);
}

/** What an agent spends on the file's outline instead of the whole file. */
export function outlineTokens(node: ShownNode): number {
  let chars = 30;
  for (const s of node.symbols) chars += s.sig.length + 12;
  return Math.ceil(chars / 4);
}

export type StatusCounts = Record<MapStatus, number>;

export function countStatuses(map: ShownMap | null): StatusCounts {
  const counts: StatusCounts = { broken: 0, risk: 0, ok: 0, unknown: 0 };
  for (const node of map?.nodes ?? []) if (node.kind === "file" && node.status in counts) counts[node.status]++;
  return counts;
}

/** The nodes that `id` imports and those that import it, in edge order; ends outside the map are left out. */
export function nodeLinks(map: ShownMap, id: string): { imports: ShownNode[]; usedBy: ShownNode[] } {
  const byId = new Map(map.nodes.map((n) => [n.id, n] as const));
  const imports: ShownNode[] = [];
  const usedBy: ShownNode[] = [];
  for (const edge of map.edges) {
    if (edge.source === id) {
      const target = byId.get(edge.target);
      if (target) imports.push(target);
    }
    if (edge.target === id) {
      const source = byId.get(edge.source);
      if (source) usedBy.push(source);
    }
  }
  return { imports, usedBy };
}

/** Problems as the inspector lists them: hard kinds first, then by line. */
export function sortedProblems(node: ShownNode) {
  return breakingFirst([...node.problems].sort((a, b) => a.line - b.line));
}

function linkName(node: ShownNode): string {
  if (node.kind === "package") return `${node.label} (package)`;
  if (node.kind === "missing") return `${node.label} (MISSING)`;
  return node.id;
}

const TOOLS_HINT = "Use the quorvallen tools (outline, read_symbol) instead of reading whole files.";

/** A short text about one node for an agent: status, problems, symbols, links and the task. */
export function buildAgentBrief(map: ShownMap, node: ShownNode): string {
  const lines = [`[Quorvallen map] ${node.id}${node.lang ? ` (${node.lang}, ${node.loc} lines)` : ""}`, `Status: ${node.status}`];
  if (node.problems.length > 0) {
    lines.push("Problems:");
    for (const p of node.problems) lines.push(`- ${p.line !== 0 ? `line ${p.line}: ` : ""}${p.message}`);
  }
  const exported = node.symbols.filter((s) => s.exported);
  const listed = (exported.length > 0 ? exported : node.symbols.filter((s) => s.kind !== "method")).slice(0, 12);
  if (listed.length > 0) {
    lines.push("Defines:");
    for (const s of listed) lines.push(`- L${s.line} ${s.sig}`);
  }
  const { imports, usedBy } = nodeLinks(map, node.id);
  if (imports.length > 0) lines.push(`Imports: ${imports.map(linkName).join(", ")}`);
  if (usedBy.length > 0) lines.push(`Used by: ${usedBy.map(linkName).join(", ")}`);
  lines.push(node.problems.length > 0 ? `Task: fix the problems above. ${TOOLS_HINT}` : `Context only. ${TOOLS_HINT}`);
  return lines.join("\n");
}
