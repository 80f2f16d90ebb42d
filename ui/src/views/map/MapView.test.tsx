import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { countStatuses } from "./brief";
import { mapSummary, MapPanel } from "./MapPanel";
import { MapEmptyState, MapInspector } from "./MapParts";
import { MapView, sideFacts } from "./MapView";
import { EMPTY_FILTER, type MapViewState, type ShownMap, type ShownNode } from "./types";

// The renderer needs WebGL, which the test page has not.
vi.mock("./LazyMapCanvas", () => ({ LazyMapCanvas: () => <div data-testid="canvas" /> }));
vi.mock("../../host/plugins", () => ({ writeClipboard: vi.fn(() => Promise.reject(new Error("refused"))) }));

afterEach(cleanup);

function node(id: string, status: ShownNode["status"], extra: Partial<ShownNode> = {}): ShownNode {
  const module = id.includes("/") ? id.slice(0, id.lastIndexOf("/")) : "";
  return { id, label: id.split("/").pop()!, kind: "file", module, lang: "typescript", status, problems: [], symbols: [], loc: 1, tokens: 1, todos: 0, ...extra };
}
const mapOf = (nodes: ShownNode[], extra: Partial<ShownMap> = {}): ShownMap => ({ root: "/p", nodes, edges: [], files: nodes.length, truncated: false, tookMs: 12, changed: [], ...extra });
const state = (graph: ShownMap | null, extra: Partial<MapViewState> = {}): MapViewState => ({ graph, loading: false, error: null, ...extra });

const noop = () => {};
const viewProps = { hasProject: true, filter: EMPTY_FILTER, selected: null, canSend: false, onSelect: noop, onSend: noop, onOpenProject: noop, onOpenFile: noop, onFilter: noop, checks: { checks: [], running: false, run: noop } };

describe("the panel's summary", () => {
  it.each([
    [[node("a", "broken"), node("b", "broken"), node("c", "risk"), node("d", "ok")], "2 broken", "broken"],
    [[node("a", "risk"), node("b", "ok")], "1 at risk", "risk"],
    [[node("a", "ok"), node("b", "unknown")], "All verified", "ok"],
    [[node("a", "unknown")], "Not checked yet", "unknown"],
  ])("reads the worst news first", (nodes, text, tone) => {
    expect(mapSummary(countStatuses(mapOf(nodes)))).toMatchObject({ text, tone });
  });

  it("shows Live and the summary only for a map with nodes", () => {
    const panel = (graph: ShownMap | null) =>
      render(<MapPanel {...viewProps} map={state(graph)} visible onExpand={noop} />);
    panel(mapOf([node("src/a.ts", "broken")]));
    expect(screen.getByText("Live")).toBeTruthy();
    expect(screen.getByTestId("map-summary").textContent).toBe("1 broken");
    expect(screen.getByTestId("map-summary").title).toBe("0 verified · 0 at risk · 1 broken · 0 not checked");
    cleanup();
    panel(null);
    expect(screen.queryByText("Live")).toBeNull();
    expect(screen.queryByTestId("map-summary")).toBeNull();
  });
});

describe("the checks controls", () => {
  it("are the shared rows and run-checks button in both map views", () => {
    const run = vi.fn();
    const tsc = { id: "tsc:tsconfig.json", label: "TypeScript", kind: "typecheck" as const, command: "tsc --noEmit -p tsconfig.json" };
    const checks = {
      checks: [{ info: tsc, running: false, result: null, at: null, stale: false }],
      running: false,
      run,
      autoChecks: false,
    };
    render(<MapView {...viewProps} checks={checks} map={state(mapOf([node("src/a.ts", "ok")]))} />);
    const row = screen.getByTestId("check-rows").querySelector<HTMLButtonElement>(".check-row")!;
    expect(row.textContent).toBe("·TypeScriptNot run yet");
    fireEvent.click(row);
    fireEvent.click(screen.getByRole("button", { name: "Run checks (TypeScript)" }));
    cleanup();
    render(<MapPanel {...viewProps} checks={checks} map={state(mapOf([node("src/a.ts", "ok")]))} visible onExpand={noop} />);
    fireEvent.click(screen.getByRole("button", { name: "Run checks (TypeScript)" }));
    expect(run.mock.calls).toEqual([[[tsc.id]], [[]], [[]]]);
  });
});

describe("empty states", () => {
  it.each([
    [state(mapOf([node("a", "ok")]), { error: "boom" }), true, "Couldn't build the map"],
    [state(null, { loading: true }), true, "Building your Neural Map"],
    [state(mapOf([])), true, "No code files found"],
    [state(null), false, "Open a project to map it"],
  ])("shows the first that matches", (map, hasProject, heading) => {
    render(<MapEmptyState map={map} hasProject={hasProject} onOpenProject={noop} />);
    expect(screen.getByRole("heading").textContent).toBe(heading);
  });

  it("keeps a map of nodes on screen when a later open fails", () => {
    render(<MapView {...viewProps} map={state(mapOf([node("src/a.ts", "ok")]), { error: "gone" })} />);
    expect(screen.getByTestId("canvas")).toBeTruthy();
    expect(screen.queryByText("Couldn't build the map")).toBeNull();
  });
});

describe("the side column", () => {
  const many = [
    ...Array.from({ length: 30 }, (_, i) => node(`lib/r${String(i).padStart(2, "0")}.ts`, "risk")),
    ...Array.from({ length: 15 }, (_, i) => node(`src/b${String(i).padStart(2, "0")}.ts`, "broken")),
    node("src/fine.ts", "ok"),
  ];

  it("lists 40 files that need attention, broken first, and counts all of them", () => {
    render(<MapView {...viewProps} map={state(mapOf(many, { truncated: true, files: 12345 }))} />);
    expect(screen.getByText("NEEDS ATTENTION · 45")).toBeTruthy();
    const items = document.querySelectorAll(".nmap-attention button");
    expect(items).toHaveLength(40);
    expect(items[0].getAttribute("title")).toBe("src/b00.ts");
    expect(items[15].getAttribute("title")).toBe("lib/r00.ts");
    expect(document.querySelector(".nmap-foot")!.textContent).toBe(
      `${(12345).toLocaleString()} files · 0 links · 12 ms` + "Capped at this tier's file limit",
    );
  });

  it("orders modules by broken, then at-risk files, then name", () => {
    const { modules } = sideFacts(mapOf([node("z/a.ts", "broken"), node("a/b.ts", "risk"), node("m/c.ts", "ok"), node("b/d.ts", "risk"), node("b/e.ts", "risk")]));
    expect(modules.map((m) => m.name)).toEqual(["z", "b", "a", "m"]);
  });

  it("toggles a status in and out of the hidden set and switches packages", () => {
    const onFilter = vi.fn();
    const { rerender } = render(<MapView {...viewProps} onFilter={onFilter} map={state(mapOf(many))} />);
    const riskRow = () => document.querySelectorAll<HTMLButtonElement>(".nmap-side .nmap-row")[1];
    fireEvent.click(riskRow());
    expect([...onFilter.mock.calls[0][0].hidden]).toEqual(["risk"]);
    rerender(<MapView {...viewProps} onFilter={onFilter} filter={{ ...EMPTY_FILTER, hidden: new Set(["risk"]) }} map={state(mapOf(many))} />);
    const risk = riskRow();
    expect(risk.textContent).toBe("At risk30");
    expect(risk.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(risk);
    expect([...onFilter.mock.calls[1][0].hidden]).toEqual([]);
    fireEvent.click(screen.getByLabelText("Show packages"));
    expect(onFilter.mock.calls[2][0].packages).toBe(true);
  });
});

describe("choosing with the filter field", () => {
  // Files that need no attention, a package and a missing module: none is in a list.
  const pkg: ShownNode = { ...node("pkg:react", "unknown"), kind: "package", label: "react" };
  const gone: ShownNode = { ...node("missing:src/gone", "broken"), kind: "missing", label: "gone" };
  const nodes = [gone, pkg, node("src/app.ts", "ok"), node("src/util.ts", "unknown"), node("test/app.test.ts", "unknown")];
  const withPackages = { ...EMPTY_FILTER, packages: true };

  it.each([
    ["", EMPTY_FILTER, null, false, "missing:src/gone"],
    ["", EMPTY_FILTER, "missing:src/gone", false, "src/app.ts"],
    ["", withPackages, "missing:src/gone", false, "pkg:react"],
    ["app", EMPTY_FILTER, null, false, "src/app.ts"],
    ["app", EMPTY_FILTER, "src/app.ts", false, "test/app.test.ts"],
    ["app", EMPTY_FILTER, "test/app.test.ts", false, "src/app.ts"],
    ["app", EMPTY_FILTER, "src/app.ts", true, "test/app.test.ts"],
    ["app", EMPTY_FILTER, "src/util.ts", true, "test/app.test.ts"],
    ["UTIL", EMPTY_FILTER, null, false, "src/util.ts"],
    ["nothing", EMPTY_FILTER, null, false, undefined],
  ])("Enter with %j chooses the next node the map shows", (query, filter, selected, back, chosen) => {
    const onSelect = vi.fn();
    render(<MapView {...viewProps} filter={{ ...filter, query }} selected={selected} onSelect={onSelect} map={state(mapOf(nodes))} />);
    fireEvent.keyDown(screen.getByLabelText("Filter files"), { key: "Enter", shiftKey: back });
    expect(onSelect.mock.calls[0]?.[0]).toBe(chosen);
  });
});

describe("the focus when the inspector changes", () => {
  // app.ts imports util.ts; util.ts imports nothing, so its inspector has no chip.
  const map = mapOf([node("src/app.ts", "unknown"), node("src/util.ts", "unknown")], {
    edges: [{ source: "src/app.ts", target: "src/util.ts", status: "ok", line: 1, spec: "./util" }],
  });
  function Both({ panel }: { panel: boolean }) {
    const [selected, setSelected] = useState<string | null>("src/app.ts");
    return panel ? (
      <MapPanel {...viewProps} map={state(map)} selected={selected} onSelect={setSelected} visible onExpand={noop} />
    ) : (
      <MapView {...viewProps} map={state(map)} selected={selected} onSelect={setSelected} />
    );
  }

  it("moves to the inspector of the node a chip chose", () => {
    render(<Both panel={false} />);
    const chip = screen.getByRole("button", { name: "util.ts" });
    chip.focus();
    fireEvent.click(chip);
    expect(document.querySelector(".nmap-inspector-id")!.getAttribute("title")).toBe("src/util.ts");
    expect(document.activeElement).toBe(screen.getByTestId("map-inspector"));
  });

  // A click the keyboard made (Enter or Space) counts no presses of a pointer button.
  it.each([
    [false, 0, "Filter files"],
    [true, 0, "Open full map"],
    [false, 1, null],
  ])("moves from Close inspector to a control of the same view (panel: %s, pointer presses: %s)", (panel, detail, name) => {
    render(<Both panel={panel} />);
    const close = screen.getByRole("button", { name: "Close inspector" });
    close.focus();
    fireEvent.click(close, { detail });
    expect(screen.queryByTestId("map-inspector")).toBeNull();
    expect(document.activeElement).toBe(name === null ? document.body : screen.getByLabelText(name));
  });
});

describe("the inspector", () => {
  const kinds = ["fixme", "broken-import", "undeclared", "syntax", "depends-on-broken"];
  const five = node("src/five.ts", "broken", { problems: kinds.map((kind, i) => ({ kind, message: `${kind} here`, line: 10 - i })) });
  const props = { graph: mapOf([five]), node: five, canSend: false, onSend: noop, onSelect: noop, onClose: noop };

  it("shows two problems and how many more in the panel, all of them hard first in the full view", () => {
    render(<MapInspector {...props} compact />);
    expect([...document.querySelectorAll(".nmap-problems li")].map((li) => li.textContent)).toEqual([
      "L7syntax heresyntax",
      "L9broken-import hereimport",
      "+3 more",
    ]);
    cleanup();
    render(<MapInspector {...props} compact={false} />);
    expect(document.querySelectorAll(".nmap-problems li")).toHaveLength(5);
  });

  it("opens a file whose name holds % by its path, also at a symbol", () => {
    const onOpenFile = vi.fn();
    const pct = node("src/100%25.ts", "unknown", { symbols: [{ name: "run", kind: "function", line: 4, end: 6, sig: "function run()", exported: true }] });
    render(<MapInspector {...props} graph={mapOf([pct])} node={pct} compact={false} onOpenFile={onOpenFile} />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    fireEvent.click(screen.getByTitle("function run()").querySelector("button")!);
    expect(onOpenFile.mock.calls).toEqual([["src/100%.ts"], ["src/100%.ts", 4]]);
  });

  it("sends only with a terminal to type into, and reads Copied even when the clipboard refuses", async () => {
    vi.useFakeTimers();
    try {
      const onSend = vi.fn();
      const { rerender } = render(<MapInspector {...props} compact onSend={onSend} />);
      const send = screen.getByRole("button", { name: /Send fix to agent/ });
      expect(send.hasAttribute("disabled")).toBe(true);
      expect(send.title).toBe("Focus a terminal first");
      rerender(<MapInspector {...props} compact canSend onSend={onSend} />);
      fireEvent.click(screen.getByRole("button", { name: /Send fix to agent/ }));
      expect(onSend.mock.calls[0][0]).toMatch(/^\[Quorvallen map\] src\/five.ts/);
      fireEvent.click(screen.getByRole("button", { name: "Copy context" }));
      expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
      await act(async () => {
        vi.advanceTimersByTime(1400);
      });
      expect(screen.getByRole("button", { name: "Copy context" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
