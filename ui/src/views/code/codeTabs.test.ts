import { describe, expect, it, vi } from "vitest";
import type { FileReadResult } from "../../host/commands";
import { CodeTabs, eolOf, tabsKey, type FileText } from "./codeTabs";

// An editor state of the fake editor: the text and what undo would go back to.
type Doc = { text: string; undo: string[] };

function harness(files: Record<string, string | FileReadResult>) {
  const disk = new Map<string, FileReadResult>();
  let clock = 1000;
  const put = (path: string, v: string | FileReadResult) =>
    disk.set(path, typeof v === "string" ? { text: v, unsupported: null, crlf: false, mtime: ++clock } : v);
  for (const [p, v] of Object.entries(files)) put(p, v);
  const stored = new Map<string, string>();
  const warnings: string[] = [];
  const deps = {
    read: vi.fn(async (_root: string, path: string) => {
      const f = disk.get(path);
      if (!f) throw `${path} no longer exists`;
      return { ...f };
    }),
    write: vi.fn(async (_root: string, path: string, text: string, _crlf: boolean, expected: number, force: boolean) => {
      // As the core: a file that is not there is written whatever time was expected.
      const f = disk.get(path);
      if (f && !force && f.mtime !== expected) return { mtime: f.mtime, conflict: true };
      put(path, text);
      return { mtime: disk.get(path)!.mtime, conflict: false };
    }),
    warn: (t: string) => void warnings.push(t),
    storage: { get: (k: string) => stored.get(k) ?? null, set: (k: string, v: string) => void stored.set(k, v) },
    editor: {
      create: async (file: FileText) => ({ text: file.text, undo: [] }) as Doc,
      doc: (d: Doc) => d.text,
      same: (d: Doc, saved: string) => d.text === saved,
      output: (d: Doc, crlf: boolean) => ({ text: d.text, crlf }),
      replace: (d: Doc, file: FileText) => ({ text: file.text, undo: [...d.undo, d.text] }),
    },
  };
  const tabs = new CodeTabs<Doc, string>(deps);
  tabs.setRoot("/p");
  const type = (text: string) => {
    const tab = tabs.activeTab()!;
    tabs.track(tab.state!, { text, undo: [...tab.state!.undo, tab.state!.text] }, true);
  };
  const tab = (path: string) => tabs.getSnapshot().tabs.find((t) => t.path === path);
  return { tabs, deps, disk, put, stored, warnings, type, tab, snap: () => tabs.getSnapshot() };
}

// Holds the next write until the answered function is called.
function holdNextWrite(h: ReturnType<typeof harness>): () => void {
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const write = h.deps.write.getMockImplementation()!;
  h.deps.write.mockImplementationOnce(async (...args) => {
    await gate;
    return write(...args);
  });
  return () => release();
}

describe("CodeTabs", () => {
  it("opens a file at a line, expands its folders, and asks again for a repeated request", async () => {
    const h = harness({ "src/app/main.ts": "a\nb\n" });
    await h.tabs.open("src/app/main.ts", 2);
    expect(h.snap()).toMatchObject({ active: "src/app/main.ts", reveal: { path: "src/app/main.ts", line: 2, n: 1 } });
    expect([...h.snap().expanded]).toEqual(["src", "src/app"]);
    await h.tabs.open("src/app/main.ts", 2);
    expect(h.snap().reveal).toMatchObject({ line: 2, n: 2 });
    expect(h.deps.read).toHaveBeenCalledTimes(1);
  });

  it("keeps what was typed in a tab when a second open of the file (a double click) answers after the first", async () => {
    const h = harness({ "big.ts": "one" });
    // The first read answers at once, the second only once the user has typed.
    let second: () => void = () => {};
    const read = h.deps.read.getMockImplementation()!;
    h.deps.read.mockImplementationOnce(read).mockImplementationOnce(
      (root, path) => new Promise((resolve) => (second = () => resolve(read(root, path)))),
    );
    const first = h.tabs.open("big.ts");
    const again = h.tabs.open("big.ts");
    await first;
    h.type("one typed");
    second();
    await again;
    expect(h.tab("big.ts")).toMatchObject({ dirty: true, state: { text: "one typed" } });
    expect(h.snap().tabs).toHaveLength(1);
  });

  it("warns and opens nothing for a file that is gone; opens a declined file without an editor", async () => {
    const h = harness({ "big.bin": { text: "", unsupported: "10.0 MB is too large to open here", crlf: false, mtime: 5 } });
    await h.tabs.open("gone.ts");
    expect(h.warnings).toEqual(["gone.ts no longer exists"]);
    expect(h.snap().tabs).toEqual([]);
    await h.tabs.open("big.bin");
    expect(h.tab("big.bin")).toMatchObject({ state: null, unsupported: "10.0 MB is too large to open here" });
  });

  it("is dirty while the text differs from the saved one, and undoing back clears it", async () => {
    const h = harness({ "a.ts": "one" });
    await h.tabs.open("a.ts");
    const woken = vi.fn();
    h.tabs.subscribe(woken);
    h.type("one!");
    expect(h.tab("a.ts")!.dirty).toBe(true);
    // Further keys keep the tab's state but wake nothing around the editor.
    h.type("one!!");
    h.type("one!!!");
    expect(h.tab("a.ts")!.state!.text).toBe("one!!!");
    expect(woken).toHaveBeenCalledTimes(1);
    h.type("one");
    expect(h.tab("a.ts")!.dirty).toBe(false);
    expect(woken).toHaveBeenCalledTimes(2);
  });

  it("gives each new state of the editor to the tab that held the one before, though another became active", async () => {
    const h = harness({ "a.ts": "one", "b.ts": "two" });
    await h.tabs.open("a.ts");
    const a = h.tab("a.ts")!.state!;
    await h.tabs.open("b.ts");
    const b = h.tab("b.ts")!.state!;
    // A key that reached the editor while it still showed a.ts.
    h.tabs.track(a, { text: "one!", undo: ["one"] }, true);
    expect(h.tab("a.ts")).toMatchObject({ state: { text: "one!" }, dirty: true });
    expect(h.tab("b.ts")).toMatchObject({ state: b, dirty: false });
    // A state no tab holds (an editor showing nothing of these) goes nowhere.
    h.tabs.track({ text: "", undo: [] }, { text: "x", undo: [""] }, true);
    expect(h.snap().tabs.map((t) => t.state!.text)).toEqual(["one!", "two"]);
  });

  it.each([
    [{ crlf: false, lineEnds: null }, "LF"],
    [{ crlf: true, lineEnds: null }, "CRLF"],
    [{ crlf: false, lineEnds: "rrr" }, "CR"],
    [{ crlf: true, lineEnds: "cnc" }, "Mixed"],
    [{ crlf: false, lineEnds: "rn" }, "Mixed"],
  ])("names the line ends of %o as %s", (read, word) => {
    expect(eolOf(read)).toBe(word);
  });

  it("saves, and stays dirty when the user typed while the save was under way", async () => {
    const h = harness({ "a.ts": "one" });
    await h.tabs.open("a.ts");
    h.type("two");
    const release = holdNextWrite(h);
    const saving = h.tabs.save();
    h.type("three");
    release();
    await saving;
    expect(h.disk.get("a.ts")!.text).toBe("two");
    expect(h.tab("a.ts")).toMatchObject({ saved: "two", dirty: true, conflict: false });
    await h.tabs.save();
    expect(h.tab("a.ts")).toMatchObject({ saved: "three", dirty: false });
  });

  it("takes a second Ctrl+S while the first save is under way for no change on disk", async () => {
    const h = harness({ "a.ts": "one" });
    await h.tabs.open("a.ts");
    h.type("two");
    const release = holdNextWrite(h);
    const first = h.tabs.save();
    h.type("three");
    const second = h.tabs.save();
    release();
    await Promise.all([first, second]);
    expect(h.disk.get("a.ts")!.text).toBe("three");
    expect(h.tab("a.ts")).toMatchObject({ saved: "three", dirty: false, conflict: false });
  });

  it("keeps the saved text when a reload that read the file before the save answers after it", async () => {
    const h = harness({ "a.ts": "one" });
    await h.tabs.open("a.ts");
    // The reload reads the file as it is now and answers only when let go.
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const read = h.deps.read.getMockImplementation()!;
    h.deps.read.mockImplementationOnce(async (root, path) => {
      const before = await read(root, path);
      await gate;
      return before;
    });
    const reloading = h.tabs.reload();
    h.type("two");
    await h.tabs.save();
    release();
    await reloading;
    expect(h.disk.get("a.ts")!.text).toBe("two");
    expect(h.tab("a.ts")).toMatchObject({ saved: "two", dirty: false, conflict: false, state: { text: "two" } });
    expect(h.tab("a.ts")!.mtime).toBe(h.disk.get("a.ts")!.mtime);
  });

  it("answers a save over an outside change with the banner, and Keep mine writes anyway", async () => {
    const h = harness({ "a.ts": "one" });
    await h.tabs.open("a.ts");
    h.type("mine");
    h.put("a.ts", "theirs");
    await h.tabs.save();
    expect(h.disk.get("a.ts")!.text).toBe("theirs");
    expect(h.tab("a.ts")!.conflict).toBe(true);
    await h.tabs.save(true);
    expect(h.disk.get("a.ts")!.text).toBe("mine");
    expect(h.tab("a.ts")).toMatchObject({ conflict: false, dirty: false });
  });

  it("reloads an unedited tab in one undoable change, and raises the banner over an edited one", async () => {
    const h = harness({ "a.ts": "one", "b.ts": "uno" });
    await h.tabs.open("a.ts");
    await h.tabs.open("b.ts");
    h.type("uno!");
    h.put("a.ts", "one by agent");
    h.put("b.ts", "uno by agent");
    await h.tabs.reload();
    expect(h.tab("a.ts")).toMatchObject({ saved: "one by agent", dirty: false, state: { text: "one by agent", undo: ["one"] } });
    expect(h.tab("b.ts")).toMatchObject({ conflict: true, dirty: true, state: { text: "uno!" } });
    expect(h.snap().tabs.map((t) => t.path)).toEqual(["a.ts", "b.ts"]);
    await h.tabs.loadTheirs();
    expect(h.tab("b.ts")).toMatchObject({ saved: "uno by agent", dirty: false, conflict: false, state: { text: "uno by agent", undo: [] } });
  });

  it("counts a tab whose file was deleted on disk as unsaved until it is saved again or the file comes back", async () => {
    const h = harness({ "a.ts": "one", "b.ts": "two" });
    await h.tabs.open("a.ts");
    await h.tabs.open("b.ts");
    h.disk.delete("a.ts");
    h.disk.delete("b.ts");
    await h.tabs.reload();
    // Its text is now nowhere else: closing asks, and the status says so.
    expect(h.tab("a.ts")).toMatchObject({ dirty: true, conflict: false, state: { text: "one" } });
    const no = vi.fn(async () => false);
    await h.tabs.close("a.ts", no);
    expect(no).toHaveBeenCalledWith("a.ts");
    // Typing back and forth does not make it saved.
    h.type("two!");
    h.type("two");
    expect(h.tab("b.ts")!.dirty).toBe(true);
    await h.tabs.save();
    expect(h.disk.get("b.ts")!.text).toBe("two");
    expect(h.tab("b.ts")).toMatchObject({ dirty: false, conflict: false });
    // Put back unedited (a branch switched away and back): it reloads quietly.
    h.put("a.ts", "one again");
    await h.tabs.reload();
    expect(h.tab("a.ts")).toMatchObject({ saved: "one again", dirty: false, conflict: false });
  });

  it("reloads only the given paths, and leaves a tab whose time did not change", async () => {
    const h = harness({ "a.ts": "one", "b.ts": "two" });
    await h.tabs.open("a.ts");
    await h.tabs.open("b.ts");
    h.put("a.ts", "new a");
    await h.tabs.reload(["b.ts"]);
    expect(h.tab("a.ts")!.saved).toBe("one");
    await h.tabs.reload(["a.ts"]);
    expect(h.tab("a.ts")!.saved).toBe("new a");
  });

  it("asks before closing an edited tab, and activates the tab before the closed one", async () => {
    const h = harness({ "a.ts": "a", "b.ts": "b", "c.ts": "c" });
    for (const p of ["a.ts", "b.ts", "c.ts"]) await h.tabs.open(p);
    await h.tabs.open("b.ts");
    h.type("b!");
    const no = vi.fn(async () => false);
    await h.tabs.close("b.ts", no);
    expect(no).toHaveBeenCalledWith("b.ts");
    expect(h.tab("b.ts")).toBeDefined();
    await h.tabs.close("b.ts", async () => true);
    expect(h.snap().active).toBe("a.ts");
    await h.tabs.close("a.ts", no);
    expect(h.snap().active).toBe("c.ts");
    await h.tabs.close("c.ts", no);
    expect(h.snap().active).toBeNull();
  });

  it("restores the stored tabs that still exist, then stores every change", async () => {
    const h = harness({ "a.ts": "a", "b.ts": "b" });
    h.stored.set(tabsKey("/p"), JSON.stringify({ tabs: ["gone.ts", "b.ts", "a.ts"], active: "b.ts" }));
    await h.tabs.restore(["a.ts", "b.ts"], null);
    expect(h.snap().tabs.map((t) => t.path)).toEqual(["b.ts", "a.ts"]);
    expect(h.snap().active).toBe("b.ts");
    expect(h.warnings).toEqual([]);
    await h.tabs.close("b.ts", async () => true);
    expect(JSON.parse(h.stored.get(tabsKey("/p"))!)).toEqual({ tabs: ["a.ts"], active: "a.ts" });
    // Once per project only.
    await h.tabs.restore(["a.ts", "b.ts"], null);
    expect(h.snap().tabs.map((t) => t.path)).toEqual(["a.ts"]);
  });

  it("prefers a pending open request over the stored active tab, and survives unreadable storage", async () => {
    const h = harness({ "a.ts": "a", "b.ts": "b" });
    h.stored.set(tabsKey("/p"), JSON.stringify({ tabs: ["a.ts"], active: "a.ts" }));
    await h.tabs.restore(["a.ts", "b.ts"], "b.ts");
    expect(h.snap().active).toBe("b.ts");
    const g = harness({ "a.ts": "a" });
    g.stored.set(tabsKey("/p"), "{oops");
    await g.tabs.restore(["a.ts"], null);
    expect(g.snap().tabs).toEqual([]);
  });

  it("closes every tab when the project changes and drops answers for the old one", async () => {
    const h = harness({ "a.ts": "a" });
    const opening = h.tabs.open("a.ts");
    h.tabs.setRoot("/q");
    await opening;
    expect(h.snap()).toMatchObject({ root: "/q", tabs: [], active: null });
  });
});
