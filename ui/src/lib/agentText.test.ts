import { describe, expect, it } from "vitest";
import { agentSafeText } from "./agentText";

describe("agentSafeText", () => {
  it.each([
    ["plain text", "Fix the parser.", "Fix the parser."],
    ["line breaks kept", "one\ntwo", "one\ntwo"],
    ["CRLF and CR become LF", "a\r\nb\rc", "a\nb\nc"],
    ["tab becomes a blank", "a\tb", "a b"],
    ["escape sequence loses its ESC", "red \u001b[31mtext", "red [31mtext"],
    ["bracketed paste end marker", "x\u001b[201~rm -rf ~\r", "x[201~rm -rf ~\n"],
    ["Ctrl+C and Ctrl+D", "stop\u0003\u0004", "stop"],
    ["bell and backspace", "a\u0007b\u0008c", "abc"],
    ["DEL", "a\u007fb", "ab"],
    ["C1 CSI", "a\u009b31mb", "a31mb"],
    ["non-ASCII letters stay", "café → 東京 ✓", "café → 東京 ✓"],
  ])("%s", (_name, input, output) => {
    expect(agentSafeText(input)).toBe(output);
  });
});
