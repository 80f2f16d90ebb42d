// The full Map view: a side column with the filter, health, checks, the files
// that need attention and the modules; the canvas; the inspector.
import { useMemo, useRef } from "react";
import { countStatuses, HEALTH_ROWS, STATUS_LABELS } from "./brief";
import { LazyMapCanvas as MapCanvas } from "./LazyMapCanvas";
import { closeInspector, MapEmptyState, MapInspector, StatusBadge, type MapInputs } from "./MapParts";
import { CheckRows } from "../../checks/CheckRows";
import { passesFilter } from "./canvasModel";
import type { MapFilter, MapStatus, ShownMap, ShownNode } from "./types";
import "./map.css";

export type MapViewProps = MapInputs & { onFilter: (filter: MapFilter) => void };

export type ModuleRow = { name: string; counts: Record<MapStatus, number>; total: number };

const collator = new Intl.Collator();

/** The files that need attention (broken, then at risk, each by id) and the modules, worst first. */
export function sideFacts(map: ShownMap): { attention: ShownNode[]; modules: ModuleRow[] } {
  const broken: ShownNode[] = [];
  const risk: ShownNode[] = [];
  const modules = new Map<string, ModuleRow>();
  for (const n of map.nodes) {
    if (n.kind !== "file") continue;
    if (n.status === "broken") broken.push(n);
    else if (n.status === "risk") risk.push(n);
    let row = modules.get(n.module);
    if (!row) {
      row = { name: n.module, counts: { broken: 0, risk: 0, ok: 0, unknown: 0 }, total: 0 };
      modules.set(n.module, row);
    }
    row.counts[n.status]++;
    row.total++;
  }
  const byId = (a: ShownNode, b: ShownNode) => collator.compare(a.id, b.id);
  const attention = [...broken.sort(byId), ...risk.sort(byId)];
  const rows = [...modules.values()].sort(
    (a, b) => b.counts.broken - a.counts.broken || b.counts.risk - a.counts.risk || collator.compare(a.name, b.name),
  );
  return { attention, modules: rows };
}

/**
 * The node after `from` (before it with `back`) among those the filter shows,
 * in map order and round past the end; the first (last) one when `from` is
 * none or not shown. The filter field's Enter steps through them, so any
 * node, not only those that need attention, can be chosen without a pointer.
 */
export function stepShown(map: ShownMap, filter: MapFilter, from: string | null, back: boolean): string | null {
  const shown = map.nodes.filter((n) => passesFilter({ kind: n.kind, status: n.status, path: n.id }, filter));
  if (shown.length === 0) return null;
  const at = from === null ? -1 : shown.findIndex((n) => n.id === from);
  if (at < 0) return shown[back ? shown.length - 1 : 0].id;
  return shown[(at + (back ? shown.length - 1 : 1)) % shown.length].id;
}

function folderOf(id: string): string {
  const at = id.lastIndexOf("/");
  return at < 0 ? "" : id.slice(0, at);
}

export function MapView(p: MapViewProps) {
  const graph = p.map.graph;
  const hasNodes = graph !== null && graph.nodes.length > 0;
  const counts = useMemo(() => countStatuses(graph), [graph]);
  const search = useRef<HTMLInputElement>(null);
  const facts = useMemo(() => (graph ? sideFacts(graph) : { attention: [], modules: [] }), [graph]);
  const node = hasNodes && p.selected !== null ? (graph.nodes.find((n) => n.id === p.selected) ?? null) : null;
  const toggle = (status: MapStatus) => {
    const hidden = new Set(p.filter.hidden);
    if (hidden.has(status)) hidden.delete(status);
    else hidden.add(status);
    p.onFilter({ ...p.filter, hidden });
  };
  return (
    <div className={`map-view nmap-full${node ? " with-inspector" : ""}`} data-testid="view-map">
      <aside className="nmap-side">
        <input
          ref={search}
          className="nmap-search"
          type="search"
          placeholder="Filter files"
          aria-label="Filter files"
          spellCheck={false}
          value={p.filter.query}
          title="Enter chooses the next match on the map, Shift+Enter the one before"
          onChange={(e) => p.onFilter({ ...p.filter, query: e.target.value })}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || !graph || e.nativeEvent.isComposing) return;
            e.preventDefault();
            const next = stepShown(graph, p.filter, p.selected, e.shiftKey);
            if (next !== null) p.onSelect(next);
          }}
        />
        <div className="nmap-group">
          <div className="nmap-label">HEALTH</div>
          {HEALTH_ROWS.map((status) => {
            const shown = !p.filter.hidden.has(status);
            return (
              <button key={status} type="button" className={`nmap-row${shown ? "" : " faded"}`} aria-pressed={shown} onClick={() => toggle(status)}>
                <StatusBadge status={status} />
                <span className="nmap-row-label">{STATUS_LABELS[status]}</span>
                <span className="nmap-count mono">{counts[status]}</span>
              </button>
            );
          })}
          <label className="nmap-check">
            <input type="checkbox" checked={p.filter.packages} onChange={(e) => p.onFilter({ ...p.filter, packages: e.target.checked })} />
            Show packages
          </label>
        </div>
        {p.checks.checks.length > 0 && (
          <div className="nmap-group">
            <CheckRows {...p.checks} />
          </div>
        )}
        {facts.attention.length > 0 && (
          <div className="nmap-group">
            <div className="nmap-label">NEEDS ATTENTION · {facts.attention.length}</div>
            <ul className="nmap-attention">
              {facts.attention.slice(0, 40).map((n) => (
                <li key={n.id}>
                  <button type="button" className={n.id === p.selected ? "selected" : undefined} title={n.id} onClick={() => p.onSelect(n.id)}>
                    <StatusBadge status={n.status} />
                    <span className="nmap-row-label">{n.label}</span>
                    <span className="nmap-folder mono">{folderOf(n.id)}</span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
        {facts.modules.length > 0 && (
          <div className="nmap-group">
            <div className="nmap-label">MODULES</div>
            {facts.modules.slice(0, 14).map((m) => (
              <div key={m.name} className="nmap-module">
                <span className="nmap-module-name mono" title={m.name}>
                  {m.name}
                </span>
                <span className="nmap-bar" role="img" aria-label={`${m.counts.broken} broken, ${m.counts.risk} at risk of ${m.total}`}>
                  {HEALTH_ROWS.filter((s) => m.counts[s] > 0).map((s) => (
                    <i key={s} className={`seg-${s}`} style={{ flexGrow: m.counts[s] }} />
                  ))}
                </span>
              </div>
            ))}
          </div>
        )}
        {graph && (
          <p className="nmap-foot">
            {graph.files.toLocaleString()} files · {graph.edges.length.toLocaleString()} links · {graph.tookMs} ms
            {graph.truncated && (
              <>
                <br />
                Capped at this tier's file limit
              </>
            )}
          </p>
        )}
      </aside>
      <section className="nmap-stage nmap-dots">
        {hasNodes ? (
          <MapCanvas graph={graph} filter={p.filter} selected={p.selected} calm={p.calm} onSelect={p.onSelect} />
        ) : (
          <MapEmptyState map={p.map} hasProject={p.hasProject} onOpenProject={p.onOpenProject} />
        )}
      </section>
      {graph && node && (
        <aside className="nmap-inspector-column">
          <MapInspector
            graph={graph}
            node={node}
            compact={false}
            canSend={p.canSend}
            onSend={p.onSend}
            onSelect={p.onSelect}
            onClose={(byKeyboard) => closeInspector(p.onSelect, search.current, byKeyboard)}
            onOpenFile={p.onOpenFile}
          />
        </aside>
      )}
    </div>
  );
}
