import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PtyEvent } from "../../host/commands";
import { typeIntoPane } from "./paneInput";
import {
  ACK_EVERY,
  ACK_OVERDUE_MS,
  JUDGE_EVERY_MS,
  PaneSession,
  PIECE_LINES,
  PIECES_IN_TERMINAL,
  WRITE_PIECE,
  type PaneDeps,
  type PaneOutcome,
  type PaneTerminal,
} from "./paneSession";
import type { PaneSpec, PaneStatus } from "./paneSpecs";
import { HOLD_AFTER_KEY_MS, MAX_HOLD_MS, SHARE_MS, TypingClock } from "./typingPriority";
import type { Screen } from "./waiting";
import { stripTerminalControls } from "../../lib/terminalText";

const SPEC: PaneSpec = {
  key: "k1",
  title: "Claude Code",
  monogram: "CC",
  program: "claude",
  args: [],
  tone: { bg: "#fff", fg: "#000" },
};

const utf8 = new TextEncoder();

/** A data message of `text` (or bytes) whose release is watched. */
function data(text: string | Uint8Array, release: () => void = vi.fn()): PtyEvent {
  return { type: "data", bytes: typeof text === "string" ? utf8.encode(text) : text, release };
}

/** Rows of a line that a terminal keeps. */
const SCROLLBACK_ROWS = 1000;

/** A terminal whose paste delivers its text as input, as xterm.js does. */
class FakeTerminal implements PaneTerminal {
  cols = 80;
  rows = 24;
  visible = true;
  /** Copies of the bytes written, as they were when written. */
  written: Uint8Array[] = [];
  /** Callbacks of written bytes the terminal has not processed yet. */
  unprocessed: (() => void)[] = [];
  fits = 0;
  onInput: (text: string) => void = () => {};
  private readonly decoder = new TextDecoder();
  private text = "";
  // Written text not read into the screen's lines yet: whole lines, and the
  // line being written (only as much of it as a scrollback would keep).
  private wholeLines = "";
  private lastLine = "";
  write(bytes: Uint8Array, processed: () => void) {
    this.written.push(bytes.slice());
    const text = this.decoder.decode(bytes, { stream: true });
    this.text += text;
    const lastBreak = text.lastIndexOf("\n");
    if (lastBreak >= 0) {
      this.wholeLines += this.lastLine + text.slice(0, lastBreak + 1);
      this.lastLine = text.slice(lastBreak + 1);
    } else {
      this.lastLine += text;
    }
    this.lastLine = this.lastLine.slice(-SCROLLBACK_ROWS * Math.max(1, this.cols));
    this.unprocessed.push(processed);
  }
  /** Everything written, decoded as the terminal does across writes. */
  shown(): string {
    return this.text;
  }
  /** Processes everything written, including what is written meanwhile. */
  process() {
    while (this.unprocessed.length > 0) this.unprocessed.shift()!();
  }
  paste(text: string) {
    this.onInput(text.replace(/\r?\n/g, "\r"));
  }
  /**
   * The text written, a line a row as its last carriage return left it,
   * wrapped at the width as a terminal wraps it. Whole lines are read once,
   * so a flood costs each read only what came since the last.
   */
  screenReads = 0;
  private readonly lines: string[] = [];
  get screen(): Screen {
    this.screenReads++;
    const row = (line: string) => line.split("\r").filter(Boolean).at(-1) ?? "";
    if (this.wholeLines !== "") {
      const whole = stripTerminalControls(this.wholeLines).split("\n");
      whole.pop();
      this.lines.push(...whole.map(row));
      this.wholeLines = "";
    }
    // A move to another row in the line being written starts a line too.
    const lines = this.lines.concat(stripTerminalControls(this.lastLine).split("\n").map(row));
    const lastRow = lines.pop()!;
    // Rows: those of the lines before the last, listed, then the last's.
    const cols = Math.max(1, this.cols);
    const starts: [line: number, at: number][] = [];
    lines.forEach((line, i) => {
      for (let at = 0; at === 0 || at < line.length; at += cols) starts.push([i, at]);
    });
    const length = starts.length + Math.max(1, Math.ceil(lastRow.length / cols));
    const rowAt = (y: number): [text: string, at: number] =>
      y < starts.length ? [lines[starts[y][0]], starts[y][1]] : [lastRow, (y - starts.length) * cols];
    const rows = this.rows;
    return {
      rows,
      buffer: {
        type: "normal",
        baseY: Math.max(0, length - rows),
        cursorY: Math.min(length, rows) - 1,
        length,
        getLine: (y) => {
          if (!Number.isInteger(y) || y < 0 || y >= length) return undefined;
          const [text, at] = rowAt(y);
          return { isWrapped: at > 0, translateToString: () => text.slice(at, at + cols) };
        },
      },
      mark: (y) => ({ line: y, isDisposed: false, dispose() {} }),
    };
  }
  focus() {}
  fit() {
    if (!this.visible) return false;
    this.fits++;
    return true;
  }
}

type Harness = {
  session: PaneSession;
  term: FakeTerminal;
  statuses: PaneStatus[];
  outcomes: PaneOutcome[];
  emit: (event: PtyEvent) => void;
  answer: (id: number) => Promise<void>;
  fail: (message: string) => Promise<void>;
  deps: PaneDeps & {
    write: ReturnType<typeof vi.fn>;
    ack: ReturnType<typeof vi.fn>;
    resize: ReturnType<typeof vi.fn>;
    kill: ReturnType<typeof vi.fn>;
    spawn: ReturnType<typeof vi.fn>;
  };
  frames: (() => void)[];
  report: ReturnType<typeof vi.fn>;
  devFound: ReturnType<typeof vi.fn>;
};

function harness(spec: Partial<PaneSpec> = {}, typing = new TypingClock()): Harness {
  const term = new FakeTerminal();
  const statuses: PaneStatus[] = [];
  const outcomes: PaneOutcome[] = [];
  let onEvent: (e: PtyEvent) => void = () => {};
  let settle: { resolve: (id: number) => void; reject: (e: unknown) => void } | null = null;
  const frames: (() => void)[] = [];
  const report = vi.fn();
  const devFound = vi.fn();
  const deps = {
    spawn: vi.fn((o: { onEvent: (e: PtyEvent) => void }) => {
      onEvent = o.onEvent;
      return new Promise<number>((resolve, reject) => (settle = { resolve, reject }));
    }),
    write: vi.fn(() => Promise.resolve(null)),
    ack: vi.fn(() => Promise.resolve(null)),
    resize: vi.fn(() => Promise.resolve(null)),
    kill: vi.fn(() => Promise.resolve(null)),
    now: () => Date.now(),
    requestFrame: (cb: () => void) => frames.push(cb),
    cancelFrame: vi.fn(),
    errors: { resolve: (t: string) => (t === "src/app.ts" ? t : null), report },
    devServerFound: devFound,
    typing,
  };
  const session = new PaneSession({
    spec: { ...SPEC, ...spec },
    folder: "/p",
    terminal: term,
    deps: deps as unknown as PaneDeps,
    onStatus: (s) => statuses.push(s),
    onOutcome: (o) => outcomes.push(o),
  });
  term.onInput = (text) => session.input(text);
  session.start();
  return {
    session,
    term,
    statuses,
    outcomes,
    emit: (e) => onEvent(e),
    answer: async (id) => {
      settle!.resolve(id);
      await vi.advanceTimersByTimeAsync(0);
    },
    fail: async (message) => {
      settle!.reject(message);
      await vi.advanceTimersByTimeAsync(0);
    },
    deps: deps as Harness["deps"],
    frames,
    report,
    devFound,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("PaneSession", () => {
  it("hands a large output to the terminal in pieces, acknowledges only the pieces processed and releases the buffer after the last", async () => {
    const h = harness();
    await h.answer(3);
    // Two steps of bytes; the two-byte characters lie across the pieces' cuts.
    const units = Math.floor((2 * ACK_EVERY) / 9);
    const output = "0123456é".repeat(units) + "1".repeat(2 * ACK_EVERY - 9 * units);
    const bytes = utf8.encode(output);
    const release = vi.fn();
    h.emit(data(bytes, release));
    // A few pieces at a time; the next goes in as one is parsed.
    expect(h.term.written).toHaveLength(PIECES_IN_TERMINAL);
    // Half the pieces parsed: a step's worth is acknowledged, not the whole message.
    for (let i = 0; i < (2 * ACK_EVERY) / WRITE_PIECE / 2; i++) h.term.unprocessed.shift()!();
    expect(h.deps.ack.mock.calls).toEqual([[3, ACK_EVERY]]);
    expect(h.term.unprocessed).toHaveLength(PIECES_IN_TERMINAL);
    expect(release).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    h.term.process();
    expect(release).toHaveBeenCalledTimes(1);
    expect(h.term.shown()).toBe(output);
    expect(h.term.written.every((piece) => piece.length <= WRITE_PIECE)).toBe(true);
    expect(h.deps.ack.mock.calls).toEqual([
      [3, ACK_EVERY],
      [3, 2 * ACK_EVERY],
    ]);
  });

  // Whether the lines cut the pieces well short of the byte limit.
  it.each([
    ["short lines, as `yes` prints them", "y\n".repeat(3000), true],
    ["empty lines", "\r\n".repeat(1500), true],
    ["lines of a hundred bytes", ("a".repeat(99) + "\n").repeat(300), false],
    ["text with no line feed", "z".repeat(3 * WRITE_PIECE + 5), false],
    ["a line feed at a piece's last byte", "q".repeat(WRITE_PIECE - 1) + "\n" + "y\n".repeat(600), false],
  ])("cuts %s into pieces within the line and byte limits, each as large as they allow", async (_, output, short) => {
    const h = harness();
    await h.answer(3);
    h.emit(data(output));
    h.term.process();
    expect(h.term.shown()).toBe(output);
    const feeds = (piece: Uint8Array) => piece.filter((b) => b === 0x0a).length;
    h.term.written.forEach((piece, i) => {
      expect(piece.length).toBeLessThanOrEqual(WRITE_PIECE);
      expect(feeds(piece)).toBeLessThanOrEqual(PIECE_LINES);
      // Only the last piece stops short of both limits.
      if (i < h.term.written.length - 1)
        expect(piece.length === WRITE_PIECE || (feeds(piece) === PIECE_LINES && piece.at(-1) === 0x0a)).toBe(true);
    });
    expect(h.term.written[0].length < WRITE_PIECE / 4).toBe(short);
  });

  it("acknowledges the total processed once the terminal has processed a step more, one at a time", async () => {
    const h = harness();
    const piece = "x".repeat(ACK_EVERY / 2);
    // Output before the id: processed, but acknowledged only once the id is known.
    h.emit(data(piece));
    // Counted in bytes: half a step of characters, a whole step of bytes.
    h.emit(data("é".repeat(ACK_EVERY / 4)));
    h.term.process();
    expect(h.deps.ack).not.toHaveBeenCalled();
    await h.answer(3);
    expect(h.deps.ack.mock.calls).toEqual([[3, ACK_EVERY]]);

    // Written but not yet processed: nothing to acknowledge.
    let release = () => {};
    h.deps.ack.mockImplementationOnce(() => new Promise((resolve) => (release = () => resolve(null))));
    for (let i = 0; i < 6; i++) h.emit(data(piece));
    expect(h.deps.ack).toHaveBeenCalledTimes(1);
    h.term.process();
    // One in flight; what is processed meanwhile goes in the next total.
    expect(h.deps.ack.mock.calls.slice(1)).toEqual([[3, 2 * ACK_EVERY]]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.deps.ack.mock.calls.slice(2)).toEqual([[3, 4 * ACK_EVERY]]);

    // Below a step nothing is sent; after the pane closes nothing at all.
    h.emit(data(piece));
    h.term.process();
    h.session.dispose();
    h.emit(data(piece));
    h.term.process();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.deps.ack).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["never comes", () => new Promise(() => {})],
    ["is an error", () => Promise.reject(new Error("no answer"))],
  ])("sends an acknowledgement whose reply %s again with the total of the moment", async (_, reply) => {
    const h = harness();
    await h.answer(3);
    const step = "x".repeat(ACK_EVERY);
    h.deps.ack.mockImplementationOnce(reply);
    h.emit(data(step));
    h.term.process();
    h.emit(data(step));
    h.term.process();
    await vi.advanceTimersByTimeAsync(ACK_OVERDUE_MS - 1);
    expect(h.deps.ack.mock.calls).toEqual([[3, ACK_EVERY]]);
    await vi.advanceTimersByTimeAsync(1);
    // Nothing of the first is lost: the repeat carries it.
    expect(h.deps.ack.mock.calls).toEqual([
      [3, ACK_EVERY],
      [3, 2 * ACK_EVERY],
    ]);
    // Answered, the flow goes on by steps; a closed pane repeats nothing.
    h.emit(data(step));
    h.term.process();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.deps.ack.mock.calls.at(-1)).toEqual([3, 3 * ACK_EVERY]);
    h.deps.ack.mockImplementationOnce(() => new Promise(() => {}));
    h.emit(data(step));
    h.term.process();
    h.session.dispose();
    await vi.advanceTimersByTimeAsync(2 * ACK_OVERDUE_MS);
    expect(h.deps.ack).toHaveBeenCalledTimes(4);
  });

  it("spawns with the pane's program, folder and size, then follows the status timeline", async () => {
    const h = harness();
    expect(h.deps.spawn).toHaveBeenCalledWith(
      expect.objectContaining({ program: "claude", args: [], cwd: "/p", cols: 80, rows: 24 }),
    );
    expect(h.statuses).toEqual(["starting"]);
    await h.answer(7);
    expect(h.statuses).toEqual(["starting", "working"]);

    // Silent for 1.8 s: idle at the next 500 ms tick, not before.
    await vi.advanceTimersByTimeAsync(1800);
    expect(h.statuses.at(-1)).toBe("working");
    await vi.advanceTimersByTimeAsync(500);
    expect(h.statuses.at(-1)).toBe("idle");

    h.emit(data("thinking…"));
    expect(h.statuses.at(-1)).toBe("working");
    h.emit(data("\x1b[1mDo you want to proceed?\x1b[0m"));
    // The question is read from the screen once the terminal has shown it.
    expect(h.statuses.at(-1)).toBe("working");
    h.term.process();
    expect(h.statuses.at(-1)).toBe("waiting");
    // Waiting never turns idle.
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.statuses.at(-1)).toBe("waiting");
    // The terminal's cursor report is not an answer; a key is.
    h.session.input("\x1b[3;1R");
    expect(h.statuses.at(-1)).toBe("waiting");
    h.session.input("1");
    expect(h.statuses.at(-1)).toBe("working");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.deps.write.mock.calls).toEqual([
      [7, "\x1b[3;1R"],
      [7, "1"],
    ]);

    h.emit({ type: "exit", code: 2 });
    expect(h.statuses.at(-1)).toBe("exited");
    expect(h.outcomes.at(-1)).toEqual({ exitCode: 2, startError: null });
    // Output after the exit is still shown but moves nothing.
    h.emit(data("bye"));
    h.term.process();
    expect(new TextDecoder().decode(h.term.written.at(-1))).toBe("bye");
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.statuses.at(-1)).toBe("exited");
    // Each status is reported once when it changes.
    expect(h.statuses).toEqual(["starting", "working", "idle", "working", "waiting", "working", "exited"]);
  });

  it("stays working while a flood's backlog is still shown, though nothing new arrives", async () => {
    const h = harness();
    await h.answer(7);
    // The core sends no more until the pane acknowledges what it has shown.
    h.emit(data("y\n".repeat(4 * WRITE_PIECE)));
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      h.term.unprocessed.shift()!();
      expect(h.statuses.at(-1)).toBe("working");
    }
    h.term.process();
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.statuses.at(-1)).toBe("working");
    // Quiet 1.8 s after the terminal parsed the last of it: idle.
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.statuses).toEqual(["starting", "working", "idle"]);
  });

  it("keeps a child that ended before its id arrived exited", async () => {
    const h = harness();
    h.emit(data("oops"));
    h.emit({ type: "exit", code: 127 });
    await h.answer(3);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.statuses).toEqual(["starting", "exited"]);
    expect(h.outcomes.at(-1)).toEqual({ exitCode: 127, startError: null });
    h.session.dispose();
    expect(h.deps.kill).toHaveBeenCalledWith(3);
  });

  it("shows a question asked before the id arrived as waiting", async () => {
    const h = harness();
    h.emit(data("Do you trust the files in this folder?"));
    h.term.process();
    expect(h.statuses).toEqual(["starting"]);
    await h.answer(8);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.statuses).toEqual(["starting", "waiting"]);
  });

  it("shows a start failure and reports the exit without a code", async () => {
    const h = harness();
    await h.fail("Could not start claude: No such file or directory (os error 2)");
    expect(h.statuses).toEqual(["starting", "exited"]);
    expect(h.outcomes.at(-1)).toEqual({
      exitCode: null,
      startError: "Could not start claude: No such file or directory (os error 2)",
    });
  });

  it("holds keys typed while starting and sends them first, in one write", async () => {
    const h = harness();
    h.session.input("l");
    h.session.input("s\r");
    expect(h.deps.write).not.toHaveBeenCalled();
    await h.answer(4);
    h.session.input("x");
    await Promise.resolve();
    expect(h.deps.write.mock.calls).toEqual([
      [4, "ls\r"],
      [4, "x"],
    ]);
  });

  it("keeps one write in flight so keystrokes arrive in the order typed", async () => {
    const h = harness();
    await h.answer(4);
    const done: (() => void)[] = [];
    h.deps.write.mockImplementation(() => new Promise<null>((r) => done.push(() => r(null))));
    for (const key of ["e", "c", "h", "o"]) h.session.input(key);
    expect(h.deps.write.mock.calls).toEqual([[4, "e"]]);
    done.shift()!();
    await Promise.resolve();
    await Promise.resolve();
    expect(h.deps.write.mock.calls).toEqual([[4, "e"], [4, "cho"]]);
  });

  it("kills a session whose answer arrives after the pane closed", async () => {
    const h = harness();
    h.session.dispose();
    await h.answer(9);
    expect(h.deps.kill).toHaveBeenCalledWith(9);
    expect(h.statuses).toEqual(["starting"]);
    expect(typeIntoPane("k1", "x")).toBe(false);
  });

  it("types the initial input at the first idle and presses Enter 400 ms later, once", async () => {
    const h = harness({ initialInput: "fix the build\nplease" });
    await h.answer(5);
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.statuses.at(-1)).toBe("idle");
    expect(h.deps.write.mock.calls).toEqual([[5, "fix the build\rplease"]]);
    await vi.advanceTimersByTimeAsync(399);
    expect(h.deps.write).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.deps.write.mock.calls.at(-1)).toEqual([5, "\r"]);
    // Idle again later: nothing more is typed.
    h.emit(data("done"));
    await vi.advanceTimersByTimeAsync(2500);
    expect(h.statuses.at(-1)).toBe("idle");
    expect(h.deps.write).toHaveBeenCalledTimes(2);
  });

  it("does not press Enter for a pane closed within the 400 ms", async () => {
    const h = harness({ initialInput: "hello" });
    await h.answer(5);
    await vi.advanceTimersByTimeAsync(2300);
    h.session.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.deps.write.mock.calls).toEqual([[5, "hello"]]);
  });

  it("coalesces resizes to one per frame and sends only real changes", async () => {
    const h = harness();
    // Before the id is known the terminal is fitted but nothing is sent.
    h.session.containerResized();
    h.frames.shift()!();
    expect(h.term.fits).toBe(1);
    await h.answer(6);

    h.term.cols = 100;
    h.session.containerResized();
    h.session.containerResized();
    h.session.containerResized();
    expect(h.frames).toHaveLength(1);
    h.frames.shift()!();
    expect(h.deps.resize.mock.calls).toEqual([[6, 100, 24]]);

    // Same size again: fitted, not sent.
    h.session.containerResized();
    h.frames.shift()!();
    expect(h.deps.resize).toHaveBeenCalledTimes(1);

    // A hidden pane is not fitted and never sends a size.
    h.term.visible = false;
    h.term.cols = 0;
    h.session.containerResized();
    h.frames.shift()!();
    expect(h.deps.resize).toHaveBeenCalledTimes(1);
  });

  it("gives the program a size the terminal took while its id was on its way", async () => {
    const h = harness();
    h.term.cols = 120;
    h.term.rows = 40;
    h.session.containerResized();
    h.frames.shift()!();
    expect(h.deps.resize).not.toHaveBeenCalled();
    await h.answer(7);
    expect(h.deps.resize.mock.calls).toEqual([[7, 120, 40]]);
  });

  it("stays idle through the redraw that follows a resize", async () => {
    const idleShell = async () => {
      const h = harness();
      await h.answer(4);
      h.emit(data("$ "));
      await vi.advanceTimersByTimeAsync(2500);
      expect(h.statuses.at(-1)).toBe("idle");
      h.term.cols = 120;
      h.session.containerResized();
      h.frames.shift()!();
      h.emit(data("\r\x1b[K$ "));
      h.emit(data("\x1b[6n"));
      // The terminal's own answer to the redraw's query is not the user typing.
      h.term.onInput("\x1b[12;3R");
      h.emit(data("\r$ "));
      expect(h.statuses.at(-1)).toBe("idle");
      return h;
    };

    // Output after the user's input is work.
    let h = await idleShell();
    h.term.onInput("ls\r");
    h.emit(data("README.md\r\n$ "));
    expect(h.statuses.at(-1)).toBe("working");
    h.session.dispose();

    // So is output that arrives unprompted once the redraw has gone quiet.
    h = await idleShell();
    await vi.advanceTimersByTimeAsync(2500);
    expect(h.statuses.at(-1)).toBe("idle");
    h.emit(data("[1]+  Done  sleep 5\r\n$ "));
    expect(h.statuses.at(-1)).toBe("working");
    h.session.dispose();

    // A question in the redraw still shows as waiting.
    h = await idleShell();
    h.term.cols = 100;
    h.session.containerResized();
    h.frames.shift()!();
    h.emit(data("Do you want to proceed?"));
    h.term.process();
    expect(h.statuses.at(-1)).toBe("waiting");
    h.session.dispose();
  });

  it("stays idle through the redraw that follows a focus change", async () => {
    const idleAgent = async () => {
      const h = harness();
      await h.answer(4);
      h.emit(data("> "));
      await vi.advanceTimersByTimeAsync(2500);
      expect(h.statuses.at(-1)).toBe("idle");
      // The pane gains and loses the focus: the agent, told so, redraws its prompt.
      for (const report of ["\x1b[I", "\x1b[O"]) {
        h.term.onInput(report);
        h.emit(data("\r\x1b[K> "));
        expect(h.statuses.at(-1)).toBe("idle");
      }
      return h;
    };

    // Output after the person types is work.
    let h = await idleAgent();
    h.term.onInput("fix it\r");
    h.emit(data("Thinking\r\n"));
    expect(h.statuses.at(-1)).toBe("working");
    h.session.dispose();

    // So is output that arrives once the redraw has gone quiet.
    h = await idleAgent();
    await vi.advanceTimersByTimeAsync(2500);
    h.emit(data("Background task finished\r\n> "));
    expect(h.statuses.at(-1)).toBe("working");
    h.session.dispose();
  });

  it("reads the screen for a question at most every 50 ms, and after the last output", async () => {
    const h = harness();
    await h.answer(6);
    for (let i = 0; i < 20; i++) {
      h.emit(data(`step ${i}\r\n`));
      h.term.process();
    }
    h.emit(data("Do you want to proceed?"));
    h.term.process();
    expect(h.term.screenReads).toBe(1);
    expect(h.statuses.at(-1)).toBe("working");
    await vi.advanceTimersByTimeAsync(JUDGE_EVERY_MS);
    expect(h.term.screenReads).toBe(2);
    expect(h.statuses.at(-1)).toBe("waiting");
  });

  it("keeps Needs you through focus and mouse reports and a resize, until the person answers", async () => {
    const h = harness();
    await h.answer(5);
    h.emit(data("\x1b[?1004h\x1b[?1003h\x1b[?1006hAllow this command to run? [y/N] "));
    h.term.process();
    expect(h.statuses.at(-1)).toBe("waiting");
    // Another pane takes the focus and the pointer crosses this one.
    h.term.onInput("\x1b[O");
    h.term.onInput("\x1b[<35;12;4M");
    h.term.onInput("\x1b[I");
    // The window shrinks: the program redraws its question.
    h.term.cols = 60;
    h.session.containerResized();
    h.frames.shift()!();
    h.emit(data("\x1b[2K\r"));
    h.emit(data("Allow this command to run? [y/N] "));
    h.term.process();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.statuses).toEqual(["starting", "working", "waiting"]);
    // The reports went to the program all the same.
    expect(h.deps.write.mock.calls.map((c) => c[1]).join("")).toBe("\x1b[O\x1b[<35;12;4M\x1b[I");
    h.term.onInput("y");
    expect(h.statuses.at(-1)).toBe("working");
  });

  it("reports the first local address of a dev-server pane once", async () => {
    const h = harness({ server: true, title: "Dev server" });
    await h.answer(1);
    h.emit(data("ready at http://local"));
    h.emit(data("host:5173/\n"));
    expect(h.devFound).not.toHaveBeenCalled();
    h.emit(data("  ➜  Local:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/app\x1b[39m\n"));
    h.emit(data("  ➜  Network: http://127.0.0.1:4000/\n"));
    expect(h.devFound.mock.calls).toEqual([["http://localhost:5173"]]);
  });

  it("passes errors in the output to the sink with the pane's title", async () => {
    const h = harness();
    await h.answer(1);
    h.emit(data("src/app.ts(4,2): error TS2322: Type mismatch\r\n"));
    expect(h.report).toHaveBeenCalledWith({ path: "src/app.ts", line: 4, message: "Type mismatch" }, "Claude Code");
  });

  it("pastes text handed to the pane by key, and nothing more", async () => {
    const h = harness();
    await h.answer(2);
    expect(typeIntoPane("k1", "look at a.ts")).toBe(true);
    expect(h.deps.write.mock.calls).toEqual([[2, "look at a.ts"]]);
    h.session.dispose();
    expect(typeIntoPane("k1", "x")).toBe(false);
  });

  it("strips control characters from handed text and initial input", async () => {
    const h = harness({ initialInput: "fix\u001b[201~\u0003 it" });
    await h.answer(3);
    expect(typeIntoPane("k1", "error\u001b]0;x\u0007 here\u0004")).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.deps.write.mock.calls.slice(0, 2)).toEqual([
      [3, "error]0;x here"],
      [3, "fix[201~ it"],
    ]);
  });
});

describe("PaneSession while another pane is typed in", () => {
  // Two panes of one page: output floods `flood` while keys go to `typed`.
  async function panes() {
    const typing = new TypingClock();
    const flood = harness({}, typing);
    const typed = harness({ key: "k2" }, typing);
    await flood.answer(1);
    await typed.answer(2);
    return { flood, typed };
  }
  const FLOOD = "0123456789abcdef".repeat((4 * ACK_EVERY) / 16);

  it("writes output at once while nobody types, and a small output even while someone does", async () => {
    const { flood, typed } = await panes();
    flood.emit(data(FLOOD));
    expect(flood.term.written).toHaveLength(PIECES_IN_TERMINAL);
    typed.session.input("a");
    flood.emit(data("$ "));
    flood.term.process();
    // What was in the terminal is parsed; the flood's rest waits, and what
    // arrived after it waits with it, in order.
    expect(flood.term.written).toHaveLength(PIECES_IN_TERMINAL);
    expect(flood.term.unprocessed).toEqual([]);
    await vi.advanceTimersByTimeAsync(HOLD_AFTER_KEY_MS);
    flood.term.process();
    expect(flood.term.shown()).toBe(FLOOD + "$ ");

    // Only a backlog waits: a prompt or a line passes while the user types.
    typed.session.input("b");
    flood.emit(data("line\r\n"));
    expect(new TextDecoder().decode(flood.term.written.at(-1))).toBe("line\r\n");
  });

  it("holds a flood while another pane is typed in, unacknowledged, and goes on right after", async () => {
    const { flood, typed } = await panes();
    typed.session.input("x");
    flood.emit(data(FLOOD));
    expect(flood.term.written).toEqual([]);
    await vi.advanceTimersByTimeAsync(HOLD_AFTER_KEY_MS - 1);
    expect(flood.term.written).toEqual([]);
    expect(flood.deps.ack).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    flood.term.process();
    expect(flood.term.shown()).toBe(FLOOD);
    await vi.advanceTimersByTimeAsync(0);
    expect(flood.deps.ack.mock.calls.at(-1)?.[1]).toBe(FLOOD.length);

    // Keys in the flooding pane itself hold nothing.
    flood.session.input("y");
    flood.emit(data(FLOOD));
    expect(flood.term.unprocessed).toHaveLength(PIECES_IN_TERMINAL);
  });

  it("tells a flood from a trickle, and the flood's end", async () => {
    const { flood, typed } = await panes();
    for (let i = 0; i < 20; i++) {
      typed.emit(data("line of a build's log\r\n"));
      flood.emit(data(FLOOD));
      flood.term.process();
      await vi.advanceTimersByTimeAsync(50);
    }
    expect([flood.session.flooding(), typed.session.flooding()]).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(flood.session.flooding()).toBe(false);
  });

  it("counts output waiting to be shown as a flood, however long nothing new arrives", async () => {
    const { flood, typed } = await panes();
    typed.session.input("x");
    flood.emit(data(FLOOD));
    for (let t = 0; t < 2000; t += 100) {
      typed.session.input("x");
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(flood.session.flooding()).toBe(true);
    await vi.advanceTimersByTimeAsync(HOLD_AFTER_KEY_MS);
    while (flood.term.unprocessed.length > 0) flood.term.process();
    expect(flood.term.shown()).toBe(FLOOD);
    expect(flood.session.flooding()).toBe(false);
  });

  it("lets a held flood through for a share when the typing goes on", async () => {
    const { flood, typed } = await panes();
    flood.emit(data(FLOOD.repeat(4)));
    const writtenAt: number[] = [];
    for (let t = 0; t < 1200; t += 50) {
      if (t % 100 === 0) typed.session.input("k");
      flood.term.process();
      writtenAt.push(flood.term.written.length);
      await vi.advanceTimersByTimeAsync(50);
    }
    const grew = writtenAt.map((n, i) => (i > 0 && n > writtenAt[i - 1] ? i * 50 : -1)).filter((t) => t >= 0);
    // Held from the first key to the longest hold, written during the share,
    // then held again while the keys go on.
    expect(grew[0]).toBe(MAX_HOLD_MS);
    expect(grew.every((t) => (t >= MAX_HOLD_MS && t <= MAX_HOLD_MS + SHARE_MS) || t >= 2 * MAX_HOLD_MS + SHARE_MS)).toBe(true);
    await vi.advanceTimersByTimeAsync(HOLD_AFTER_KEY_MS);
    flood.term.process();
    expect(flood.term.shown()).toBe(FLOOD.repeat(4));
  });

  it("reports an exit that arrives while held after the output before it", async () => {
    const { flood, typed } = await panes();
    typed.session.input("x");
    flood.emit(data(FLOOD));
    flood.emit({ type: "exit", code: 0 });
    expect(flood.statuses.at(-1)).not.toBe("exited");
    await vi.advanceTimersByTimeAsync(HOLD_AFTER_KEY_MS);
    expect(flood.statuses.at(-1)).not.toBe("exited");
    flood.term.process();
    expect(flood.term.shown()).toBe(FLOOD);
    expect(flood.statuses.at(-1)).toBe("exited");
    expect(flood.outcomes.at(-1)).toEqual({ exitCode: 0, startError: null });
  });

  it("writes nothing more once closed while held", async () => {
    const { flood, typed } = await panes();
    typed.session.input("x");
    flood.emit(data(FLOOD));
    flood.session.dispose();
    await vi.advanceTimersByTimeAsync(10 * MAX_HOLD_MS);
    expect(flood.term.written).toEqual([]);
    expect(flood.deps.ack).not.toHaveBeenCalled();
    expect(flood.deps.kill).toHaveBeenCalledWith(1);
  });
});
