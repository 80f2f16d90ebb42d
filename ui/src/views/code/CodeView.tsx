import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { fileIdPath, type MapLite } from "../../frame/derive";
import type { Tab } from "./codeTabs";
import { EditorHost } from "./editorHost";
import { FileTree, statusDot } from "./FileTree";
import { fileName } from "./fileTree";
import { keepsUnsaved } from "../../frame/unsaved";
import { languageLabel } from "./languages";
import "./code.css";

export type OpenRequest = { path: string; line?: number; n: number };

export type CodeViewProps = {
  root: string | null;
  /** The project's files (`file_list`), and the way to list them again. */
  files: readonly string[];
  refreshFiles: () => void;
  /** The map as the Map view shows it, checks merged in; `changed` lists the files of the latest update. */
  map: (MapLite & { changed?: string[] }) | null;
  hidden: boolean;
  request: OpenRequest | null;
  canSend: boolean;
  sendToAgent: (text: string) => void;
  onOpenProject: () => void;
};


// The status line follows the cursor on its own, so that a key redraws it
// and not the view around the editor.
function StatusLine(props: { host: EditorHost; tab: Tab<unknown>; canSend: boolean; sendToAgent: (text: string) => void }) {
  const { host, tab } = props;
  const cursor = useSyncExternalStore(host.subscribeCursor, host.getCursor);
  const askAgent = () => {
    const range = cursor.to !== cursor.from ? `${cursor.from}-${cursor.to}` : `${cursor.from}`;
    props.sendToAgent(`Look at ${tab.path}:${range} `);
  };
  return (
    <footer className="code-status">
      <span className="code-path mono">{tab.path}</span>
      <span className="spacer" />
      {cursor.selected > 0 && <span>{cursor.selected} selected</span>}
      <span>
        Ln {cursor.line}, Col {cursor.col}
      </span>
      <span>{languageLabel(tab.path)}</span>
      <span>{tab.eol}</span>
      <span className={tab.dirty ? "code-unsaved" : undefined}>{tab.dirty ? "Unsaved · Ctrl S" : "Saved"}</span>
      {props.canSend && (
        <button
          type="button"
          className="code-ask"
          title="Types the file and line range into the focused agent, so it reads just that part"
          onClick={askAgent}
        >
          Ask agent
        </button>
      )}
    </footer>
  );
}

export function CodeView(p: CodeViewProps) {
  const [host] = useState(() => new EditorHost());
  const tabs = host.tabs;
  const hostRef = useRef<HTMLDivElement | null>(null);
  const tabsRow = useRef<HTMLDivElement | null>(null);
  const [closing, setClosing] = useState<{ name: string; answer: (yes: boolean) => void } | null>(null);
  const snap = useSyncExternalStore(tabs.subscribe, tabs.getSnapshot);
  const active = snap.tabs.find((t) => t.path === snap.active) ?? null;

  const files = p.files;
  // By the files' paths, which the map's ids are not where a name holds "%".
  const nodes = useMemo(() => new Map((p.map?.nodes ?? []).map((n) => [fileIdPath(n.id), n])), [p.map]);
  const toggleFolder = useCallback((path: string) => tabs.toggleFolder(path), [tabs]);
  const openPath = useCallback((path: string) => void tabs.open(path), [tabs]);

  // The active tab is scrolled into sight in a narrow window's tab row.
  useEffect(() => {
    tabsRow.current?.querySelector(".code-tab.active")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [snap.active, snap.tabs.length]);

  // One editor for every tab; switching tabs swaps its state.
  useEffect(() => host.mount(hostRef.current!), [host]);

  const { root, hidden, request, refreshFiles } = p;
  useEffect(() => tabs.setRoot(root), [tabs, root]);
  useEffect(() => keepsUnsaved(() => tabs.getSnapshot().tabs.filter((t) => t.dirty).map((t) => fileName(t.path))), [tabs]);

  // The file list and the open files again whenever the view shows.
  useEffect(() => {
    if (root === null || hidden) return;
    refreshFiles();
    void tabs.reload();
  }, [tabs, root, hidden, refreshFiles]);

  const pendingRef = useRef<string | null>(null);
  useEffect(() => {
    void tabs.restore(files, pendingRef.current);
  }, [tabs, files]);

  useEffect(() => {
    if (!request) return;
    pendingRef.current = request.path;
    void tabs.open(request.path, request.line ?? null);
  }, [tabs, request]);

  // Files an update of the map names changed on disk.
  const changed = p.map?.changed;
  useEffect(() => {
    if (changed && changed.length > 0) void tabs.reload(changed.map(fileIdPath));
  }, [tabs, changed]);

  useEffect(() => {
    if (hidden) return;
    const onFocus = () => void tabs.reload();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [tabs, hidden]);

  // The shown editor follows the active tab's state: as it is when the
  // effect runs, since keys typed after this render moved it on, and showing
  // the rendered one would undo them.
  const activeState = active?.state ?? null;
  useEffect(() => {
    if (activeState !== null) host.show(tabs.activeTab()?.state ?? activeState);
  }, [host, tabs, activeState]);

  const reveal = snap.reveal;
  const revealHere = reveal !== null && reveal.path === snap.active && activeState !== null;
  useEffect(() => {
    if (revealHere && reveal) host.reveal(reveal.line);
  }, [host, reveal, revealHere]);

  const problems = active ? nodes.get(active.path)?.problems : undefined;
  const tabCount = snap.tabs.length;
  useEffect(() => {
    if (activeState !== null) host.markProblems(problems ?? [], tabs.activeTab()?.saved ?? null);
  }, [host, tabs, problems, activeState, tabCount]);

  const askClose = (path: string) =>
    void tabs.close(path, (name) => new Promise<boolean>((answer) => setClosing({ name, answer })));

  // Ctrl+W closes the tab whose editor has the focus.
  useEffect(() => {
    if (hidden) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "w") return;
      const path = tabs.getSnapshot().active;
      if (!path || !host.hasFocus()) return;
      e.preventDefault();
      void tabs.close(path, (name) => new Promise<boolean>((answer) => setClosing({ name, answer })));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [host, tabs, hidden]);

  const answerClose = (yes: boolean) => {
    closing?.answer(yes);
    setClosing(null);
  };

  const showEditor = active !== null && active.state !== null;
  // While a declined file (or none) shows, the hidden editor still holds the
  // tab shown before; WebKit types at the page's selection wherever the
  // focus is (the palette leaves it on the page), so keys would land in that
  // unseen file. The editor gives up the selection and takes no input then.
  useEffect(() => {
    if (!showEditor) host.release();
  }, [host, showEditor]);
  return (
    <div className="code-view" data-testid="view-code">
      {root === null ? (
        <div className="code-empty">
          <h1 className="view-heading large">
            Code, <em>close at hand.</em>
          </h1>
          <p className="muted">Open a project to read and edit its files, with problems from the map shown right in the code.</p>
          <button type="button" className="button primary" onClick={p.onOpenProject}>
            Open folder
          </button>
        </div>
      ) : (
        <FileTree files={files} expanded={snap.expanded} active={snap.active} nodes={nodes} onToggle={toggleFolder} onOpen={openPath} />
      )}
      <section className="code-main" hidden={root === null}>
        {snap.tabs.length > 0 && (
          <div className="code-tabs" role="tablist" ref={tabsRow}>
            {snap.tabs.map((tab) => (
              <div
                key={tab.path}
                role="tab"
                aria-selected={tab.path === snap.active}
                tabIndex={0}
                className={`code-tab${tab.path === snap.active ? " active" : ""}`}
                title={tab.path}
                onClick={() => void tabs.open(tab.path)}
                onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && void tabs.open(tab.path)}
                onMouseDown={(e) => {
                  if (e.button === 1) {
                    e.preventDefault();
                    askClose(tab.path);
                  }
                }}
              >
                {statusDot(nodes.get(tab.path))}
                <span className="code-tab-name">{fileName(tab.path)}</span>
                <button
                  type="button"
                  className="code-tab-close"
                  aria-label={`Close ${fileName(tab.path)}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    askClose(tab.path);
                  }}
                >
                  {tab.dirty ? "●" : "×"}
                </button>
              </div>
            ))}
          </div>
        )}
        {closing && (
          <div className="code-banner" role="alertdialog" aria-label="Unsaved changes">
            <span>{closing.name} has unsaved changes. Close it anyway?</span>
            <span className="spacer" />
            <button type="button" className="button small" onClick={() => answerClose(false)}>
              Cancel
            </button>
            <button type="button" className="button small primary" autoFocus onClick={() => answerClose(true)}>
              Close
            </button>
          </div>
        )}
        {active?.conflict && (
          <div className="code-banner conflict" role="alert">
            <span>
              <strong>{fileName(active.path)} changed on disk</strong> while you were editing, probably by an agent.
            </span>
            <span className="spacer" />
            <button type="button" className="button small" onClick={() => void tabs.loadTheirs()}>
              Load theirs
            </button>
            <button type="button" className="button small primary" onClick={() => void tabs.save(true)}>
              Keep mine
            </button>
          </div>
        )}
        {!active && (
          <div className="code-empty">
            <h1 className="view-heading large">
              Pick a <em>file.</em>
            </h1>
            <p className="muted">
              Choose one on the left, click a node on the map, or press <kbd>Ctrl</kbd> <kbd>K</kbd> and type its name.
            </p>
          </div>
        )}
        {active && active.state === null && (
          <div className="code-empty">
            <p className="muted">{active.unsupported}. Open it in another app.</p>
          </div>
        )}
        <div className="code-editor" ref={hostRef} hidden={!showEditor} inert={!showEditor} />
        {showEditor && active && <StatusLine host={host} tab={active} canSend={p.canSend} sendToAgent={p.sendToAgent} />}
      </section>
    </div>
  );
}

export default CodeView;
