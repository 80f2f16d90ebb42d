// The Code view's file tree: folders and files from the project's path list,
// folders first, then by name in the user's order, with a filter that shows
// every matching path with its folders open.

export type TreeRow = { kind: "folder" | "file"; name: string; path: string; depth: number; open: boolean };

type Folder = { folders: Map<string, Folder>; files: string[] };

function newFolder(): Folder {
  return { folders: new Map(), files: [] };
}

function build(paths: readonly string[]): Folder {
  const root = newFolder();
  for (const path of paths) {
    const parts = path.split("/");
    let at = root;
    for (const part of parts.slice(0, -1)) {
      let next = at.folders.get(part);
      if (!next) at.folders.set(part, (next = newFolder()));
      at = next;
    }
    at.files.push(parts[parts.length - 1]);
  }
  return root;
}

// One collator for every comparison: the user's order, far cheaper than
// localeCompare for the thousands a broad filter sorts.
const byName = new Intl.Collator().compare;

/**
 * The rows to show, in order. Without a filter a folder's children show only
 * when the folder is in `expanded`; with one, only paths containing it
 * (ignoring case) are kept and every folder shows open.
 */
export function treeRows(paths: readonly string[], expanded: ReadonlySet<string>, filter: string): TreeRow[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle ? paths.filter((p) => p.toLowerCase().includes(needle)) : paths;
  const rows: TreeRow[] = [];
  const walk = (folder: Folder, prefix: string, depth: number) => {
    for (const name of [...folder.folders.keys()].sort(byName)) {
      const path = prefix + name;
      const open = needle !== "" || expanded.has(path);
      rows.push({ kind: "folder", name, path, depth, open });
      if (open) walk(folder.folders.get(name)!, `${path}/`, depth + 1);
    }
    for (const name of [...folder.files].sort(byName)) {
      rows.push({ kind: "file", name, path: prefix + name, depth, open: false });
    }
  };
  walk(build(kept), "", 0);
  return rows;
}

/** A row's identity in the tree: a folder and a file of one path are two rows. */
export function treeKey(row: Pick<TreeRow, "kind" | "path">): string {
  return `${row.kind}:${row.path}`;
}

/** Every folder on the way to `path`: "a", "a/b" for "a/b/c.ts". */
export function foldersOf(path: string): string[] {
  const parts = path.split("/").slice(0, -1);
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}

/** The last segment of a path. */
export function fileName(path: string): string {
  const parts = path.split("/");
  return parts[parts.length - 1];
}

/** Where a key moves the tree's current row, or what it does there; null: not a tree key. */
export function treeKeyAction(
  key: string,
  rows: readonly TreeRow[],
  at: number,
  filtering: boolean,
): { to: number } | { toggle: string } | { open: string } | null {
  const row = rows[at];
  if (!row) return null;
  switch (key) {
    case "ArrowDown":
      return { to: Math.min(at + 1, rows.length - 1) };
    case "ArrowUp":
      return { to: Math.max(at - 1, 0) };
    case "Home":
      return { to: 0 };
    case "End":
      return { to: rows.length - 1 };
    case "ArrowRight":
      if (row.kind !== "folder") return { to: at };
      return row.open ? { to: Math.min(at + 1, rows.length - 1) } : { toggle: row.path };
    case "ArrowLeft": {
      // A filter shows every folder open; there Left only climbs.
      if (row.kind === "folder" && row.open && !filtering) return { toggle: row.path };
      for (let i = at - 1; i >= 0; i--) if (rows[i].kind === "folder" && rows[i].depth < row.depth) return { to: i };
      return { to: at };
    }
    case "Enter":
    case " ":
      return row.kind === "folder" ? { toggle: row.path } : { open: row.path };
    default:
      return null;
  }
}
