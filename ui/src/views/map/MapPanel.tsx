// The map beside the terminals: a compact canvas while the Terminals view is
// shown, with a summary head and the inspector of the selected node.
import { useMemo, useRef } from "react";
import { countStatuses } from "./brief";
import { LazyMapCanvas as MapCanvas } from "./LazyMapCanvas";
import { closeInspector, ExpandIcon, MapEmptyState, MapInspector, type MapInputs } from "./MapParts";
import { RunChecksButton } from "../../checks/CheckRows";
import "./map.css";

export type MapPanelProps = MapInputs & {
  /** True while the Terminals view is shown: the canvas exists only then. */
  visible: boolean;
  onExpand: () => void;
};

// Each map received gets a number, so the Live dot pulses anew for it.
const serials = new WeakMap<object, number>();
let nextSerial = 0;
function serialOf(map: object): number {
  let n = serials.get(map);
  if (n === undefined) {
    n = nextSerial++;
    serials.set(map, n);
  }
  return n;
}

/** The head's one-line verdict, worst news first. */
export function mapSummary(c: ReturnType<typeof countStatuses>): { text: string; tone: string; tooltip: string } {
  const tooltip = `${c.ok} verified · ${c.risk} at risk · ${c.broken} broken · ${c.unknown} not checked`;
  if (c.broken > 0) return { text: `${c.broken} broken`, tone: "broken", tooltip };
  if (c.risk > 0) return { text: `${c.risk} at risk`, tone: "risk", tooltip };
  if (c.ok > 0) return { text: "All verified", tone: "ok", tooltip };
  return { text: "Not checked yet", tone: "unknown", tooltip };
}

export function MapPanel(p: MapPanelProps) {
  const graph = p.map.graph;
  const hasNodes = graph !== null && graph.nodes.length > 0;
  const expand = useRef<HTMLButtonElement>(null);
  const summary = useMemo(() => (graph ? mapSummary(countStatuses(graph)) : null), [graph]);
  const node = hasNodes && p.selected !== null ? (graph.nodes.find((n) => n.id === p.selected) ?? null) : null;
  return (
    <aside className="map-view nmap-panel" aria-label="Neural Map" data-testid="map-panel">
      <header className="nmap-head">
        <span className="nmap-title">Neural Map</span>
        {hasNodes && (
          <span className="nmap-live">
            <i key={serialOf(graph)} className="nmap-live-dot" aria-hidden="true" />
            Live
          </span>
        )}
        <span className="nmap-spacer" />
        {hasNodes && summary && (
          <span className={`nmap-summary tone-${summary.tone}`} title={summary.tooltip} data-testid="map-summary">
            {summary.text}
          </span>
        )}
        <RunChecksButton {...p.checks} />
        <button ref={expand} type="button" className="icon-button" aria-label="Open full map" title="Open full map" onClick={p.onExpand}>
          <ExpandIcon />
        </button>
      </header>
      <div className="nmap-body nmap-dots">
        {hasNodes ? (
          p.visible && <MapCanvas graph={graph} filter={p.filter} selected={p.selected} compact calm={p.calm} onSelect={p.onSelect} />
        ) : (
          <MapEmptyState map={p.map} hasProject={p.hasProject} onOpenProject={p.onOpenProject} />
        )}
      </div>
      {graph && node && (
        <MapInspector
          graph={graph}
          node={node}
          compact
          canSend={p.canSend}
          onSend={p.onSend}
          onSelect={p.onSelect}
          onClose={(byKeyboard) => closeInspector(p.onSelect, expand.current, byKeyboard)}
          onOpenFile={p.onOpenFile}
        />
      )}
    </aside>
  );
}
