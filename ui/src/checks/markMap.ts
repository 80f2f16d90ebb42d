// Lays what the checks and the running program reported over the project
// map: files with errors turn broken, files a check looked at and found clean
// turn verified, and imports of broken files put their importers at risk.
import type { CheckResult, MapEdge, MapNode, MapProblem, ProjectMap } from "../host/commands";
import type { RuntimeProblem } from "../errors/errorSink";
import { fileIdPath } from "../frame/derive";

export type MarkedNode = MapNode & { evidence?: string[] };
export type MarkedMap = Omit<ProjectMap, "nodes"> & { nodes: MarkedNode[] };

/** The parts of a check result that mark the map. */
export type MarkingResult = Pick<CheckResult, "id" | "diagnostics" | "verified" | "passedTests">;

const BREAKING = new Set(["broken-import", "syntax", "type-error", "test-failed", "runtime"]);

/** Whether a problem of this kind means the file does not work; any other kind only puts it at risk. */
export function breaksFile(kind: string): boolean {
  return BREAKING.has(kind);
}

/** What breaks the file before what only puts it at risk, each in the given order. */
export function breakingFirst<P extends { kind: string }>(problems: readonly P[]): P[] {
  return [...problems].sort((a, b) => Number(breaksFile(b.kind)) - Number(breaksFile(a.kind)));
}

/** The word a check's clean files are vouched for with. */
export function evidenceLabel(checkId: string): "TypeScript" | "cargo check" | "Tests" {
  if (checkId.startsWith("tsc")) return "TypeScript";
  if (checkId.startsWith("cargo")) return "cargo check";
  return "Tests";
}

function listIn<K, V>(table: Map<K, V[]>, key: K): V[] {
  let list = table.get(key);
  if (!list) table.set(key, (list = []));
  return list;
}

/** `runtime` in the order the errors were seen, oldest first. */
export function markMap(
  map: ProjectMap,
  results: readonly MarkingResult[],
  runtime: readonly RuntimeProblem[],
): MarkedMap {
  const added = new Map<string, MapProblem[]>();
  for (const result of results)
    for (const d of result.diagnostics) listIn(added, d.file).push({ kind: d.kind, message: d.message, line: d.line });
  for (const r of runtime)
    listIn(added, r.file).push({ kind: "runtime", message: `${r.message} (${r.source})`, line: r.line });

  const imports = new Map<string, string[]>();
  // Checks name files by their paths, which a map id is not where a name holds "%".
  for (const edge of map.edges) listIn(imports, fileIdPath(edge.source)).push(fileIdPath(edge.target));
  // Sets keep the order labels were first given in.
  const evidence = new Map<string, Set<string>>();
  const vouch = (file: string, label: string) => {
    let set = evidence.get(file);
    if (!set) evidence.set(file, (set = new Set()));
    set.add(label);
  };
  for (const result of results) {
    const label = evidenceLabel(result.id);
    for (const file of result.verified) vouch(file, label);
    for (const test of result.passedTests) {
      vouch(test, "Tests");
      for (const target of imports.get(test) ?? []) vouch(target, "Tests");
    }
  }

  const byId = new Map<string, MarkedNode>();
  const nodes = map.nodes.map((node): MarkedNode => {
    if (node.kind !== "file") {
      byId.set(node.id, node);
      return node;
    }
    const path = fileIdPath(node.id);
    const problems = [...node.problems, ...(added.get(path) ?? [])];
    const labels = [...(evidence.get(path) ?? [])];
    const status = problems.some((p) => breaksFile(p.kind))
      ? "broken"
      : node.status === "risk" || problems.length > 0
        ? "risk"
        : labels.length > 0
          ? "ok"
          : "unknown";
    const marked: MarkedNode = { ...node, problems, status, evidence: labels };
    byId.set(node.id, marked);
    return marked;
  });

  const edges = map.edges.map((edge): MapEdge => {
    const target = byId.get(edge.target);
    if (edge.status === "broken" || target === undefined) return edge;
    if (target.status !== "broken") return edge.status === "ok" ? edge : { ...edge, status: "ok" };
    const source = byId.get(edge.source);
    if (source && source.kind === "file" && (source.status === "ok" || source.status === "unknown")) {
      source.status = "risk";
      source.problems = [
        ...source.problems,
        { kind: "depends-on-broken", message: `Imports ${target.id}, which is broken`, line: edge.line },
      ];
    }
    return { ...edge, status: "risk" };
  });

  return { ...map, nodes, edges };
}
