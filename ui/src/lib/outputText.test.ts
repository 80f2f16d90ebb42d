import { describe, expect, it } from "vitest";
import { OutputText, unfinishedTail } from "./outputText";
import { stripTerminalControls } from "./terminalText";

const utf8 = (text: string) => [...new TextEncoder().encode(text)];

// Each message's text as a streaming decoder of the whole output gives it.
function streamed(messages: number[][]): string[] {
  const decoder = new TextDecoder();
  return messages.map((m) => decoder.decode(new Uint8Array(m), { stream: true }));
}

function texts(messages: number[][]): string[] {
  const output = new OutputText();
  return messages.map((m) => {
    output.message(new Uint8Array(m));
    return output.all();
  });
}

describe("OutputText", () => {
  const rocket = utf8("🚀");
  const euro = utf8("€");
  it.each<[string, number[][]]>([
    ["a two-byte character cut", [[0x61, 0xc3], [0xa9, 0x62]]],
    ["a three-byte character cut after one byte", [[euro[0]], euro.slice(1)]],
    ["a four-byte character cut after three bytes", [[0x61, ...rocket.slice(0, 3)], [rocket[3], 0x62]]],
    ["a four-byte character over four messages", rocket.map((b) => [b])],
    ["a four-byte character over three messages, then more", [rocket.slice(0, 1), rocket.slice(1, 2), [...rocket.slice(2), 0x6f, 0x6b]]],
    ["a cut character never finished", [[0x61, 0xf0, 0x9f], [0x62]]],
    ["a cut character followed by a new one", [[0xe2], [0xe2, 0x82], [0xac]]],
    ["an impossible second byte is not held back", [[0x61, 0xf0, 0x80], [0x62]]],
    ["a surrogate's encoding is not held back", [[0xed, 0xa0], [0x80]]],
    ["a lone continuation byte", [[0x80], [0x61]]],
    ["an empty message between the cut", [[0xc3], [], [0xa9]]],
  ])("gives each message's text as a streaming decoder does: %s", (_name, messages) => {
    expect(texts(messages)).toEqual(streamed(messages));
  });

  it.each<[number[], number]>([
    [utf8("abc"), 0],
    [[0x61, 0xc3], 1],
    [[0xe2, 0x82], 2],
    [[0xf0, 0x9f, 0x9a], 3],
    [utf8("é"), 0],
    [[0xf0, 0x8f], 0],
    [[0xf4, 0x90], 0],
    [[0xe0, 0x80], 0],
    [[0xc0], 0],
    [[0xf5], 0],
  ])("holds back the unfinished character of %j: %i bytes", (bytes, held) => {
    expect(unfinishedTail(new Uint8Array(bytes))).toBe(held);
  });

  const filler = "a".repeat(3000);
  // Long stretches lie across the point where the tail is first looked for.
  it.each<[string, string]>([
    ["plain text", filler + "b".repeat(900)],
    ["two-byte characters at the cut", "é".repeat(2500) + "x"],
    ["an OSC sequence ended by BEL across the cut", filler + "\x1b]0;" + "t".repeat(3000) + "\x07" + "b".repeat(100)],
    ["an OSC sequence ended by ESC \\ across the cut", filler + "\x1b]0;" + "t".repeat(3000) + "\x1b\\" + "b".repeat(700)],
    ["a CSI sequence across the cut", filler + "\x1b[" + "1;".repeat(1500) + "m" + "b".repeat(50)],
    ["colours everywhere", `\x1b[31mred\x1b[0m ${"é"}\n`.repeat(400)],
    ["mostly control sequences", "\x1b[2K\x1b[1G".repeat(2000) + "Do you want to proceed?"],
    ["a short message", "short"],
  ])("gives a tail that ends the text and strips as the whole does: %s", (_name, text) => {
    const output = new OutputText();
    // The message before ends inside a character that this one finishes.
    output.message(new Uint8Array([0xc3]));
    output.message(new Uint8Array([0xa9, ...utf8(text)]));
    const whole = output.all();
    const tail = output.tail(600);
    expect(whole.endsWith(tail)).toBe(true);
    const stripped = stripTerminalControls(tail);
    expect(stripped.length >= 600 || tail === whole).toBe(true);
    expect(stripped.slice(-600)).toBe(stripTerminalControls(whole).slice(-600));
  });

  it("finds where the last line starts", () => {
    const output = new OutputText();
    const lastLine = (text: string) => {
      output.message(new TextEncoder().encode(text));
      return output.lastLineStart();
    };
    expect(lastLine("no end")).toBe(-1);
    expect(lastLine("one\ntwo")).toBe(4);
    expect(lastLine("a\nb\rc")).toBe(4);
    expect(lastLine("é\n")).toBe(3);
    expect(output.from(3)).toBe("");
    output.message(new TextEncoder().encode("héllo\nwörld"));
    expect(output.from(output.lastLineStart())).toBe("wörld");
  });
});
