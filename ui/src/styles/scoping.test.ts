// @vitest-environment jsdom
// Each view's stylesheet styles that view alone: every rule in it sits under
// the view's root class (`.terminals-view`, `.machine-view`, ...), so two
// views may both name a class `agent-row` without either picking up the
// other's look. Animation names are global, so they must not repeat.
import { describe, expect, it } from "vitest";

// Read as text (vite.config.ts lets "?raw" stylesheets through in tests).
const viewSheets = import.meta.glob<string>("../views/*/*.css", { query: "?raw", import: "default", eager: true });
const frameSheets = import.meta.glob<string>("./*.css", { query: "?raw", import: "default", eager: true });

type Parsed = { selectors: string[]; keyframes: string[] };

/** A rule's selectors: split at the commas outside parentheses, as `:is(a, b)` is one selector's part. */
function selectorList(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === "," && depth === 0) {
      out.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(text.slice(start).trim());
  return out;
}

function parse(text: string): Parsed {
  const style = document.createElement("style");
  style.textContent = text;
  document.head.appendChild(style);
  const out: Parsed = { selectors: [], keyframes: [] };
  const walk = (rules: CSSRuleList) => {
    for (const rule of Array.from(rules)) {
      if (rule instanceof CSSStyleRule) out.selectors.push(...selectorList(rule.selectorText));
      else if (rule instanceof CSSKeyframesRule) out.keyframes.push(rule.name);
      else if ("cssRules" in rule) walk((rule as CSSGroupingRule).cssRules);
    }
  };
  walk(style.sheet!.cssRules);
  style.remove();
  return out;
}

/** The view's root class a selector must start from, after an optional `html[...]` state. */
function scopedTo(selector: string, root: string): boolean {
  const rest = selector.replace(/^html(\[[^\]]*\])*\s+/, "");
  return new RegExp(`^\\.${root}(?![\\w-])`).test(rest);
}

describe("view stylesheets", () => {
  it("reads a scoped selector only under the view's own root class", () => {
    const cases: [string, boolean][] = [
      [".machine-view", true],
      [".machine-view .agent-row", true],
      ['html[data-term="dark"] .machine-view .pane', true],
      [".agent-row", false],
      [".machine-viewer .agent-row", false],
      [".terminals-view .machine-view", false],
    ];
    for (const [selector, scoped] of cases) expect([selector, scopedTo(selector, "machine-view")]).toEqual([selector, scoped]);
    // A list inside :is() belongs to its selector; a comma outside starts another, checked on its own.
    expect(parse(".machine-view .list :is(input, button), .agent-row { color: red }").selectors).toEqual([
      ".machine-view .list :is(input, button)",
      ".agent-row",
    ]);
  });

  it("scope every rule to their view", () => {
    const entries = Object.entries(viewSheets);
    expect(entries.length).toBeGreaterThan(0);
    for (const [path, text] of entries) {
      const view = /views\/([^/]+)\//.exec(path)![1];
      const { selectors } = parse(text);
      expect(selectors.length).toBeGreaterThan(0);
      const loose = selectors.filter((s) => !scopedTo(s, `${view}-view`));
      expect({ path, loose }).toEqual({ path, loose: [] });
    }
  });

  it("name each animation once across the page", () => {
    const names = [...Object.values(viewSheets), ...Object.values(frameSheets)].flatMap((t) => parse(t).keyframes);
    expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
  });
});
