// Values the frame derives from its state for the title bar and status bar.
import { countedWord } from "../lib/format";

export type MapStatus = "broken" | "risk" | "ok" | "unknown";
export type MapProblemLite = { kind: string; message: string; line?: number | null };
export type MapNodeLite = {
  id: string;
  kind: string;
  label: string;
  status: MapStatus;
  problems?: MapProblemLite[];
  evidence?: string[];
};
export type MapLite = { nodes: MapNodeLite[] };

/**
 * The project path of a map file's id: the core writes "%" and "\\" in a name as "%25" and "%5C" (and
 * bytes that are no UTF-8 as "%XX", which stay: no path of the page can hold them).
 */
export function fileIdPath(id: string): string {
  return id.replace(/%([0-7][0-9A-F])/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)));
}

/** Each mapped file's status by its project path (the file list's and the palette's key). */
export function statusByPath(map: MapLite | null): (path: string) => MapStatus | undefined {
  const mapped = new Map<string, MapStatus>();
  for (const node of map?.nodes ?? []) if (node.kind === "file") mapped.set(fileIdPath(node.id), node.status);
  return (path) => mapped.get(path);
}

export type HealthCounts = Record<MapStatus, number>;

export function healthCounts(map: MapLite | null): HealthCounts {
  const counts: HealthCounts = { broken: 0, risk: 0, ok: 0, unknown: 0 };
  for (const node of map?.nodes ?? []) if (node.kind === "file" && node.status in counts) counts[node.status]++;
  return counts;
}

/** The project chip's dot: none without a map. */
export function projectHealth(map: MapLite | null): "broken" | "risk" | "unknown" | null {
  if (!map) return null;
  const c = healthCounts(map);
  return c.broken > 0 ? "broken" : c.risk > 0 ? "risk" : "unknown";
}

export type CountTone = "risk" | "accent" | "broken" | "plain";
export type TabCount = { n: number; tone: CountTone };

export function badgeText(n: number): string | null {
  if (n <= 0) return null;
  return n > 99 ? "99+" : String(n);
}

export type HealthItem = { tone: "broken" | "risk" | "ok"; text: string; tooltip: string };

/** The status bar's map item: the worst news first; nothing until a file has been judged. */
export function healthItem(h: HealthCounts | null): HealthItem | null {
  if (!h || (h.broken === 0 && h.risk === 0 && h.ok === 0)) return null;
  const tooltip = `${h.ok} verified · ${h.risk} at risk · ${h.broken} broken · ${h.unknown} not checked`;
  if (h.broken > 0) return { tone: "broken", text: countedWord(h.broken, "broken file"), tooltip };
  if (h.risk > 0) return { tone: "risk", text: `${countedWord(h.risk, "file")} at risk`, tooltip };
  return { tone: "ok", text: `${countedWord(h.ok, "file")} verified`, tooltip };
}

export function strainText(lowMemory: boolean, throttled: boolean): string | null {
  if (lowMemory) return "Low memory, running lighter";
  if (throttled) return "PC is busy, running lighter";
  return null;
}

export type UsageTotals = { total: { base: number; out: number } };

export function tokensSaved(usage: UsageTotals | null): number {
  return usage ? Math.max(0, usage.total.base - usage.total.out) : 0;
}

export function waitingText(n: number): string {
  return n === 1 ? "An agent needs you" : `${n} agents need you`;
}
