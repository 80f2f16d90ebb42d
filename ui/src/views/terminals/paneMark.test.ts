// @vitest-environment jsdom
// The focused pane's mark against what surrounds it, at each effects level.
import { describe, expect, it } from "vitest";
import frame from "../../styles/frame.css?raw";
import pane from "./pane.css?raw";

type Rgba = [number, number, number, number];

function parseColour(text: string): Rgba {
  const hex = text.trim().match(/^#([0-9a-f]{6})([0-9a-f]{2})?$/i);
  if (hex) {
    const n = (i: number) => parseInt(hex[1].slice(i, i + 2), 16);
    return [n(0), n(2), n(4), hex[2] ? parseInt(hex[2], 16) / 255 : 1];
  }
  const rgb = text.match(/rgba?\(([^)]+)\)/);
  if (!rgb) throw new Error(`not a colour: ${text}`);
  const [r, g, b, a] = rgb[1].split(",").map(Number);
  return [r, g, b, a ?? 1];
}

const over = (top: Rgba, under: Rgba): Rgba => {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba;
};

function luminance([r, g, b]: Rgba): number {
  const lin = (c: number) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const root = () => getComputedStyle(document.documentElement);
const fill = (value: string) => value.replace(/var\((--[\w-]+)\)/g, (_m, name: string) => root().getPropertyValue(name).trim());

/**
 * What the style sheets give `el` for `read` (a property of a rule, or null),
 * later rules winning, with the root's custom properties filled in.
 */
function declared(el: Element, read: (style: CSSStyleDeclaration) => string | null): string {
  let value = "";
  for (const sheet of Array.from(document.styleSheets))
    for (const rule of Array.from(sheet.cssRules))
      if (rule instanceof CSSStyleRule && el.matches(rule.selectorText)) value = read(rule.style) || value;
  return fill(value);
}

// The border's colour, set alone or in the shorthand.
const borderColour = (s: CSSStyleDeclaration) =>
  s.getPropertyValue("border-color") || (s.getPropertyValue("border").match(/solid\s+(.+)$/)?.[1] ?? null);
const outline = (s: CSSStyleDeclaration) => s.getPropertyValue("outline") || null;

describe("the focused pane's mark", () => {
  for (const text of [frame, pane]) {
    const style = document.createElement("style");
    style.textContent = text;
    document.head.appendChild(style);
  }
  document.body.innerHTML = `<div class="terminals-view"><div class="pane focused"></div><div class="pane"></div></div>`;
  const [focused, other] = Array.from(document.querySelectorAll(".pane"));
  const token = (name: string) => parseColour(root().getPropertyValue(name));

  it.each(["full", "reduced", "off"])("stands out 3:1 with effects %s", (effects) => {
    document.documentElement.dataset.effects = effects;
    const around = token("--base");
    const edge = parseColour(declared(focused, borderColour));
    const otherEdge = over(parseColour(declared(other, borderColour)), around);
    const mark = over(edge, around);
    expect(contrast(mark, around)).toBeGreaterThanOrEqual(3);
    expect(contrast(mark, otherEdge)).toBeGreaterThanOrEqual(3);
    // Two pixels: the outline continues the edge.
    const [width, lineStyle, colour] = declared(focused, outline).split(/\s+/);
    expect([width, lineStyle, parseColour(colour ?? "")]).toEqual(["1px", "solid", edge]);
  });
});
