// What the Tidy view derives from one scan and the set of ticked operations:
// tick states, the operations Apply sends, the projected score, labels, and
// the project's top level drawn before and after the ticked clean-ups. Pure
// functions, so the view stays a thin shell over them.
import type { OrganizerFinding, OrganizerOp, OrganizerScan } from "../../host/commands";

export type TickState = "all" | "some" | "none";
export type RowMark = "new" | "moved" | "bin" | "untracked" | "edited" | null;
export type TreeRow = { name: string; isDir: boolean; mark: RowMark; depth: 0 | 1 | 2; note?: string };

export const isFixable = (f: OrganizerFinding) => f.ops.length > 0;

export function tickState(finding: OrganizerFinding, ticked: ReadonlySet<string>): TickState {
  if (finding.ops.length === 0) return "none";
  const n = finding.ops.filter((id) => ticked.has(id)).length;
  return n === finding.ops.length ? "all" : n > 0 ? "some" : "none";
}

/** A finding's box: fully ticked unticks all of its operations, anything else ticks them all. */
export function toggleFinding(finding: OrganizerFinding, ticked: ReadonlySet<string>): Set<string> {
  const next = new Set(ticked);
  const all = tickState(finding, ticked) === "all";
  for (const id of finding.ops) {
    if (all) next.delete(id);
    else next.add(id);
  }
  return next;
}

export function toggleOp(id: string, ticked: ReadonlySet<string>): Set<string> {
  const next = new Set(ticked);
  if (!next.delete(id)) next.add(id);
  return next;
}

/** What a scan starts with ticked: every operation but those that only opt-in findings list. */
export function initialTicks(result: OrganizerScan): Set<string> {
  const chosen = new Set<string>();
  const optIn = new Set<string>();
  for (const f of result.findings) for (const id of f.ops) (f.optIn ? optIn : chosen).add(id);
  return new Set(result.ops.map((op) => op.id).filter((id) => chosen.has(id) || !optIn.has(id)));
}

/** The scan's operations, in its order, whose id is ticked: exactly what Apply sends. */
export const selectedOps = (result: OrganizerScan | null, ticked: ReadonlySet<string>): OrganizerOp[] =>
  result ? result.ops.filter((op) => ticked.has(op.id)) : [];

/** The score plus the weight of every fully ticked fixable finding, at most 100. */
export function projectedScore(result: OrganizerScan | null, ticked: ReadonlySet<string>): number {
  if (!result) return 0;
  let score = result.score;
  for (const f of result.findings) if (isFixable(f) && tickState(f, ticked) === "all") score += f.weight;
  return Math.min(score, 100);
}

export const severityLabel = (severity: OrganizerFinding["severity"]) =>
  severity === "critical" ? "Critical" : severity === "warn" ? "Warning" : "Tidy";

export function opLabel(op: OrganizerOp): string {
  switch (op.type) {
    case "create":
      return `Create ${op.path}`;
    case "append":
      return `Add to ${op.path}`;
    case "move":
      return `Move ${op.from} → ${op.to}`;
    case "bin":
      return `Move ${op.path} to the Quorvallen bin`;
    case "untrack":
      return `Stop tracking ${op.path} in git`;
  }
}

type Plan = {
  marks: Map<string, RowMark>;
  notes: Map<string, string>;
  created: TreeRow[];
  // Target folder -> rows moved into it, folders in the order first seen.
  movedInto: Map<string, TreeRow[]>;
};

function plan(ops: OrganizerOp[]): Plan {
  const p: Plan = { marks: new Map(), notes: new Map(), created: [], movedInto: new Map() };
  for (const op of ops) {
    switch (op.type) {
      case "bin":
        p.marks.set(op.path, "bin");
        break;
      case "untrack":
        p.marks.set(op.path, "untracked");
        p.notes.set(op.path, "kept on disk");
        break;
      case "append":
        p.marks.set(op.path, "edited");
        break;
      case "create":
        p.created.push({ name: op.path, isDir: false, mark: "new", depth: 0 });
        break;
      case "move": {
        p.marks.set(op.from, "moved");
        const parts = op.to.split("/");
        const last = parts[parts.length - 1];
        const middle = parts.slice(1, -1);
        const folder = [parts[0], ...middle].join("/");
        const rows = p.movedInto.get(folder) ?? [];
        rows.push({ name: last, isDir: false, mark: "moved", depth: middle.length > 0 ? 2 : 1 });
        p.movedInto.set(folder, rows);
        break;
      }
    }
  }
  return p;
}

const baseRows = (result: OrganizerScan): TreeRow[] =>
  result.entries
    .filter((e) => e.name !== ".git")
    .map((e) => ({ name: e.name, isDir: e.isDir, mark: null, depth: 0 as const }));

const withNote = (row: TreeRow, note: string | undefined): TreeRow => (note === undefined ? row : { ...row, note });

/** The top level as it is, marking what the ticked operations would touch. */
export function beforeRows(result: OrganizerScan | null, ticked: ReadonlySet<string>): TreeRow[] {
  if (!result) return [];
  const p = plan(selectedOps(result, ticked));
  return baseRows(result).map((row) => {
    const mark = p.marks.get(row.name) ?? null;
    const shown = mark === "moved" || mark === "bin" || mark === "untracked" || mark === "edited" ? mark : null;
    return withNote({ ...row, mark: shown }, p.notes.get(row.name));
  });
}

/** The top level as the ticked operations would leave it, with the docs folder they fill. */
export function afterRows(result: OrganizerScan | null, ticked: ReadonlySet<string>): TreeRow[] {
  if (!result) return [];
  const p = plan(selectedOps(result, ticked));
  const base = baseRows(result);
  const baseNames = new Set(base.map((r) => r.name));
  const hasDocs = baseNames.has("docs");
  const list: TreeRow[] = base.filter((r) => {
    const mark = p.marks.get(r.name);
    return mark !== "moved" && mark !== "bin";
  });
  for (const row of p.created) if (!baseNames.has(row.name)) list.push(row);
  if (!hasDocs && [...p.movedInto.keys()].some((f) => f.startsWith("docs")))
    list.push({ name: "docs", isDir: true, mark: "new", depth: 0 });
  // Names are lowered first: the POSIX locale (LANG=C) collates by code
  // points and ignores the sensitivity, which put README.md before data.bin.
  const folded = (name: string) => name.toLowerCase();
  list.sort((a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    return folded(a.name).localeCompare(folded(b.name), undefined, { sensitivity: "base" });
  });

  const out: TreeRow[] = [];
  for (const row of list) {
    let mark = p.marks.get(row.name) ?? row.mark;
    if (mark === "moved" || mark === "bin") mark = null;
    out.push(withNote({ ...row, mark }, p.notes.get(row.name)));
    if (!(row.isDir && row.name === "docs")) continue;
    for (const [folder, rows] of p.movedInto) {
      if (!folder.startsWith("docs/")) continue;
      out.push({ name: folder.slice(5), isDir: true, mark: hasDocs ? null : "new", depth: 1 });
      out.push(...rows);
    }
    out.push(...(p.movedInto.get("docs") ?? []));
  }
  return out;
}
