import { describe, expect, it } from "vitest";
import type { MapEdge, MapNode, MapSymbol } from "../../host/commands";
import { fileNode } from "../../test/mapNodes";
import { lastDays, projectEstimate, ratioText, reductionPercent, toolBarPercent, toolRows, type UsageSummary } from "./savingsModel";

const bucket = (calls: number, out: number, base: number) => ({ calls, out, base });
const summaryOf = (fields: Partial<UsageSummary>): UsageSummary => ({
  total: bucket(0, 0, 0),
  today: bucket(0, 0, 0),
  byTool: {},
  byDay: {},
  byProject: {},
  lastCall: 0,
  ...fields,
});
const utcWeekday = (at: Date) => new Intl.DateTimeFormat("en-US", { weekday: "narrow", timeZone: "UTC" }).format(at);

describe("lastDays", () => {
  it("lists the 14 UTC days up to today, oldest first, with the calls of each", () => {
    // Wednesday 2026-03-04 23:59 UTC.
    const now = Date.UTC(2026, 2, 4, 23, 59);
    const days = lastDays(summaryOf({ byDay: { "2026-02-19": bucket(1, 5, 50), "2026-03-04": bucket(2, 10, 80), "2026-02-18": bucket(9, 9, 9) } }), now, utcWeekday);
    expect(days).toHaveLength(14);
    expect(days[0]).toEqual({ key: "2026-02-19", label: "T", bucket: bucket(1, 5, 50) });
    expect(days[13]).toEqual({ key: "2026-03-04", label: "W", bucket: bucket(2, 10, 80) });
    // Across the end of February, with empty days in between.
    expect(days.slice(9, 12).map((d) => [d.key, d.bucket.calls])).toEqual([
      ["2026-02-28", 0],
      ["2026-03-01", 0],
      ["2026-03-02", 0],
    ]);
    expect(lastDays(null, now, utcWeekday).every((d) => d.bucket.calls === 0)).toBe(true);
  });

  it("labels a day by its UTC midnight as the user's time zone shows it", () => {
    // In New York, midnight UTC on Wednesday is still Tuesday evening.
    const newYork = (at: Date) => new Intl.DateTimeFormat("en-US", { weekday: "narrow", timeZone: "America/New_York" }).format(at);
    expect(lastDays(null, Date.UTC(2026, 2, 4, 12), newYork)[13].label).toBe("T");
  });
});

describe("tool rows", () => {
  it("sorts by saved tokens and labels the known tools", () => {
    const rows = toolRows(
      summaryOf({ byTool: { changes: bucket(1, 50, 60), outline: bucket(3, 100, 1000), read_symbol: bucket(2, 10, 400) } }),
    );
    expect(rows.map((r) => [r.label, r.saved])).toEqual([
      ["File outline", 900],
      ["Read one symbol", 390],
      ["changes", 10],
    ]);
  });

  it.each([
    [bucket(1, 100, 100), 3, "same size", 0],
    [bucket(1, 100, 104), 3.846, "same size", 4],
    [bucket(1, 100, 105), 4.762, "1.1× smaller", 5],
    [bucket(2, 0, 0), 100, "same size", 100],
    [bucket(4, 50, 1000), 95, "20.0× smaller", 95],
  ])("bar, ratio and reduction of %o", (b, bar, text, reduction) => {
    expect(toolBarPercent(b)).toBeCloseTo(bar, 2);
    expect(ratioText(b)).toBe(text);
    expect(reductionPercent(b)).toBe(reduction);
  });
});

const sym = (line: number, end: number, sig = "function f()"): MapSymbol => ({ name: "f", kind: "function", line, end, sig, exported: true });
const file = (id: string, tokens: number, symbols: MapSymbol[] = [sym(1, 2), sym(3, 4)]) =>
  fileNode(id, { tokens, symbols, loc: 100 });
const edge = (source: string, target: string): MapEdge => ({ source, target, status: "ok", line: 1, spec: target });

describe("projectEstimate", () => {
  it("needs three files with two symbols and over 150 tokens", () => {
    const nodes = [file("a", 400), file("b", 400), file("c", 150), file("d", 900, [sym(1, 9)])];
    expect(projectEstimate({ nodes, edges: [] })).toBeNull();
    expect(projectEstimate(null)).toBeNull();
  });

  it("costs a file with its imports whole against its outline, links and longest symbol", () => {
    // a.ts: 1,000 tokens over 100 lines, longest symbol 20 lines; imports b.ts and a package; used by c.ts.
    const a = file("a.ts", 1000, [sym(1, 20, "x".repeat(8)), sym(30, 35, "y".repeat(20))]);
    const nodes: MapNode[] = [a, file("b.ts", 300), file("c.ts", 200), { ...file("react", 5000), kind: "package" }];
    const edges = [edge("a.ts", "b.ts"), edge("a.ts", "react"), edge("c.ts", "a.ts")];
    const estimate = projectEstimate({ nodes, edges })!;
    const row = estimate.rows.find((r) => r.id === "a.ts")!;
    // outline 30 + 5 + 8, links 22 × (1 + 1), body 1000 × 20/100.
    expect(row).toEqual({ id: "a.ts", neighbours: 1, base: 1300, map: 30 + 5 + 8 + 44 + 200 });
    // c.ts counts a.ts, which it imports, in its own cost.
    expect(estimate.rows.map((r) => [r.id, r.base])).toEqual([
      ["a.ts", 1300],
      ["c.ts", 1200],
      ["b.ts", 300],
    ]);
    expect(estimate.sampled).toBe(3);
    expect(estimate.baseTotal).toBe(2800);
  });

  it("samples every second file of the size order out of 30, at most 12", () => {
    const nodes = Array.from({ length: 30 }, (_, i) => file(`f${i}.ts`, 200 + i));
    const estimate = projectEstimate({ nodes, edges: [] })!;
    expect(estimate.sampled).toBe(12);
    expect(estimate.rows.map((r) => r.id)).toEqual([22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0].map((i) => `f${i}.ts`));
  });
});
