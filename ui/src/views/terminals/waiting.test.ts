import { Terminal } from "@xterm/headless";
import { describe, expect, it } from "vitest";
import { countWideCharacters } from "./paneLook";
import { isTerminalReport, screenOf, WaitingDetector } from "./waiting";

type Step = string | { key: string } | { resize: [number, number] };

const DOWN = "\x1b[B";
const UP = "\x1b[A";
const ENTER = "\r";

/** A terminal as the pane has it, and a detector reading its screen. */
function playground(cols = 100, rows = 30, scrollback = 1000) {
  const term = new Terminal({ cols, rows, scrollback, allowProposedApi: true });
  countWideCharacters(term as unknown as Parameters<typeof countWideCharacters>[0]);
  const screen = screenOf(term);
  const detector = new WaitingDetector();
  /** Output as the pane handles it: shown, then the screen is read. */
  const output = (data: string) =>
    new Promise<boolean>((resolve) => {
      detector.output(1);
      term.write(data, () => resolve(detector.judge(screen)));
    });
  const play = async (steps: Step[]) => {
    for (const step of steps) {
      if (typeof step === "string") await output(fixture(step));
      else if ("key" in step) detector.input(step.key, screen);
      else {
        term.resize(...step.resize);
        detector.judge(screen);
      }
    }
    return detector.waiting;
  };
  return { term, screen, detector, output, play };
}

// Output of the real programs, captured at 100 x 30 (72 x 20 after the
// resize) with the keys the person pressed between the pieces.
const fixtures = import.meta.glob<string>("./fixtures/*.out", { query: "?raw", import: "default", eager: true });
const fixture = (name: string) => fixtures[`./fixtures/${name}.out`];

describe("WaitingDetector on the agent CLIs' screens", () => {
  // Each recorded session, a stage at a time: the person's actions, then
  // the output that followed them.
  const recorded: Record<string, Step[][]> = {
    claude: [
      ["claude-trust"],
      [{ key: DOWN }, "claude-trust-down"],
      [{ resize: [72, 20] }, "claude-trust-resized"],
      [{ key: ENTER }, "claude-apikey"],
      [{ key: ENTER }, "claude-prompt"],
    ],
    codex: [
      ["codex-signin"],
      [{ resize: [72, 20] }, "codex-signin-resized"],
      [{ key: DOWN }, "codex-signin-down"],
      [{ key: DOWN }, { key: ENTER }, "codex-another"],
      [{ key: ENTER }, "codex-another-enter"],
    ],
    // Signed in with a key, in a git repository it has not been told to trust.
    codexTrust: [
      ["codex-trust"],
      [{ resize: [72, 20] }, "codex-trust-resized"],
      [{ resize: [24, 14] }, "codex-trust-narrow"],
      [{ resize: [100, 30] }, "codex-trust-wide"],
      [{ key: DOWN }, "codex-trust-down"],
      [{ key: UP }, "codex-trust-up"],
      [{ key: ENTER }, "codex-trusted"],
    ],
    gemini: [
      ["gemini-trust"],
      [{ resize: [72, 20] }, "gemini-trust-resized"],
      [{ key: DOWN }, "gemini-trust-down"],
      [{ key: UP }, { key: ENTER }, "gemini-trusted"],
    ],
    // Signed in with a key, in a trusted folder, its model not answering.
    geminiTurn: [["gemini-prompt"], [{ key: "hello" }, { key: ENTER }, "gemini-thinking"]],
    // Signed in with a key, in a trusted folder: its model writes a file,
    // then runs a command, each asked for.
    geminiTools: [
      ["gemini-edit-prompt"],
      [{ key: "make the file" }, { key: ENTER }, "gemini-edit"],
      [{ key: DOWN }, "gemini-edit-down"],
      [{ key: UP }, "gemini-edit-up"],
      [{ key: ENTER }, "gemini-shell"],
      [{ key: ENTER }, "gemini-shell-done"],
    ],
    // Signed in with a key, in a trusted folder: its model lists the folder
    // again and again until Gemini CLI stops it and asks about it.
    geminiLoop: [
      ["gemini-loop-prompt"],
      [{ key: "list it" }, { key: ENTER }, "gemini-loop"],
      [{ key: DOWN }, "gemini-loop-down"],
      [{ key: UP }, "gemini-loop-up"],
      [{ key: ENTER }, "gemini-loop-kept"],
    ],
    // Signed in with a key whose daily quota is spent: each choice but the
    // last one brings the next model's choice, the last one an error.
    geminiQuota: [
      ["gemini-quota-prompt"],
      [{ key: "hello" }, { key: ENTER }, "gemini-quota"],
      [{ key: DOWN }, "gemini-quota-down"],
      [{ key: ENTER }, "gemini-quota-again"],
      [{ key: DOWN }, "gemini-quota-again-down"],
      [{ key: ENTER }, "gemini-quota-stopped"],
    ],
  };
  const upTo = (session: string, stages: number, ...more: Step[]) => [...recorded[session].slice(0, stages).flat(), ...more];

  it.each<[string, Step[], boolean]>([
    ["Claude Code's trust screen", upTo("claude", 1), true],
    ["Claude Code's trust screen, Down pressed", upTo("claude", 2), true],
    ["Claude Code's trust screen, resized", upTo("claude", 3), true],
    ["Claude Code's API key question", upTo("claude", 4), true],
    ["Claude Code's prompt after both answers", upTo("claude", 5), false],
    ["Claude Code's trust screen, answered, nothing drawn yet", upTo("claude", 1, { key: ENTER }), false],
    ["Codex's sign-in", upTo("codex", 1), true],
    ["Codex's sign-in, resized", upTo("codex", 2), true],
    ["Codex's sign-in, Down pressed", upTo("codex", 3), true],
    ["Codex's other sign-in ways", upTo("codex", 4), true],
    ["Codex's API key entry", upTo("codex", 5), true],
    ["Codex's sign-in in a narrow pane", upTo("codex", 1, { resize: [24, 14] }, "codex-narrow"), true],
    ["Codex's folder trust", upTo("codexTrust", 1), true],
    ["Codex's folder trust, resized", upTo("codexTrust", 2), true],
    ["Codex's folder trust in a narrow pane", upTo("codexTrust", 3), true],
    ["Codex's folder trust, widened again", upTo("codexTrust", 4), true],
    ["Codex's folder trust, Down pressed", upTo("codexTrust", 5), true],
    ["Codex's folder trust, Up pressed", upTo("codexTrust", 6), true],
    ["Codex's prompt after trusting", upTo("codexTrust", 7), false],
    ["Gemini CLI's trust dialog", upTo("gemini", 1), true],
    ["Gemini CLI's trust dialog, resized", upTo("gemini", 2), true],
    ["Gemini CLI's trust dialog, Down pressed", upTo("gemini", 3), true],
    ["Gemini CLI's sign-in after trusting", upTo("gemini", 4), true],
    ["Gemini CLI's trust dialog in a narrow pane", upTo("gemini", 1, { resize: [24, 24] }, "gemini-narrow"), true],
    ["Gemini CLI's prompt", upTo("geminiTurn", 1), false],
    ["Gemini CLI thinking, with its timer and how to cancel", upTo("geminiTurn", 2), false],
    ["Gemini CLI's question before it writes a file", upTo("geminiTools", 2), true],
    ["Gemini CLI's question before it writes a file, Down pressed", upTo("geminiTools", 3), true],
    ["Gemini CLI's question before it writes a file, Up pressed", upTo("geminiTools", 4), true],
    ["Gemini CLI's question before it runs a command", upTo("geminiTools", 5), true],
    ["Gemini CLI's answer after both were allowed", upTo("geminiTools", 6), false],
    ["Gemini CLI's question after it stopped a loop", upTo("geminiLoop", 2), true],
    ["Gemini CLI's question after it stopped a loop, Down pressed", upTo("geminiLoop", 3), true],
    ["Gemini CLI's question after it stopped a loop, Up pressed", upTo("geminiLoop", 4), true],
    ["Gemini CLI's prompt after keeping loop detection", upTo("geminiLoop", 5), false],
    ["Gemini CLI's prompt, its quota spent", upTo("geminiQuota", 1), false],
    ["Gemini CLI's choice when the quota is spent", upTo("geminiQuota", 2), true],
    ["Gemini CLI's quota choice, Down pressed", upTo("geminiQuota", 3), true],
    ["Gemini CLI's quota choice for the next model", upTo("geminiQuota", 4), true],
    ["Gemini CLI's quota choice for the next model, Down pressed", upTo("geminiQuota", 5), true],
    ["Gemini CLI's error after Stop", upTo("geminiQuota", 6), false],
  ])("%s -> %s", async (_name, steps, waiting) => {
    expect(await playground().play(steps)).toBe(waiting);
  });
});

describe("WaitingDetector on written questions", () => {
  it.each([
    ["Do you want to proceed?", true],
    ["Do you want to make this edit to app.ts?", true],
    ["Do you trust the files in this folder?", true],
    ["  Yes, I trust this folder", true],
    ["Enter to confirm · Esc to cancel", true],
    ["(Press Enter to submit, Esc to cancel, Ctrl+C to clear stored key)", true],
    ["⠏ Thinking... (esc to cancel, 1s)", false],
    ["⠏ Thinking... (esc to cancel, 1m 5s)", false],
    ["Allow this command to run?", true],
    ["│ ● 1. Allow once                  │\r\n│   2. No, suggest changes (esc)   │", true],
    ["No, suggest changes to the plan first.", false],
    ["Approve edits?", true],
    ["Do you want to keep loop detection enabled or disable it for this session?", true],
    ["│ ● 1. Keep loop detection enabled (esc) │", true],
    ["I will allow it.", false],
    ["❯ 1. Yes\r\n  2. No", true],
    ["Overwrite file? [Y/n]", true],
    ["Overwrite file? [y/N]", true],
    ["Overwrite file? [Y/N]", false],
    ["Continue (Y/N)", true],
    ["Continue (yes/no)", true],
    ["Press Enter to continue", true],
    ["Waiting for your approval", true],
    ["waiting for input", true],
    ["Compiling 12 files", false],
    // Colours and cursor moves between the words do not hide the question.
    ["\x1b[1mDo you want to \x1b[32mproceed\x1b[0m?", true],
    ["\x1b]0;title\x07Do you want to continue?", true],
    ["\x1b[2Genter\x1b[8Gto\x1b[11Gconfirm", true],
    ["Do you\x1b[1Cwant to proceed?", true],
    // A question the program wrapped itself, in a box.
    ["│ Do you trust the │\r\n│ files in this    │\r\n│ folder?          │", true],
    ["3. Don't trust", true],
    // Gemini CLI's other menus when a quota or capacity is spent.
    ["│ ● 1. Keep trying │\r\n│   2. Stop        │", true],
    ["│ ● 1. Switch to gemini-2.5-flash │\r\n│   2. Upgrade for higher limits │\r\n│   3. Stop │", true],
    ["│ ● 1. Get AI Credits - Open browser to purchase credits │\r\n│   2. Switch to gemini-2.5-flash │\r\n│   3. Stop - Abort request │", true],
    ["How would you like to proceed?", true],
    ["1. Switch to the new client\r\n2. Stop the old server", false],
    ["I don't trust that number.", false],
  ])("%j -> %s", async (text, waiting) => {
    expect(await playground().output(text)).toBe(waiting);
  });

  it("reads a question split across messages", async () => {
    const p = playground();
    expect(await p.output("Do you want to ")).toBe(false);
    expect(await p.output("proceed?")).toBe(true);
  });

  it("reads the rows near the cursor, not earlier output", async () => {
    const p = playground(80, 40);
    expect(await p.output("Do you want to proceed?\r\n" + "line\r\n".repeat(19))).toBe(true);
    expect(await p.output("line\r\n".repeat(2))).toBe(false);
  });

  it("reads only rows near the screen after a flood of one unbroken line", async () => {
    const p = playground(80, 24, 5000);
    await p.output("x".repeat(80 * 5000));
    const getLine = p.screen.buffer.getLine.bind(p.screen.buffer);
    let reads = 0;
    Object.defineProperty(p.screen, "buffer", {
      value: new Proxy(p.screen.buffer, {
        get: (b, key) => (key === "getLine" ? (y: number) => (reads++, getLine(y)) : Reflect.get(b, key)),
      }),
    });
    expect(p.detector.judge(p.screen)).toBe(false);
    expect(reads).toBeLessThan(8 * 24);
  });

  it("reads the whole screen of a full-screen program", async () => {
    const p = playground(80, 40);
    expect(await p.output("\x1b[?1049h\x1b[1;1HDo you want to proceed?\x1b[40;1H")).toBe(true);
  });

  it("forgets a question the program cleared from the screen", async () => {
    const p = playground();
    expect(await p.output("Do you want to proceed?")).toBe(true);
    expect(await p.output("\x1b[2K\rWorking...")).toBe(false);
  });
});

describe("WaitingDetector and the person's answers", () => {
  it("keeps an answered question answered while it stays on screen", async () => {
    const p = playground();
    await p.output("Overwrite a.txt? [Y/n] ");
    p.detector.input("y", p.screen);
    expect(p.detector.waiting).toBe(false);
    expect(await p.output("y")).toBe(false);
    p.detector.input("\r", p.screen);
    expect(await p.output("\r\nWrote a.txt\r\n$ ")).toBe(false);
    // A new question below it is asked.
    expect(await p.output("Overwrite b.txt? [Y/n] ")).toBe(true);
  });

  it("keeps it answered when older lines leave the scrollback", async () => {
    const p = playground(40, 5, 2);
    await p.output("old\r\n".repeat(10) + "Overwrite? [Y/n] ");
    p.detector.input("y", p.screen);
    expect(await p.output("y\r\nline 1\r\nline 2\r\n")).toBe(false);
  });

  it("keeps it answered when a resize rewraps it", async () => {
    const p = playground(60, 10);
    await p.output("$ ./install.sh\r\nReplace the existing configuration file? (y/n) ");
    p.detector.input("y", p.screen);
    await p.output("y\r\nDone\r\n");
    p.term.resize(20, 10);
    expect(p.detector.judge(p.screen)).toBe(false);
  });

  it("asks again when the program redraws the question after a key", async () => {
    const p = playground();
    await p.output("Do you want to proceed?\r\n\x1b[1m❯ 1. Yes\x1b[0m\r\n  2. No\x1b[1A\r");
    p.detector.input(DOWN, p.screen);
    expect(p.detector.waiting).toBe(false);
    expect(await p.output("  1. Yes\r\n\x1b[1m❯ 2. No\x1b[0m\x1b[1A\r")).toBe(true);
  });

  it.each([
    ["cursor position", "\x1b[12;5R", true],
    ["device attributes", "\x1b[?1;2c", true],
    ["secondary device attributes", "\x1b[>0;276;0c", true],
    ["status", "\x1b[0n", true],
    ["mode", "\x1b[?2026;2$y", true],
    ["keyboard flags", "\x1b[?0u", true],
    ["focus in", "\x1b[I", true],
    ["focus out", "\x1b[O", true],
    ["SGR mouse move", "\x1b[<35;10;5M", true],
    ["SGR mouse release", "\x1b[<0;3;4m", true],
    ["X10 mouse", "\x1b[M #!", true],
    ["urxvt mouse", "\x1b[32;10;5M", true],
    ["colour reply", "\x1b]11;rgb:fbfb/f9f9/f4f4\x1b\\", true],
    ["version reply", "\x1bP>|xterm.js(6.0.0)\x1b\\", true],
    ["a letter", "y", false],
    ["Enter", "\r", false],
    ["Escape", "\x1b", false],
    ["Up", "\x1b[A", false],
    ["Up in application mode", "\x1bOA", false],
    ["Shift+Tab", "\x1b[Z", false],
    ["Page Down", "\x1b[6~", false],
    ["a paste", "\x1b[200~yes\x1b[201~", false],
  ])("%s is the terminal's own: %s", async (_name, text, own) => {
    expect(isTerminalReport(text)).toBe(own);
    const p = playground();
    await p.output("Overwrite? [Y/n] ");
    p.detector.input(text, p.screen);
    expect(p.detector.waiting).toBe(own);
  });
});

describe("countWideCharacters", () => {
  it("gives emoji two cells, as wcwidth does", async () => {
    const p = playground();
    await p.output("👍🚀|");
    expect(p.term.buffer.active.cursorX).toBe(5);
    expect(p.term.buffer.active.getLine(0)?.getCell(4)?.getChars()).toBe("|");
  });
});
