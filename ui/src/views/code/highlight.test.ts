import { classHighlighter, highlightTree } from "@lezer/highlight";
import { javascriptLanguage, typescriptLanguage } from "@codemirror/lang-javascript";
import { describe, expect, it } from "vitest";
import viewSource from "../../../node_modules/@codemirror/view/dist/index.js?raw";
import viewTypes from "../../../node_modules/@codemirror/view/dist/index.d.ts?raw";

// The editor highlights only the lines in view. Our patch to the highlighter
// (patches/lezer-highlight-range.patch) goes straight to the first node of
// the range: what it paints there must be what highlighting the whole file
// paints there.

type Span = [number, number, string];
type Tree = Parameters<typeof highlightTree>[0];

function spans(tree: Tree, from?: number, to?: number): Span[] {
  const out: Span[] = [];
  highlightTree(tree, classHighlighter, (a, b, cls) => {
    const last = out[out.length - 1];
    if (last && last[1] === a && last[2] === cls) last[1] = b;
    else out.push([a, b, cls]);
  }, from, to);
  return out;
}

function clip(all: Span[], from: number, to: number): Span[] {
  return all.filter(([a, b]) => b > from && a < to).map(([a, b, cls]) => [Math.max(a, from), Math.min(b, to), cls]);
}

describe("highlighting a range of a long file", () => {
  it.each([
    ["the editor's own sources", viewSource, javascriptLanguage],
    ["its TypeScript declarations", viewTypes, typescriptLanguage],
  ])("paints %s as the whole file's highlighting does", (_name, text, language) => {
    const tree = language.parser.parse(text);
    const whole = spans(tree);
    expect(whole.length).toBeGreaterThan(1000);
    // Ranges at the start, in the middle of statements and at the end.
    const at = (f: number) => Math.floor(text.length * f);
    for (const [from, to] of [
      [0, 4000],
      [at(0.5), at(0.5) + 4000],
      [at(0.5) + 17, at(0.5) + 23],
      [at(0.9) - 1, at(0.9) + 2500],
      [text.length - 3000, text.length],
    ])
      expect(spans(tree, from, to)).toEqual(clip(whole, from, to));
  });
});
