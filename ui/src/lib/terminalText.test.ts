import { describe, expect, it } from "vitest";
import { stripTerminalControls } from "./terminalText";

describe("stripTerminalControls", () => {
  it.each([
    ["colours", "\x1b[1;32mok\x1b[0m", "ok"],
    ["a title", "\x1b]0;build\x07done", "done"],
    ["a link", "\x1b]8;;https://x.dev\x1b\\site\x1b]8;;\x1b\\", "site"],
    ["words placed at columns", "\x1b[2Genter\x1b[8Gto\x1b[11Gconfirm", " enter to confirm"],
    ["a skip forward", "Do\x1b[1Cyou", "Do you"],
    ["moves to other rows", "one\x1b[5;1Htwo\x1b[1Bthree\x1b[2Afour", "one\ntwo\nthree\nfour"],
    ["a line erased", "old\x1b[2Knew", "oldnew"],
    ["modes and queries", "\x1b[?25l\x1b[?2004hready\x1b[>4;0m\x1b[6n", "ready"],
  ])("%s", (_name, text, plain) => {
    expect(stripTerminalControls(text)).toBe(plain);
  });
});
