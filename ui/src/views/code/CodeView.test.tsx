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
