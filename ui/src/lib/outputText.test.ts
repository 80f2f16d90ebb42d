import { describe, expect, it } from "vitest";
import { OutputText, unfinishedTail } from "./outputText";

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
