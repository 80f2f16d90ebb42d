// The Code view's one editor and the tabs it serves, outside React: the
// editor exists while the view is mounted, the tabs for the view's lifetime,
// and the cursor facts are observable for the status line.
import { EditorState, type StateEffect, type Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { showToast } from "../../frame/toast";
import { fileRead, fileWrite } from "../../host/commands";
import { readStorage, writeStorage } from "../../lib/storage";
import { CodeTabs } from "./codeTabs";
import type { MapProblemLite } from "../../frame/derive";
import { createEditorState, fileOutput, goToLine, replaceDocument, showProblems, type EditorHooks } from "./editor";

export type Cursor = { line: number; col: number; selected: number; from: number; to: number };

const START: Cursor = { line: 1, col: 1, selected: 0, from: 1, to: 1 };

export class EditorHost {
  view: EditorView | null = null;
  readonly tabs: CodeTabs<EditorState, Text>;
  private cursor: Cursor = START;
  // Where each state was scrolled when the editor last showed it: a state
  // keeps its selection and history, but the scroll place is the view's.
  private places = new WeakMap<EditorState, StateEffect<unknown>>();
  private listeners = new Set<() => void>();
  private hooks: EditorHooks = {
    save: () => void this.tabs.save(),
    onUpdate: (from, state, docChanged, moved) => {
      this.tabs.track(from, state, docChanged);
      if (moved) this.follow(state);
    },
  };

  constructor() {
    this.tabs = new CodeTabs<EditorState, Text>({
      read: (root, path) => fileRead(root, path),
      write: (root, path, text, crlf, expected, force) => fileWrite(root, path, text, crlf, expected, force),
      warn: (text) => showToast(text, "warn"),
      storage: { get: readStorage, set: writeStorage },
      editor: {
        create: (file, path) => createEditorState(file, path, this.hooks),
        doc: (s) => s.doc,
        // Shares its tree with the saved document: a key's edit compares in
        // time of the edit, not of the file.
        same: (s, doc) => s.doc.eq(doc),
        output: fileOutput,
        replace: (s, file) => {
          const next = replaceDocument(this.view, s, file);
          // A hidden tab reloaded keeps its place (clipped to the new text).
          const place = this.places.get(s);
          if (place && next !== s) this.places.set(next, place);
          return next;
        },
      },
    });
  }

  mount(parent: HTMLElement): () => void {
    const view = new EditorView({ parent, state: EditorState.create({ doc: "" }) });
    this.view = view;
    return () => {
      view.destroy();
      if (this.view === view) this.view = null;
    };
  }

  /** Shows a tab's state in the editor, unless it already does. */
  show(state: EditorState): void {
    if (!this.view || this.view.state === state) return;
    this.places.set(this.view.state, this.view.scrollSnapshot());
    this.view.setState(state);
    const place = this.places.get(state);
    if (place) this.view.dispatch({ effects: place });
    this.follow(state);
  }

  /** Goes to the line (when given) and gives the editor the focus. */
  reveal(line: number | null): void {
    if (!this.view) return;
    if (line !== null) goToLine(this.view, line);
    this.view.focus();
  }

  /** The problems of the shown file, their lines those of `saved`, the text last read or saved. */
  markProblems(problems: readonly MapProblemLite[], saved: Text | null): void {
    if (this.view) showProblems(this.view, problems, saved);
  }

  /** Drops the focus and the page's selection where they are in the editor. */
  release(): void {
    if (!this.view) return;
    const selection = document.getSelection();
    if (selection && selection.rangeCount > 0 && this.view.dom.contains(selection.anchorNode)) selection.removeAllRanges();
    if (this.hasFocus()) this.view.contentDOM.blur();
  }

  hasFocus(): boolean {
    return this.view !== null && this.view.dom.contains(document.activeElement);
  }

  subscribeCursor = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getCursor = (): Cursor => this.cursor;

  private follow(state: EditorState): void {
    const main = state.selection.main;
    const line = state.doc.lineAt(main.head);
    this.cursor = {
      line: line.number,
      col: main.head - line.from + 1,
      selected: main.to - main.from,
      from: state.doc.lineAt(main.from).number,
      to: state.doc.lineAt(main.to).number,
    };
    for (const fn of this.listeners) fn();
  }
}
