import { cleanup } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { startTransition, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeHost } from "../../test/fakeHost";
import { CodeView, type CodeViewProps } from "./CodeView";
import { stubResizeObserver } from "../../test/stubs";

let host: FakeHost;
beforeEach(() => {
  stubResizeObserver();
  // jsdom lays nothing out: the editor's measuring reads empty boxes.
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
  localStorage.clear();
  host = new FakeHost()
    .on("file_list", () => ["main.ts"])
    .on("file_read", () => ({ text: "const a = 1;\n", unsupported: null, crlf: false, mtime: 1 }));
});
afterEach(() => {
  cleanup();
  host.dispose();
});

const props: CodeViewProps = {
  root: "/p",
  files: ["main.ts"],
  refreshFiles: () => {},
  map: null,
  hidden: false,
  request: { path: "main.ts", n: 1 },
  canSend: false,
  sendToAgent: () => {},
  onOpenProject: () => {},
};

const editor = () => EditorView.findFromDOM(document.querySelector(".code-view .cm-editor") as HTMLElement)!;
const type = (text: string) => {
  const view = editor();
  view.dispatch({ changes: { from: view.state.doc.length, insert: text }, userEvent: "input.type" });
};
const settle = () => new Promise((r) => setTimeout(r, 50));

// A render of the view that another part of the page causes (here a
// transition, as a view drawn ahead is) may be committed while the user
// types: its effects then run after keys its render never saw.
it("keeps keys typed between a render of the view and its effects", async () => {
  let rerender: () => void = () => {};
  function Frame() {
    const [n, setN] = useState(0);
    rerender = () => startTransition(() => setN(n + 1));
    return <CodeView {...props} canSend={n % 2 === 1} />;
  }
  const previous = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  const box = document.body.appendChild(document.createElement("div"));
  const root = createRoot(box);
  try {
    root.render(<Frame />);
    await vi.waitFor(() => expect(editor().state.doc.toString()).toBe("const a = 1;\n"), { timeout: 10_000 });
    // The first key marks the file unsaved and renders the view; the next
    // only moves the tab's state on.
    type("x");
    await vi.waitFor(() => expect(document.querySelector(".code-unsaved")).not.toBeNull(), { timeout: 10_000 });
    type("z");
    await settle();
    // The frame renders again; once its output is in the page, a key.
    const committed = new Promise<void>((resolve) => {
      const seen = new MutationObserver(() => {
        seen.disconnect();
        type("y");
        resolve();
      });
      seen.observe(document.querySelector(".code-view")!, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    rerender();
    await committed;
    // The effects of a transition's render run in a task of their own, queued
    // before this wait.
    await settle();
    expect(editor().state.doc.toString()).toBe("const a = 1;\nxzy");
  } finally {
    root.unmount();
    box.remove();
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = previous;
  }
});

// The map's lines are the file's lines on disk: lines typed above a problem
// and not yet saved move its mark down with the text, through a switch to
// another tab and back and through a map update that finds the same problem.
it("keeps a problem's mark on its line while unsaved lines above it move it", async () => {
  host.on("file_list", () => ["main.ts", "other.ts"]).on("file_read", (args) =>
    (args as { path: string }).path === "main.ts"
      ? { text: "const a = 1;\nconst b = a.nope;\n", unsupported: null, crlf: false, mtime: 1 }
      : { text: "export {};\n", unsupported: null, crlf: false, mtime: 1 },
  );
  const problem = { kind: "syntax", message: "No such property", line: 2 };
  const map = (p: typeof problem) => ({ nodes: [{ id: "main.ts", kind: "file", label: "main.ts", status: "broken" as const, problems: [{ ...p }] }] });
  const box = document.body.appendChild(document.createElement("div"));
  const root = createRoot(box);
  const show = (more: Partial<CodeViewProps>) => root.render(<CodeView {...props} files={["main.ts", "other.ts"]} map={map(problem)} {...more} />);
  // The line numbers of the marked text, as the lint field holds them.
  const marked = () => {
    const view = editor();
    const lines: number[] = [];
    for (const range of document.querySelectorAll(".code-view .cm-lintRange")) lines.push(view.state.doc.lineAt(view.posAtDOM(range)).number);
    return lines;
  };
  const previous = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  try {
    show({});
    await vi.waitFor(() => expect(marked()).toEqual([2]), { timeout: 10_000 });
    // Two lines typed at the top, not saved.
    editor().dispatch({ changes: { from: 0, insert: "// one\n// two\n" }, userEvent: "input.type" });
    await vi.waitFor(() => expect(document.querySelector(".code-unsaved")).not.toBeNull(), { timeout: 10_000 });
    expect(marked()).toEqual([4]);
    // Another tab and back.
    show({ request: { path: "other.ts", n: 2 } });
    await vi.waitFor(() => expect(editor().state.doc.toString()).toBe("export {};\n"), { timeout: 10_000 });
    show({ request: { path: "main.ts", n: 3 } });
    await vi.waitFor(() => expect(editor().state.doc.line(1).text).toBe("// one"), { timeout: 10_000 });
    await settle();
    expect(marked()).toEqual([4]);
    // A map update (another file changed) that still finds the problem on disk line 2.
    show({ request: { path: "main.ts", n: 3 }, map: map(problem) });
    await settle();
    expect(marked()).toEqual([4]);
    // One that finds another problem: its disk line is moved by the typed lines too.
    show({ request: { path: "main.ts", n: 3 }, map: map({ kind: "syntax", message: "Other", line: 1 }) });
    await settle();
    expect(marked()).toEqual([3]);
  } finally {
    root.unmount();
    box.remove();
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = previous;
  }
});
