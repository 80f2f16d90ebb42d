import { describe, expect, it, vi } from "vitest";
import type { ProjectMap } from "../host/commands";
import { ProjectMapStore } from "./projectMap";

const map = (root: string, files: string[]): ProjectMap => ({
  root,
  nodes: files.map((id) => ({
    id,
    label: id,
    kind: "file",
    module: "",
    lang: "javascript",
    status: "unknown",
    problems: [],
    symbols: [],
    loc: 1,
    tokens: 1,
    todos: 0,
  })),
  edges: [],
  files: files.length,
  truncated: false,
  tookMs: 1,
  changed: [],
});

function harness() {
  const opens: {
    root: string;
    maxFiles: number;
    update: (m: ProjectMap) => void;
    answer: (m: ProjectMap) => void;
    fail: (e: string) => void;
  }[] = [];
  const deps = {
    mapOpen: vi.fn(
      (root: string, maxFiles: number, update: (m: ProjectMap) => void) =>
        new Promise<ProjectMap>((answer, fail) => opens.push({ root, maxFiles, update, answer, fail })),
    ),
    mapClose: vi.fn(() => Promise.resolve(null)),
  };
  const store = new ProjectMapStore(deps);
  return { store, deps, opens, flush: () => new Promise((r) => setTimeout(r, 0)) };
}

describe("ProjectMapStore", () => {
  it("opens the project's map, follows its updates and closes it when the project changes", async () => {
    const h = harness();
    const seen = vi.fn();
    h.store.subscribe(seen);
    h.store.configure("/a", 100);
    expect(h.deps.mapOpen).toHaveBeenCalledWith("/a", 100, expect.any(Function));
    expect(h.store.getSnapshot()).toEqual({ graph: null, loading: true, error: null });

    // An update may come before the answer; both become the current map.
    h.opens[0].update(map("/a", ["src/app.js"]));
    expect(h.store.getSnapshot().graph?.nodes[0].id).toBe("src/app.js");
    h.opens[0].answer(map("/a", ["src/app.js", "src/b.js"]));
    await h.flush();
    expect(h.store.getSnapshot()).toMatchObject({ loading: false, error: null });
    expect(h.store.getSnapshot().graph?.nodes).toHaveLength(2);
    expect(seen).toHaveBeenCalled();

    // The same inputs change nothing.
    h.store.configure("/a", 100);
    expect(h.deps.mapOpen).toHaveBeenCalledTimes(1);

    h.store.configure("/b", 100);
    expect(h.deps.mapClose).toHaveBeenCalledTimes(1);
    expect(h.store.getSnapshot().graph).toBeNull();
    // The old map's late messages are ignored.
    h.opens[0].update(map("/a", ["late.js"]));
    expect(h.store.getSnapshot().graph).toBeNull();
    h.opens[1].answer(map("/b", ["b.py"]));
    await h.flush();
    expect(h.store.getSnapshot().graph?.root).toBe("/b");

    // Without a project there is no map, and nothing is left open in the core.
    h.store.configure(null, 100);
    expect(h.deps.mapClose).toHaveBeenCalledTimes(2);
    expect(h.store.getSnapshot()).toEqual({ graph: null, loading: false, error: null });
    h.store.stop();
    expect(h.deps.mapClose).toHaveBeenCalledTimes(2);
  });

  it("shows a failure and keeps the project's map while a new limit loads", async () => {
    const h = harness();
    h.store.configure("/a", 100);
    h.opens[0].answer(map("/a", ["x.ts"]));
    await h.flush();
    h.store.configure("/a", 500);
    expect(h.store.getSnapshot()).toMatchObject({ loading: true, error: null });
    expect(h.store.getSnapshot().graph?.nodes[0].id).toBe("x.ts");
    h.opens[1].fail("/a is not a folder");
    await h.flush();
    expect(h.store.getSnapshot()).toMatchObject({ loading: false, error: "/a is not a folder" });
    // After a stop the same inputs open the map again (a remount).
    h.store.stop();
    h.store.configure("/a", 500);
    expect(h.deps.mapOpen).toHaveBeenCalledTimes(3);
  });
});
