// The figures of the Savings view: what the agents' answers saved, the last
// 14 days, the tools, and an estimate of what the map saves on this project.
import type { MapEdge, MapNode } from "../../host/commands";
import { roundHalfUp } from "../../lib/format";

export type UsageBucket = { calls: number; out: number; base: number };
export type UsageSummary = {
  total: UsageBucket;
  today: UsageBucket;
  byTool: Record<string, UsageBucket>;
  byDay: Record<string, UsageBucket>;
  byProject: Record<string, UsageBucket>;
  lastCall: number;
};

export const ZERO: UsageBucket = { calls: 0, out: 0, base: 0 };

export const saved = (b: UsageBucket) => Math.max(0, b.base - b.out);
export const ratio = (b: UsageBucket) => (b.out > 0 ? b.base / b.out : 0);

const DAY_MS = 86_400_000;

export type Day = { key: string; label: string; bucket: UsageBucket };

/** YYYY-MM-DD of the UTC date of `ms`. */
export function dayKey(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

const localWeekday = new Intl.DateTimeFormat(undefined, { weekday: "narrow" });

/** The 14 UTC days up to today, oldest first; each labelled with its midnight's weekday as the user sees it. */
export function lastDays(
  summary: UsageSummary | null,
  now: number,
  weekday: (at: Date) => string = (at) => localWeekday.format(at),
): Day[] {
  const today = Math.floor(now / DAY_MS) * DAY_MS;
  const days: Day[] = [];
  for (let back = 13; back >= 0; back--) {
    const midnight = today - back * DAY_MS;
    const key = dayKey(midnight);
    days.push({ key, label: weekday(new Date(midnight)), bucket: summary?.byDay[key] ?? ZERO });
  }
  return days;
}

const TOOL_LABELS: Record<string, string> = {
  overview: "Project overview",
  search: "Search",
  outline: "File outline",
  read_symbol: "Read one symbol",
  read_lines: "Read line range",
  problems: "Problems",
  impact: "Impact",
  context: "Context pack",
};

export const toolLabel = (tool: string) => (Object.hasOwn(TOOL_LABELS, tool) ? TOOL_LABELS[tool] : tool);

export type ToolRow = { tool: string; label: string; bucket: UsageBucket; saved: number };

/** One row per tool, the largest saving first. */
export function toolRows(summary: UsageSummary | null): ToolRow[] {
  return Object.entries(summary?.byTool ?? {})
    .map(([tool, bucket]) => ({ tool, label: toolLabel(tool), bucket, saved: saved(bucket) }))
    .sort((a, b) => b.saved - a.saved);
}

/** The width of a tool's bar, in per cent. */
export const toolBarPercent = (b: UsageBucket) => Math.max(3, (1 - b.out / Math.max(b.base, 1)) * 100);

/** "4.2× smaller", or "same size" when the answers were about as large as the files. */
export function ratioText(b: UsageBucket): string {
  const r = ratio(b);
  return r >= 1.05 ? `${r.toFixed(1)}× smaller` : "same size";
}

/** Reduction against the full files, in whole per cent. */
export const reductionPercent = (b: UsageBucket) => roundHalfUp((1 - b.out / Math.max(b.base, 1)) * 100);

export type EstimateRow = { id: string; neighbours: number; base: number; map: number };
export type Estimate = { rows: EstimateRow[]; baseTotal: number; mapTotal: number; sampled: number };

type EstimateMap = { nodes: readonly MapNode[]; edges: readonly MapEdge[] };

const SAMPLE = 12;

/** What reading a file and its imports whole costs against the map's answers, on a sample of the project's files. */
export function projectEstimate(map: EstimateMap | null): Estimate | null {
  if (!map) return null;
  const candidates = map.nodes
    .filter((n) => n.kind === "file" && n.symbols.length >= 2 && n.tokens > 150)
    .sort((a, b) => a.tokens - b.tokens);
  if (candidates.length < 3) return null;
  const step = Math.max(1, Math.floor(candidates.length / SAMPLE));
  const sample = candidates.filter((_, i) => i % step === 0).slice(0, SAMPLE);

  const byId = new Map(map.nodes.map((n) => [n.id, n]));
  const rows = sample.map((file): EstimateRow => {
    const linked: MapNode[] = [];
    let importers = 0;
    for (const e of map.edges) {
      if (e.source === file.id) {
        const target = byId.get(e.target);
        if (target?.kind === "file") linked.push(target);
      }
      if (e.target === file.id) importers++;
    }
    const base = file.tokens + linked.reduce((sum, n) => sum + n.tokens, 0);
    const span = Math.max(...file.symbols.map((s) => s.end - s.line + 1));
    const body = roundHalfUp(file.tokens * Math.min(1, span / Math.max(file.loc, 1)));
    const outline = 30 + file.symbols.reduce((sum, s) => sum + Math.ceil((s.sig.length + 12) / 4), 0);
    const mapCost = Math.min(base, outline + 22 * (linked.length + importers) + body);
    return { id: file.id, neighbours: linked.length, base, map: mapCost };
  });
  rows.sort((a, b) => b.base - a.base);
  return {
    rows,
    baseTotal: rows.reduce((s, r) => s + r.base, 0),
    mapTotal: rows.reduce((s, r) => s + r.map, 0),
    sampled: rows.length,
  };
}
