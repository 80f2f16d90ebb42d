import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { FakeHost } from "../test/fakeHost";
import type { ProjectMap } from "../host/commands";
import { useChecks } from "../frame/slots";
import { fileNode } from "../test/mapNodes";

const graph: ProjectMap = {
  root: "/p",
  nodes: [fileNode("src/app.js", { lang: "javascript" })],
  edges: [],
  files: 1,
  truncated: false,
  tookMs: 1,
  changed: [],
};

describe("useChecks", () => {
  let host: FakeHost;
  beforeEach(() => {
    vi.useFakeTimers();
    host = new FakeHost().on("checks_detect", () => []);
  });
  afterEach(() => {
    host.dispose();
    vi.useRealTimers();
  });

  it("gives a new marking only when the results or the runtime errors change", async () => {
    const onResults = () => {};
    const { result, rerender } = renderHook(({ root }) => useChecks(root, graph, true, onResults), {
      initialProps: { root: "/p" },
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const first = result.current.merge;
    rerender({ root: "/p" });
    expect(result.current.merge).toBe(first);
    expect(first(graph)?.nodes[0].status).toBe("unknown");

    act(() => result.current.addRuntime({ file: "src/app.js", line: 2, message: "Error: boom", source: "bash", at: 1 }));
    expect(result.current.merge).not.toBe(first);
    expect(result.current.merge(graph)?.nodes[0]).toMatchObject({
      status: "broken",
      problems: [{ kind: "runtime", message: "Error: boom (bash)", line: 2 }],
    });
    expect(host.callsOf("checks_detect")).toEqual([{ root: "/p" }]);
  });
});
