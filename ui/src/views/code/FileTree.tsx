// The Code view's file tree: a filter field over one list of rows, of which
// only those in sight are in the page (a broad filter on a large project
// matches thousands), and one Tab stop with the arrow keys moving through it.
import { memo, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { MapNodeLite } from "../../frame/derive";
import { treeKey, treeKeyAction, treeRows, type TreeRow } from "./fileTree";

export const ROW_HEIGHT = 24;
// Rows drawn beyond each edge of the view, so a quick scroll shows no gap.
const OVERSCAN = 12;

export type FileTreeProps = {
  files: readonly string[];
  expanded: ReadonlySet<string>;
  active: string | null;
  nodes: ReadonlyMap<string, MapNodeLite>;
  onToggle: (path: string) => void;
  onOpen: (path: string) => void;
};

export function statusDot(node: MapNodeLite | undefined) {
  if (!node || (node.status !== "broken" && node.status !== "risk")) return null;
  return <span className={`status-badge status-${node.status}`} aria-label={node.status} />;
}

export const FileTree = memo(function FileTree(p: FileTreeProps) {
  const [filter, setFilter] = useState("");
  const rows = useMemo(() => treeRows(p.files, p.expanded, filter), [p.files, p.expanded, filter]);
  // The row that holds the tree's one Tab stop, by its kind and path, as
  // chosen under the filter of the time; a new filter's first file is
  // current until another is chosen, so Enter in the filter opens it.
  const [picked, setPicked] = useState<{ filter: string; row: Pick<TreeRow, "kind" | "path"> } | null>(null);
  const setCurrent = (row: TreeRow) => setPicked({ filter, row: { kind: row.kind, path: row.path } });
  const [view, setView] = useState({ top: 0, height: 600 });
  const list = useRef<HTMLDivElement>(null);
  const focusNext = useRef(false);
  const [moves, setMoves] = useState(0);

  const indexOf = (kind: TreeRow["kind"], path: string) => {
    const i = rows.findIndex((r) => r.kind === kind && r.path === path);
    return i < 0 ? undefined : i;
  };
  const firstFile = rows.findIndex((r) => r.kind === "file");
  const chosen = picked !== null && picked.filter === filter ? indexOf(picked.row.kind, picked.row.path) : undefined;
  const activeAt = () => (p.active === null ? undefined : indexOf("file", p.active));
  const at = chosen ?? (filter.trim() !== "" && firstFile >= 0 ? firstFile : (activeAt() ?? 0));

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // A keyboard move brings the current row into sight and gives it the
  // focus (it is always in the page: it holds the Tab stop).
  useLayoutEffect(() => {
    if (!focusNext.current) return;
    focusNext.current = false;
    const el = list.current;
    if (!el) return;
    const y = at * ROW_HEIGHT;
    if (y < el.scrollTop) el.scrollTop = y;
    else if (y + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = y + ROW_HEIGHT - el.clientHeight;
    el.querySelector<HTMLElement>(`[data-row="${at}"]`)?.focus();
  }, [at, moves]);

  const moveTo = (i: number) => {
    const row = rows[i];
    if (!row) return;
    setCurrent(row);
    focusNext.current = true;
    setMoves((n) => n + 1);
  };

  const act = (row: TreeRow) => (row.kind === "folder" ? p.onToggle(row.path) : p.onOpen(row.path));

  const onRowKey = (e: KeyboardEvent) => {
    const action = treeKeyAction(e.key, rows, at, filter.trim() !== "");
    if (!action) return;
    e.preventDefault();
    if ("to" in action) moveTo(action.to);
    else if ("toggle" in action) p.onToggle(action.toggle);
    else p.onOpen(action.open);
  };

  const onFilterKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      const row = rows[at]?.kind === "file" ? rows[at] : rows[firstFile];
      if (row) p.onOpen(row.path);
    } else if (e.key === "ArrowDown" && rows.length > 0) {
      e.preventDefault();
      moveTo(at);
    }
  };

  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN);
  const shown = rows.slice(first, last).map((row, k) => [first + k, row] as const);
  if (rows[at] && (at < first || at >= last)) shown.push([at, rows[at]]);

  return (
    <aside className="code-tree" aria-label="Files">
      <input
        className="code-filter"
        placeholder="Filter files"
        aria-label="Filter files"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={onFilterKey}
      />
      <div
        ref={list}
        className="code-rows"
        role="tree"
        aria-label="Project files"
        onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
      >
        <div className="code-rows-space" style={{ height: rows.length * ROW_HEIGHT }}>
          {shown.map(([i, row]) => {
            const path = row.path;
            return (
              <button
                key={treeKey(row)}
                type="button"
                role="treeitem"
                data-row={i}
                tabIndex={i === at ? 0 : -1}
                aria-level={row.depth + 1}
                aria-expanded={row.kind === "folder" ? row.open : undefined}
                aria-selected={row.kind === "file" && path === p.active}
                className={`code-row ${row.kind}${row.kind === "file" && path === p.active ? " active" : ""}`}
                style={{ top: i * ROW_HEIGHT, paddingLeft: 10 + 13 * row.depth }}
                title={path}
                onClick={() => {
                  setCurrent(row);
                  act(row);
                }}
                onKeyDown={onRowKey}
              >
                {row.kind === "folder" ? <span className={`code-caret${row.open ? " open" : ""}`}>›</span> : statusDot(p.nodes.get(path))}
                <span className="code-row-name">{row.name}</span>
              </button>
            );
          })}
        </div>
      </div>
    </aside>
  );
});
