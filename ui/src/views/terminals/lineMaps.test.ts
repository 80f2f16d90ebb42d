import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { keepEmptyLineMaps } from "./lineMaps";

type Maps = Record<string, unknown>;
type Line = { _combined: Maps; _extendedAttrs: Maps };
type Lines = { length: number; get(i: number): Line };
const linesOf = (term: Terminal) =>
  (term as unknown as { _core: { _bufferService: { buffer: { lines: Lines } } } })._core._bufferService.buffer.lines;

const write = (term: Terminal, text: string) => new Promise<void>((done) => term.write(text, done));
const texts = (term: Terminal) => {
  const b = term.buffer.active;
  return Array.from({ length: b.length }, (_, i) => b.getLine(i)!.translateToString(true));
};

describe("keepEmptyLineMaps", () => {
  let term: Terminal;
  beforeEach(() => {
    // Three rows and two lines of scrollback: from the sixth line on, every
    // line scrolled in is a recycled one.
    term = new Terminal({ rows: 3, cols: 20, scrollback: 2 });
    expect(keepEmptyLineMaps(term)).toBe(true);
  });
  afterEach(() => term.dispose());

  it("keeps a recycled line's empty maps instead of making new ones", async () => {
    await write(term, Array.from({ length: 5 }, (_, i) => `fill ${i}`).join("\r\n"));
    const lines = linesOf(term);
    const before = new Set(Array.from({ length: lines.length }, (_, i) => lines.get(i)._combined));
    await write(term, Array.from({ length: 40 }, (_, i) => `\r\nline ${i}`).join(""));
    for (let i = 0; i < lines.length; i++) expect(before.has(lines.get(i)._combined)).toBe(true);
    expect(texts(term)).toEqual(["line 35", "line 36", "line 37", "line 38", "line 39"]);
  });

  // Lines with combined characters (e and a combining acute) and with
  // extended attributes (a curly underline in a colour) scroll through and
  // come back as recycled lines: each shows what was written into it, and no
  // line keeps another's entries.
  it.each([
    ["combined characters", "cafe\u0301 ok", "café ok"],
    ["extended attributes", "\x1b[4:3m\x1b[58;5;196mwavy\x1b[0m text", "wavy text"],
    ["both", "\x1b[4:3m\x1b[58;5;28mnai\u0308ve\x1b[0m", "naïve"],
  ])("copies lines with %s as the terminal does", async (_, special, shown) => {
    for (let round = 0; round < 4; round++) {
      await write(term, `\r\n${special}\r\nplain ${round}\r\nplain ${round}b`);
      const lines = linesOf(term);
      const all = texts(term);
      for (let i = 0; i < lines.length; i++) {
        if (!all[i].startsWith("plain") && all[i] !== "") continue;
        expect(Object.keys(lines.get(i)._combined)).toEqual([]);
        expect(Object.keys(lines.get(i)._extendedAttrs)).toEqual([]);
      }
      const last = all.slice(-3).map((t) => t.normalize("NFC"));
      expect(last).toEqual([shown, `plain ${round}`, `plain ${round}b`]);
    }
    const b = term.buffer.active;
    expect(b.getLine(b.length - 3)!.getCell(0)!.isUnderline()).toBe(special.includes("4:3") ? 1 : 0);
  });

  it("leaves a terminal whose lines look otherwise as it is", () => {
    const odd = { _core: { _bufferService: { buffer: { lines: { get: () => ({ _data: [] }) } } } } };
    expect(keepEmptyLineMaps(odd as unknown as Terminal)).toBe(false);
    expect(keepEmptyLineMaps({} as Terminal)).toBe(false);
  });
});
