// The Code view's CodeMirror setup: the usual editing aids, the page's paper
// theme, Ctrl+S, problems from the map as marks, and going to a line.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab, invertedEffects } from "@codemirror/commands";
import {
  bracketMatching,
  foldGutter,
  foldKeymap,
  forceParsing,
  HighlightStyle,
  indentOnInput,
  language,
  syntaxHighlighting,
  syntaxTreeAvailable,
} from "@codemirror/language";
import { lintGutter, setDiagnostics, type Diagnostic } from "@codemirror/lint";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import {
  EditorSelection,
  EditorState,
  RangeSet,
  RangeSetBuilder,
  RangeValue,
  StateEffect,
  StateField,
  type ChangeDesc,
  type Extension,
  type Text,
} from "@codemirror/state";
import {
  Decoration,
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  ViewPlugin,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import type { MapProblemLite } from "../../frame/derive";
import type { FileText } from "./codeTabs";
import { languagePack } from "./languages";

const INK = "#1c1b18";
const PAPER = "#fbf9f4";
const ACCENT = "#1e6b4f";

const paperTheme = EditorView.theme({
  "&": { height: "100%", color: INK, backgroundColor: PAPER, fontSize: "var(--code-size)" },
  ".cm-scroller": { fontFamily: '"IBM Plex Mono", ui-monospace, monospace', lineHeight: "1.65" },
  ".cm-content": { caretColor: ACCENT },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: ACCENT },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": { backgroundColor: "#1e6b4f2e" },
  ".cm-gutters": { backgroundColor: PAPER, color: "#6b665c", borderRight: "1px solid #e2ddd0" },
  ".cm-activeLine": { backgroundColor: "#1e6b4f0a" },
  ".cm-activeLineGutter": { backgroundColor: "#1e6b4f12", color: INK },
  ".cm-lintRange-error": {
    backgroundImage: "none",
    textDecoration: "underline wavy #b3392c",
    textUnderlineOffset: "3px",
  },
  ".cm-lintRange-warning": {
    backgroundImage: "none",
    textDecoration: "underline wavy #b7791f",
    textUnderlineOffset: "3px",
  },
  ".cm-qv-flash": { backgroundColor: "#1e6b4f24" },
  ".cm-panels": { backgroundColor: "#f5f2ea", color: INK },
  ".cm-panels-top": { borderBottom: "1px solid #e2ddd0" },
  ".cm-foldGutter span": { color: "#6b665c" },
  ".cm-tooltip": { backgroundColor: "#fffdf9", border: "1px solid #d9d3c5" },
});

// Keywords in the accent; the rest in darker tones that keep 4.5:1 on paper.
const paperHighlight = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword, t.modifier], color: ACCENT, fontWeight: "500" },
  { tag: [t.string, t.special(t.string), t.regexp], color: "#8a4a12" },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: "#6b665c", fontStyle: "italic" },
  { tag: [t.number, t.bool, t.null, t.atom], color: "#6b3f8a" },
  { tag: [t.typeName, t.className, t.namespace], color: "#2f5e9e" },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: "#33312c", fontWeight: "500" },
  { tag: [t.heading], color: ACCENT, fontWeight: "600" },
  { tag: [t.link, t.url], color: "#2f5e9e", textDecoration: "underline" },
  { tag: [t.meta, t.annotation], color: "#57534a" },
  { tag: t.invalid, color: "#b3392c" },
]);

// The line flashed after a jump, removed again by a later effect.
const flashLine = StateEffect.define<number | null>();
const flashField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(flashLine)) continue;
      deco = e.value === null ? Decoration.none : Decoration.set([Decoration.line({ class: "cm-qv-flash" }).range(e.value)]);
    }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// A file whose line breaks are not all "\n" or all "\r\n" arrives with each
// break's own ending ("n", "c" for "\r\n", "r" for a lone "\r"). The usual
// ending of the file is kept once; every other break carries a mark over its
// newline that moves with the edits and goes with the newline, so a save
// writes each untouched line as it was and new lines with the usual ending.
const ENDINGS: Record<string, string> = { n: "\n", c: "\r\n", r: "\r" };

class EolMark extends RangeValue {
  constructor(readonly end: string) {
    super();
  }
  eq(other: RangeValue): boolean {
    return other instanceof EolMark && other.end === this.end;
  }
}
// Text typed at the end of the line goes before its break, and text typed at
// the start of the next line after it: the mark covers just the newline.
EolMark.prototype.startSide = 1;
EolMark.prototype.endSide = -1;
const MARKS: Record<string, EolMark> = { n: new EolMark("\n"), c: new EolMark("\r\n"), r: new EolMark("\r") };

/** `usual` is null for a file of one kind of ending, which the tab's crlf flag tells. */
export type LineEnds = { usual: string | null; marks: RangeSet<EolMark> };

const UNIFORM: LineEnds = { usual: null, marks: RangeSet.empty };

export function lineEndsOf(doc: Text, ends: string | null): LineEnds {
  if (ends === null || ends === "") return UNIFORM;
  const count: Record<string, number> = { n: 0, c: 0, r: 0 };
  for (const e of ends) count[e] = (count[e] ?? 0) + 1;
  const usual = (["n", "c", "r"] as const).reduce((a, b) => (count[b] > count[a] ? b : a));
  const marks = new RangeSetBuilder<EolMark>();
  const breaks = Math.min(ends.length, doc.lines - 1);
  for (let i = 0; i < breaks; i++) {
    if (ends[i] === usual || !MARKS[ends[i]]) continue;
    const at = doc.line(i + 1).to;
    marks.add(at, at + 1, MARKS[ends[i]]);
  }
  return { usual: ENDINGS[usual], marks: marks.finish() };
}

const setLineEnds = StateEffect.define<string | null>();
const restoreLineEnds = StateEffect.define<LineEnds>({
  map: (v, mapping: ChangeDesc) => ({ usual: v.usual, marks: v.marks.map(mapping) }),
});

const lineEndsField = StateField.define<LineEnds>({
  create: () => UNIFORM,
  update(value, tr) {
    let next = tr.docChanged && value.usual !== null ? { usual: value.usual, marks: value.marks.map(tr.changes) } : value;
    for (const e of tr.effects) {
      if (e.is(setLineEnds)) next = lineEndsOf(tr.newDoc, e.value);
      else if (e.is(restoreLineEnds)) next = e.value;
    }
    return next;
  },
});

// Undoing a reload brings back the older text's endings too.
const lineEndsHistory = invertedEffects.of((tr) =>
  tr.effects.some((e) => e.is(setLineEnds) || e.is(restoreLineEnds)) ? [restoreLineEnds.of(tr.startState.field(lineEndsField))] : [],
);

/**
 * What a save writes: the document with the file's own line ends and the
 * flag for the core (set only when every break is to become "\r\n").
 */
export function fileOutput(state: EditorState, crlf: boolean): { text: string; crlf: boolean } {
  const ends = state.field(lineEndsField, false);
  if (!ends || ends.usual === null) return { text: state.doc.toString(), crlf };
  const parts: string[] = [];
  const marks = ends.marks.iter();
  let pos = 0;
  let first = true;
  for (const iter = state.doc.iterLines(); !iter.next().done; ) {
    if (!first) {
      // The break before this line sits at pos - 1.
      while (marks.value && marks.from < pos - 1) marks.next();
      parts.push(marks.value && marks.from === pos - 1 ? marks.value.end : ends.usual);
    }
    first = false;
    parts.push(iter.value);
    pos += iter.value.length + 1;
  }
  return { text: parts.join(""), crlf: false };
}

// Far into a long file (an open request at a line, a search) the syntax tree
// does not reach the view yet. The library parses on in the background only a
// few seconds every half minute, and until the tree gets there each key pays
// for a slice of parsing. While the user reads (no edit or move for a second)
// short slices with pauses between them bring the tree there sooner.
const CATCH_UP_AFTER_MS = 1000;
const CATCH_UP_SLICE_MS = 25;
const CATCH_UP_GAP_MS = 50;

const parseToView = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | null = null;
    private lastInput = 0;
    constructor(private view: EditorView) {
      this.schedule();
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.selectionSet) this.lastInput = Date.now();
      if (u.viewportChanged || u.docChanged) this.schedule();
    }
    schedule(gap = CATCH_UP_GAP_MS) {
      // A file of no language (plain text, a shell script) has no tree to wait for.
      const state = this.view.state;
      if (this.timer !== null || state.facet(language) === null || syntaxTreeAvailable(state, this.view.viewport.to)) return;
      this.timer = setTimeout(() => {
        this.timer = null;
        const quiet = Date.now() - this.lastInput;
        if (quiet < CATCH_UP_AFTER_MS) return this.schedule(CATCH_UP_AFTER_MS - quiet);
        forceParsing(this.view, this.view.viewport.to, CATCH_UP_SLICE_MS);
        this.schedule();
      }, gap);
    }
    destroy() {
      if (this.timer !== null) clearTimeout(this.timer);
    }
  },
);

export type EditorHooks = {
  save: () => void;
  /** Every new state of the editor, with the one it came from. */
  onUpdate: (from: EditorState, state: EditorState, docChanged: boolean, moved: boolean) => void;
};

// Past this many lines completion waits to be asked for (Ctrl+Space): its
// source for local names reads every declaration of the file's top scope,
// which in a very long file takes longer than a key may.
const TYPING_COMPLETION_LINES = 20_000;

function baseExtensions(hooks: EditorHooks, lines: number): Extension[] {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    foldGutter({ openText: "⌄", closedText: "›" }),
    history(),
    drawSelection(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    autocompletion({ icons: false, activateOnTyping: lines <= TYPING_COMPLETION_LINES }),
    highlightActiveLine(),
    highlightSelectionMatches(),
    search({ top: true }),
    lintGutter(),
    flashField,
    markedField,
    lineEndsHistory,
    syntaxHighlighting(paperHighlight),
    parseToView,
    paperTheme,
    keymap.of([
      { key: "Mod-s", preventDefault: true, run: () => (hooks.save(), true) },
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
      indentWithTab,
    ]),
    EditorView.updateListener.of((u) => {
      if (u.transactions.length > 0) hooks.onUpdate(u.startState, u.state, u.docChanged, u.docChanged || u.selectionSet);
    }),
  ];
}

/** A fresh state (fresh history) for a file's text with its language's highlighting. */
export async function createEditorState(file: FileText, path: string, hooks: EditorHooks): Promise<EditorState> {
  const language = await languagePack(path).catch(() => [] as Extension);
  const ends = lineEndsField.init((state) => lineEndsOf(state.doc, file.lineEnds));
  const doc = EditorState.create({ doc: file.text }).doc;
  return EditorState.create({ doc, extensions: [baseExtensions(hooks, doc.lines), ends, language] });
}

/** The whole document replaced in one change, through the view when it shows this state. */
export function replaceDocument(view: EditorView | null, state: EditorState, file: FileText): EditorState {
  const spec = { changes: { from: 0, to: state.doc.length, insert: file.text }, effects: setLineEnds.of(file.lineEnds) };
  if (view && view.state === state) {
    view.dispatch(spec);
    return view.state;
  }
  return state.update(spec).state;
}

/** Puts the cursor at the start of the line (clamped), centres it and flashes it for 1,200 ms. */
export function goToLine(view: EditorView, line: number): void {
  const n = Math.min(Math.max(1, Math.floor(line)), view.state.doc.lines);
  const at = view.state.doc.line(n);
  view.dispatch({
    selection: EditorSelection.cursor(at.from),
    effects: [EditorView.scrollIntoView(at.from, { y: "center" }), flashLine.of(at.from)],
  });
  setTimeout(() => {
    if (view.state.field(flashField, false)) view.dispatch({ effects: flashLine.of(null) });
  }, 1200);
}

// The problems last marked, as the map gave them. The marks move with the
// edits made since; marking the same problems again (a switch back to the
// tab, a render, a map update that found nothing new) would put them back on
// the lines of the file on disk, which lines typed above have moved. A
// reload replaces the text the marks were mapped over: it forgets them.
const markedProblems = StateEffect.define<readonly MapProblemLite[]>();
const markedField = StateField.define<readonly MapProblemLite[] | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) {
      if (e.is(markedProblems)) value = e.value;
      else if (e.is(setLineEnds) || e.is(restoreLineEnds)) value = null;
    }
    return value;
  },
});

const sameProblems = (a: readonly MapProblemLite[], b: readonly MapProblemLite[]) =>
  a.length === b.length && a.every((p, i) => p.kind === b[i].kind && p.message === b[i].message && (p.line ?? null) === (b[i].line ?? null));

/**
 * Where a line of `saved` (the file on disk) is in `doc` (the editor's text):
 * the lines before the first changed one and after the last stay, shifted by
 * the lines added or removed; a line in between was edited and has none.
 */
export function savedLineMap(saved: Text, doc: Text): (line: number) => number | null {
  if (saved === doc || saved.eq(doc)) return (line) => line;
  const most = Math.min(saved.lines, doc.lines);
  let head = 0;
  while (head < most && saved.line(head + 1).text === doc.line(head + 1).text) head++;
  let tail = 0;
  while (tail < most - head && saved.line(saved.lines - tail).text === doc.line(doc.lines - tail).text) tail++;
  const shift = doc.lines - saved.lines;
  return (line) => (line <= head ? line : line > saved.lines - tail ? line + shift : null);
}

/** The map's problems of the file as marks: first non-blank character to the line's end. */
export function problemDiagnostics(
  state: EditorState,
  problems: readonly MapProblemLite[],
  lineOf: (line: number) => number | null = (line) => line,
): Diagnostic[] {
  const out: Diagnostic[] = [];
  for (const p of problems) {
    const line = p.line ? lineOf(p.line) : 0;
    if (line === null || line < 1 || line > state.doc.lines) continue;
    const l = state.doc.line(line);
    const lead = l.text.length - l.text.trimStart().length;
    const from = l.from + Math.min(lead, Math.max(0, l.length - 1));
    const to = Math.max(l.to, from + 1);
    out.push({
      from: Math.min(from, state.doc.length),
      to: Math.min(to, state.doc.length),
      severity: p.kind === "todo" || p.kind === "warning" ? "warning" : "error",
      message: p.message,
    });
  }
  return out;
}

/** Marks the problems, whose lines are those of `saved`, unless the editor marks them already. */
export function showProblems(view: EditorView, problems: readonly MapProblemLite[], saved: Text | null): void {
  const marked = view.state.field(markedField, false);
  if (marked && sameProblems(marked, problems)) return;
  const lineOf = saved ? savedLineMap(saved, view.state.doc) : undefined;
  view.dispatch(setDiagnostics(view.state, problemDiagnostics(view.state, problems, lineOf)), {
    effects: markedProblems.of(problems),
  });
}
