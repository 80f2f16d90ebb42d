// The Code view's file tree: folders and files from the project's path list,
// folders first, then by name in the user's order, with a filter that shows
// every matching path with its folders open.

export type TreeRow = { kind: "folder" | "file"; name: string; path: string; depth: number; open: boolean };

type Folder = {
  /** Sorted by name once, when the tree is built. */
  folders: [name: string, folder: Folder][];
  files: { name: string; path: string; lower: string }[];
};

type Building = { folders: Map<string, Building>; files: string[] };

// One collator for every comparison: the user's order, far cheaper than
// localeCompare for the thousands of names a large project has.
const byName = new Intl.Collator().compare;

function build(paths: readonly string[]): Folder {
  const root: Building = { folders: new Map(), files: [] };
  for (const path of paths) {
    const parts = path.split("/");
    let at = root;
    for (const part of parts.slice(0, -1)) {
      let next = at.folders.get(part);
      if (!next) at.folders.set(part, (next = { folders: new Map(), files: [] }));
      at = next;
    }
    at.files.push(parts[parts.length - 1]);
  }
  const seal = (b: Building, prefix: string): Folder => ({
    folders: [...b.folders.keys()].sort(byName).map((name) => [name, seal(b.folders.get(name)!, `${prefix}${name}/`)]),
    files: [...b.files].sort(byName).map((name) => ({ name, path: prefix + name, lower: (prefix + name).toLowerCase() })),
  });
  return seal(root, "");
}

// The tree of each file list, built and sorted once: a key in the filter
// then only walks it.
const trees = new WeakMap<readonly string[], Folder>();

function treeOf(paths: readonly string[]): Folder {
  let tree = trees.get(paths);
  if (!tree) trees.set(paths, (tree = build(paths)));
  return tree;
}

/**
 * The rows to show, in order. Without a filter a folder's children show only
 * when the folder is in `expanded`; with one, only paths containing it
 * (ignoring case) are kept and every folder shows open.
 */
export function treeRows(paths: readonly string[], expanded: ReadonlySet<string>, filter: string): TreeRow[] {
  const needle = filter.trim().toLowerCase();
  const rows: TreeRow[] = [];
  // Answers whether anything under the folder was shown.
  const walk = (folder: Folder, prefix: string, depth: number): boolean => {
    const start = rows.length;
    for (const [name, child] of folder.folders) {
      const path = prefix + name;
      const open = needle !== "" || expanded.has(path);
      const at = rows.length;
      rows.push({ kind: "folder", name, path, depth, open });
      // Under a filter a folder stays only when something inside it matched.
      if (open && !walk(child, `${path}/`, depth + 1) && needle !== "") rows.length = at;
    }
    for (const file of folder.files) {
      if (needle === "" || file.lower.includes(needle)) rows.push({ kind: "file", name: file.name, path: file.path, depth, open: false });
    }
    return rows.length > start;
  };
  walk(treeOf(paths), "", 0);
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
