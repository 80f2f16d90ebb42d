import { describe, expect, it } from "vitest";
import { OutputText } from "../../lib/outputText";
import { WaitingDetector } from "./waiting";

describe("WaitingDetector", () => {
  it.each([
    ["Do you want to proceed?", true],
    ["Do you want to make this edit to app.ts?", true],
    ["Do you trust the files in this folder?", true],
    ["  Yes, I trust this folder", true],
    ["Enter to confirm · Esc to cancel", true],
    ["Allow this command to run?", true],
    ["Approve edits?", true],
    ["I will allow it.", false],
    ["❯ 1. Yes\n  2. No", true],
    ["Overwrite file? [Y/n]", true],
    ["Overwrite file? [y/N]", true],
    ["Overwrite file? [Y/N]", false],
    ["Continue (Y/N)", true],
    ["Continue (yes/no)", true],
    ["Press Enter to continue", true],
    ["Waiting for your approval", true],
    ["waiting for input", true],
    ["Compiling 12 files", false],
    // Colour and cursor sequences between the words do not hide the question.
    ["\x1b[1mDo you want to \x1b[32mproceed\x1b[0m?", true],
    ["\x1b]0;title\x07Do you want to continue?", true],
  ])("%j -> %s", (text, waiting) => {
    expect(new WaitingDetector().output(text, 1)).toBe(waiting);
  });

  it("finds a prompt split across messages and forgets it after 300 more characters", () => {
    const d = new WaitingDetector();
    expect(d.output("Do you want to ", 1)).toBe(false);
    expect(d.output("proceed?", 2)).toBe(true);
    expect(d.lastOutput).toBe(2);
    expect(d.output("x".repeat(270), 3)).toBe(true);
    expect(d.output("y".repeat(20), 4)).toBe(false);
    d.output("z".repeat(400), 5);
    expect(d.tail.length).toBe(600);
  });

  it("is cleared by typing but not by the terminal's own replies", () => {
    const d = new WaitingDetector();
    d.output("Overwrite? [Y/n]", 1);
    d.input("\x1b[12;5R");
    d.input("\x1b[?1;2c");
    expect(d.waiting).toBe(true);
    d.input("y");
    expect(d.waiting).toBe(false);
    expect(d.tail).toBe("");
  });

  // Fed the bytes, the detector decodes only a message's end: it must keep
  // the same tail and answer the same as when fed the whole text.
  it.each<[string, string[]]>([
    ["a question after a long output", ["x".repeat(9000) + "\x1b[1mDo you want to proceed?\x1b[0m"]],
    ["a question across messages, then more output", ["y".repeat(5000) + "Do you want to ", "proceed?", "z".repeat(4000)]],
    ["a question before a long title sequence", ["Press Enter to continue", "\x1b]0;" + "t".repeat(5000) + "\x07"]],
    ["a question after a cut sequence", ["n".repeat(3000) + "\x1b[" + "1;".repeat(2000), "mAllow it?"]],
  ])("answers the same from the bytes: %s", (_name, messages) => {
    const byText = new WaitingDetector();
    const byBytes = new WaitingDetector();
    const output = new OutputText();
    for (const m of messages) {
      output.message(new TextEncoder().encode(m));
      expect(byBytes.outputText(output, 1)).toBe(byText.output(m, 1));
      expect(byBytes.tail).toBe(byText.tail);
    }
  });
});
