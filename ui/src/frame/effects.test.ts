// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@testing-library/react";
import { FakeHost } from "../test/fakeHost";
import type { MapLite } from "./derive";
import { checkResultsToast, healthSnapshot, useHealthSnapshot } from "./effects";

const map: MapLite = {
  nodes: [
    {
      id: "src/a.ts",
      kind: "file",
      label: "a.ts",
      status: "broken",
      evidence: ["tsc"],
      problems: [
        { kind: "type-error", message: "Type 'x' is wrong", line: 3 },
        { kind: "syntax", message: "Unexpected token", line: null },
      ],
    },
    { id: "src/b.ts", kind: "file", label: "b.ts", status: "unknown" },
    { id: "src/c.ts", kind: "file", label: "c.ts", status: "ok" },
    { id: "react", kind: "package", label: "react", status: "ok" },
  ],
};

describe("health snapshot", () => {
  it("keeps judged files with the problems agents care about", () => {
    expect(healthSnapshot(map, 42)).toEqual({
      updated: 42,
      files: {
        "src/a.ts": { status: "broken", evidence: ["tsc"], problems: [{ kind: "type-error", message: "Type 'x' is wrong", line: 3 }] },
        "src/c.ts": { status: "ok", evidence: [], problems: [] },
      },
    });
  });

  describe("writing", () => {
    let host: FakeHost;
    beforeEach(() => {
      vi.useFakeTimers();
      host = new FakeHost().on("health_write", () => null);
    });
    afterEach(() => {
      host.dispose();
      vi.useRealTimers();
    });

    it("waits for 800 ms of quiet and writes once for the latest map", async () => {
      const { rerender } = renderHook(({ root, m }) => useHealthSnapshot(root, m), {
        initialProps: { root: "/p" as string | null, m: map as MapLite | null },
      });
      await vi.advanceTimersByTimeAsync(700);
      const next: MapLite = { nodes: [map.nodes[2]] };
      rerender({ root: "/p", m: next });
      await vi.advanceTimersByTimeAsync(799);
      expect(host.callsOf("health_write")).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      const calls = host.callsOf("health_write");
      expect(calls).toHaveLength(1);
      expect(calls[0]).toMatchObject({ root: "/p", snapshot: { files: { "src/c.ts": { status: "ok" } } } });
    });

    it("writes once, 800 ms after the last of five map changes 200 ms apart", async () => {
      const maps: MapLite[] = [1, 2, 3, 4, 5].map((n) => ({ nodes: map.nodes.slice(0, n) }));
      const { rerender } = renderHook(({ m }) => useHealthSnapshot("/p", m), { initialProps: { m: maps[0] } });
      for (const m of maps.slice(1)) {
        await vi.advanceTimersByTimeAsync(200);
        rerender({ m });
      }
      // A render with the same root and map is no change.
      await vi.advanceTimersByTimeAsync(400);
      rerender({ m: maps[4] });
      await vi.advanceTimersByTimeAsync(399);
      expect(host.callsOf("health_write")).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      const calls = host.callsOf("health_write");
      expect(calls).toHaveLength(1);
      expect(Object.keys((calls[0].snapshot as { files: object }).files)).toEqual(["src/a.ts", "src/c.ts"]);
    });

    it("writes nothing without a project or a map", async () => {
      renderHook(() => useHealthSnapshot(null, map));
      renderHook(() => useHealthSnapshot("/p", null));
      await vi.advanceTimersByTimeAsync(2000);
      expect(host.callsOf("health_write")).toEqual([]);
    });
  });
});

describe("checkResultsToast", () => {
  it.each([
    { results: [], toast: null },
    { results: [{ id: "tsc", diagnostics: [] }], toast: null },
    { results: [{ id: "tsc", diagnostics: [{}] }], toast: { text: "Checks found 1 problem. They are marked on the map.", tone: "warn" } },
    { results: [{ id: "tsc", diagnostics: [{}] }, { id: "vitest", diagnostics: [{}, {}] }], toast: { text: "Checks found 3 problems. They are marked on the map.", tone: "warn" } },
    { results: [{ id: "tsc", diagnostics: [] }, { id: "vitest", diagnostics: [] }], toast: { text: "All checks passed", tone: "success" } },
    { results: [{ id: "tsc", error: "tsc not found", diagnostics: [{}] }], toast: { text: "TypeScript could not run: tsc not found", tone: "warn" } },
    { results: [{ id: "tsc" }, { id: "pytest", error: "no python" }], toast: { text: "Tests could not run: no python", tone: "warn" } },
  ])("$results.length results -> $toast", ({ results, toast }) => {
    expect(checkResultsToast(results)).toEqual(toast);
  });
});
