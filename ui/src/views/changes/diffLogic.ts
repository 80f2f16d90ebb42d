// Pure pieces of the diff display: in-place edit marks, kind letters and path
// splitting, shared by the Changes view and the worktree review pane.
import type { ChangeKind, ChangedFile, DiffHunk, DiffLine, FileDiff } from "../../host/commands";

export { relativeTime } from "../board/boardLogic";

/** A [start, end) stretch of one line's text, or null for no mark. */
export type Mark = readonly [number, number] | null;

/** Marks of the changed middle for a deleted/added pair, or nulls when the lines differ too much. */
export function pairMarks(a: string, b: string): [Mark, Mark] {
  const shorter = Math.min(a.length, b.length);
  let p = 0;
  while (p < shorter && a[p] === b[p]) p++;
  let s = 0;
  while (s < shorter - p && a[a.length - 1 - s] === b[b.length - 1 - s]) s++;
  const longer = Math.max(a.length, b.length);
  const width = longer - p - s;
  if (p + s === 0 || width > 0.7 * longer) return [null, null];
  const mark = (len: number): Mark => (p < len - s ? [p, len - s] : null);
  return [mark(a.length), mark(b.length)];
}

/** One mark per line of the hunk: deleted runs paired line by line with the added run after them. */
export function hunkMarks(hunk: DiffHunk): Mark[] {
  const lines = hunk.lines;
  const marks: Mark[] = lines.map(() => null);
  let i = 0;
  while (i < lines.length) {
    if (lines[i].t !== "-") {
      i++;
      continue;
    }
    const delStart = i;
    while (i < lines.length && lines[i].t === "-") i++;
    const addStart = i;
    while (i < lines.length && lines[i].t === "+") i++;
    const pairs = Math.min(addStart - delStart, i - addStart);
    for (let k = 0; k < pairs; k++) {
      const [m, n] = pairMarks(lines[delStart + k].text, lines[addStart + k].text);
      marks[delStart + k] = m;
      marks[addStart + k] = n;
    }
  }
  return marks;
}

const marksCache = new WeakMap<FileDiff, Mark[][]>();

/** The marks of every hunk, computed once per diff object. */
export function diffMarks(diff: FileDiff): Mark[][] {
  let marks = marksCache.get(diff);
  if (!marks) {
    marks = diff.hunks.map(hunkMarks);
    marksCache.set(diff, marks);
  }
  return marks;
}

/** One drawn row of a diff: a hunk separator, or a line with its mark. */
export type DiffRow = { type: "sep"; header: string } | { type: "line"; line: DiffLine; mark: Mark };

const rowsCache = new WeakMap<FileDiff, { rows: DiffRow[]; columns: number }>();

/**
 * The rows of a diff in drawing order (a separator before every hunk but a
 * first one without a header) and the widest line in columns, tabs counted
 * as four; computed once per diff object.
 */
export function diffRows(diff: FileDiff): { rows: DiffRow[]; columns: number } {
  let out = rowsCache.get(diff);
  if (out) return out;
  const marks = diffMarks(diff);
  const rows: DiffRow[] = [];
  let columns = 0;
  diff.hunks.forEach((hunk, h) => {
    if (h > 0 || hunk.header !== "") {
      rows.push({ type: "sep", header: hunk.header });
      columns = Math.max(columns, hunk.header.length + 2);
    }
    hunk.lines.forEach((line, i) => {
      rows.push({ type: "line", line, mark: marks[h][i] });
      let width = line.text.length;
      for (const ch of line.text) if (ch === "\t") width += 3;
      columns = Math.max(columns, width);
    });
  });
  out = { rows, columns };
  rowsCache.set(diff, out);
  return out;
}

export type KindInfo = { letter: string; label: string; tone: "accent" | "ok" | "broken-ink" | "broken" };

export const KINDS: Record<ChangeKind, KindInfo> = {
  modified: { letter: "M", label: "Modified", tone: "accent" },
  added: { letter: "A", label: "Added", tone: "ok" },
  deleted: { letter: "D", label: "Deleted", tone: "broken-ink" },
  renamed: { letter: "R", label: "Renamed", tone: "accent" },
  copied: { letter: "C", label: "Copied", tone: "accent" },
  typechange: { letter: "T", label: "Type changed", tone: "accent" },
  untracked: { letter: "U", label: "New file", tone: "ok" },
  conflicted: { letter: "!", label: "Conflict", tone: "broken" },
};

export function kindInfo(kind: ChangeKind): KindInfo {
  return KINDS[kind] ?? KINDS.modified;
}

/** Folder (before the last "/", empty without one) and file name. */
export function splitPath(path: string): { folder: string; name: string } {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? { folder: "", name: path } : { folder: path.slice(0, cut), name: path.slice(cut + 1) };
}

/** The row tooltip: "{from} → {path}" for a rename or copy, else the path. */
export function fileTitle(f: Pick<ChangedFile, "path" | "from" | "kind">): string {
  return (f.kind === "renamed" || f.kind === "copied") && f.from ? `${f.from} → ${f.path}` : f.path;
}
