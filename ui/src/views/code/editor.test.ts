// @vitest-environment jsdom
import { undo } from "@codemirror/commands";
import type { EditorState, TransactionSpec } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Text } from "@codemirror/state";
import { createEditorState, fileOutput, replaceDocument, savedLineMap } from "./editor";

const hooks = { save: () => {}, onUpdate: () => {} };

// The state of a file read with these line ends ("\n" breaks in the text).
const open = (text: string, lineEnds: string | null) => createEditorState({ text, lineEnds }, "notes.txt", hooks);

const edit = (state: EditorState, spec: TransactionSpec) => state.update(spec).state;

// The position just after the first occurrence of `what`.
const after = (state: EditorState, what: string) => state.doc.toString().indexOf(what) + what.length;

describe("line ends through edits", () => {
  it("writes a one-line edit of a mixed file with every other line as it was", async () => {
    // On disk: "one\r\ntwo\nthree\r\nfour\r\n".
    let state = await open("one\ntwo\nthree\nfour\n", "cncc");
    expect(fileOutput(state, true)).toEqual({ text: "one\r\ntwo\nthree\r\nfour\r\n", crlf: false });
    state = edit(state, { changes: { from: 4, to: 7, insert: "TWO" } });
    expect(fileOutput(state, true).text).toBe("one\r\nTWO\nthree\r\nfour\r\n");
    // Typed at the end of the odd line: its own ending stays after the text.
    state = edit(state, { changes: { from: after(state, "TWO"), insert: "!" } });
    expect(fileOutput(state, true).text).toBe("one\r\nTWO!\nthree\r\nfour\r\n");
  });

  it.each([
    ["a lone-CR file", "x\ny\nz", "rr", "x\ry\rNEW\rz"],
    ["CRLF with one LF line", "x\ny\nz\nw", "ncc", "x\ny\r\nNEW\r\nz\r\nw"],
    ["LF with one CRLF line", "x\ny\nz\n", "cnn", "x\r\ny\nNEW\nz\n"],
  ])("gives a new line of %s the file's usual ending", async (_name, text, ends, written) => {
    let state = await open(text, ends);
    state = edit(state, { changes: { from: after(state, "y"), insert: "\nNEW" } });
    expect(fileOutput(state, false).text).toBe(written);
  });

  it("drops the ending of a break that was deleted, and keeps the others in place", async () => {
    // On disk: "a\rb\r\nc\rd".
    let state = await open("a\nb\nc\nd", "rcr");
    // Joining a and b removes the CR break between them.
    state = edit(state, { changes: { from: 1, to: 2 } });
    expect(fileOutput(state, false).text).toBe("ab\r\nc\rd");
    // A break typed where one was deleted is a new one.
    state = edit(state, { changes: { from: 1, insert: "\n" } });
    expect(fileOutput(state, false).text).toBe("a\rb\r\nc\rd");
  });

  it("takes the reloaded file's endings, and undo brings back the older ones", async () => {
    let state = await open("a\nb\nc", "cn");
    state = replaceDocument(null, state, { text: "x\ny\nz", lineEnds: "rn" });
    expect(fileOutput(state, false).text).toBe("x\ry\nz");
    undo({ state, dispatch: (tr) => (state = tr.state) });
    expect(state.doc.toString()).toBe("a\nb\nc");
    expect(fileOutput(state, false).text).toBe("a\r\nb\nc");
  });

  it("leaves a file of one kind of ending to the crlf flag", async () => {
    const state = await open("a\nb\n", null);
    expect(fileOutput(state, true)).toEqual({ text: "a\nb\n", crlf: true });
    expect(fileOutput(state, false)).toEqual({ text: "a\nb\n", crlf: false });
  });
});

describe("an open file at rest", () => {
  // jsdom lays nothing out: the editor's measuring reads empty boxes.
  beforeAll(() => {
    Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
    Range.prototype.getBoundingClientRect = () => new DOMRect();
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  // A file the editor has no language for (plain text, a shell script, C++)
  // has no syntax tree to bring into view: nothing may wake the page for it.
  it.each([
    ["notes.txt", "plain words\n".repeat(50)],
    ["build.sh", "echo hi\n".repeat(50)],
    ["main.ts", "export const a = 1;\n".repeat(50)],
  ])("%s leaves no timer running once it is parsed", async (path, text) => {
    const state = await createEditorState({ text, lineEnds: null }, path, hooks);
    // The editor's own drawing (animation frames) stays real.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const view = new EditorView({ state, parent: document.body.appendChild(document.createElement("div")) });
    vi.advanceTimersByTime(10_000);
    expect(vi.getTimerCount()).toBe(0);
    view.destroy();
  });
});

describe("the lines of the file on disk in the edited text", () => {
  const lines = (text: string) => Text.of(text.split("\n"));
  it.each([
    ["unchanged", "a\nb\nc\nd", [1, 2, 3, 4]],
    ["a line added above", "a\nnew\nb\nc\nd", [1, 3, 4, 5]],
    ["a line edited", "a\nB\nc\nd", [1, null, 3, 4]],
    ["a line removed", "a\nc\nd", [1, null, 2, 3]],
    ["two lines added at the top", "x\ny\na\nb\nc\nd", [3, 4, 5, 6]],
  ])("%s", (_name, edited, where) => {
    const lineOf = savedLineMap(lines("a\nb\nc\nd"), lines(edited));
    expect([1, 2, 3, 4].map(lineOf)).toEqual(where);
  });
});
