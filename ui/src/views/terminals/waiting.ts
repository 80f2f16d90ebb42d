// Decides from what a pane's screen shows whether its program is asking the
// person something (a permission prompt, a yes/no question, a menu), and
// which input answers it.
//
// The question is read from the screen rather than from the output stream:
// full-screen and redrawing programs place words with cursor moves, pad boxes
// with spaces and repaint only the cells that change, so the stream's last
// characters say little about what the person sees.

// Words may stand on separate rows where a program wraps its own text to a
// narrow pane, so they are separated by any white space, line breaks included.
export const WAITING_PATTERNS: readonly RegExp[] = [
  /do\s+you\s+want\s+to\s+(proceed|continue|make\s+this\s+edit|create|run|allow|keep)/i,
  /do\s+you\s+trust\s+(the\s+files|the\s+contents|this\s+folder|this\s+directory)/i,
  // Codex asks it without "do you", in the first words of its dialog, which
  // a small pane keeps when the options below it are cut off.
  /\btrust\s+this\s+(folder|directory)\?/i,
  /yes,\s+i\s+trust\s+this\s+folder/i,
  /enter\s+to\s+confirm/i,
  // But not Gemini CLI's line while it works, "Thinking... (esc to cancel,
  // 7s)", which counts the time and asks nothing.
  /esc\s+to\s+cancel(?!,\s*\d)/i,
  /\b(allow|approve|permit)\b.*\?/i,
  // Gemini CLI asks before it writes a file with "Apply this change?"; its
  // last option stays near the cursor where a long change pushes the
  // question out of the pane.
  /apply\s+this\s+change\?/i,
  // Gemini CLI's question after it stopped a loop, by its first option.
  /\d\.\s+keep\s+loop\s+detection\s+enabled\b/i,
  /\d\.\s+no,\s+suggest\s+changes\b/i,
  /❯\s*1\.\s*yes/i,
  /\[(y\/n|Y\/n|y\/N)\]/,
  /\(y\/n\)|\(yes\/no\)/i,
  // Sign-in and set-up screens ask with "Press enter to save" and "(Use
  // Enter to select)" as well.
  /(press|use)\s+enter\s+to\s+(continue|confirm|save|select)/i,
  /waiting\s+for\s+(your\s+)?(input|approval|confirmation)/i,
  // A trust dialog's last option, still on screen where a small pane has
  // lost the question above it.
  /\d\.\s+don't\s+trust\b/i,
  // Gemini CLI's menu when a model's quota or capacity is spent: its last
  // option "Stop" (or "Stop - Abort request" where AI credits are offered)
  // after "Keep trying", "Switch to {model}" or "Upgrade for higher limits",
  // each chosen by number or by the dot before it.
  /\d\.\s+(keep\s+trying|switch\s+to|upgrade\s+for\s+higher\s+limits)\b[\s\S]{0,200}?\n(●\s*)?\d\.\s+stop(\s+-\s+abort\s+request)?$/im,
  /how\s+would\s+you\s+like\s+to\s+proceed\?/i,
];

// Reports the terminal sends by itself, never typed by the person: cursor
// position, device attributes and status, mode and window reports (CSI ending
// in R, c, n, y, t, u or x), focus in and out (CSI I and O), mouse reports in
// the SGR and urxvt forms (CSI < ... M or m, CSI digits M) and the X10 form
// (CSI M and three bytes), and colour, palette and capability replies (OSC
// and DCS strings).
/* eslint-disable no-control-regex -- the reports start with ESC */
const TERMINAL_REPORTS = [
  /^\x1b\[[?>=]?[\d;]*\$?[RcnytuxIO]$/,
  /^\x1b\[<[\d;]*[Mm]$/,
  /^\x1b\[[\d;]+M$/,
  /^\x1b\[M[\s\S]{3}$/,
  /^\x1b[\]P][\s\S]*(\x07|\x1b\\)$/,
];
/* eslint-enable no-control-regex */

/** Input the terminal sent by itself rather than a key or paste of the person. */
export const isTerminalReport = (text: string): boolean => TERMINAL_REPORTS.some((r) => r.test(text));

/** One row of a terminal buffer (as xterm.js gives it). */
export interface ScreenRow {
  readonly isWrapped: boolean;
  translateToString(trimRight?: boolean): string;
}

/** A line that keeps its place as the buffer scrolls, trims and reflows. */
export interface ScreenMark {
  readonly line: number;
  readonly isDisposed: boolean;
  dispose(): void;
}

/** What the detector reads of a terminal: its active buffer (as xterm.js gives it). */
export interface Screen {
  readonly rows: number;
  readonly buffer: {
    readonly type: "normal" | "alternate";
    /** The first line of the live screen. */
    readonly baseY: number;
    /** The cursor's row on the live screen. */
    readonly cursorY: number;
    readonly length: number;
    getLine(y: number): ScreenRow | undefined;
  };
  /** A mark on buffer line `y` of the active buffer. */
  mark(y: number): ScreenMark | undefined;
}

/**
 * Rows above the cursor that still belong to the question in the normal
 * buffer: an inline program draws its dialog (question, explanation, options)
 * above the cursor it leaves at the dialog's end or on its selected option.
 * Older rows are earlier output.
 */
export const ROWS_ABOVE_CURSOR = 20;

type Line = { at: number; text: string };

/** The text of the logical line (wrapped rows joined) that starts at `y`, and where the next begins. */
function lineAt(buffer: Screen["buffer"], y: number): { text: string; next: number } {
  let text = "";
  let next = y;
  do {
    text += buffer.getLine(next)?.translateToString(true) ?? "";
    next++;
  } while (next < buffer.length && buffer.getLine(next)?.isWrapped);
  return { text: text.trimEnd(), next };
}

/**
 * Where the logical line holding buffer line `y` starts, looking back at most
 * `limit` rows: a question fits on a screen, and a line of a flood without
 * breaks can fill the whole scrollback.
 */
function lineStart(buffer: Screen["buffer"], y: number, limit: number): number {
  const floor = Math.max(0, y - limit);
  while (y > floor && buffer.getLine(y)?.isWrapped) y--;
  return y;
}

/** The `count` logical lines that end with the one starting at buffer line `y`, as far as the buffer holds them. */
function linesUpTo(buffer: Screen["buffer"], y: number, count: number, limit: number): Line[] {
  const starts = [y];
  for (let s = y; starts.length < count && s > 0; ) {
    s = lineStart(buffer, s - 1, limit);
    starts.unshift(s);
  }
  return starts.map((at) => ({ at, text: lineAt(buffer, at).text }));
}

/**
 * The lines the question is read from: the whole screen of a full-screen
 * program (the alternate buffer), else the rows from a little above the
 * cursor to the bottom of the screen.
 */
export function questionLines(screen: Screen): Line[] {
  const b = screen.buffer;
  const end = Math.min(b.length, b.baseY + screen.rows);
  let y = b.type === "alternate" ? b.baseY : b.baseY + Math.max(0, b.cursorY - ROWS_ABOVE_CURSOR);
  y = lineStart(b, y, screen.rows);
  const lines: Line[] = [];
  while (y < end) {
    const { text, next } = lineAt(b, y);
    lines.push({ at: y, text });
    y = next;
  }
  return lines;
}

// The lines the person saw, where they stand now (`at`), with what they read
// then (`was`) and now: counted back in logical lines from the mark on the
// last of them, which a reflow keeps on its line and which is the last to
// leave the scrollback.
function seenLines(screen: Screen, answered: Answered): (Line & { was: string })[] {
  if (answered.mark.isDisposed) return [];
  const now = linesUpTo(screen.buffer, answered.mark.line, answered.lines.length, screen.rows);
  const skipped = answered.lines.length - now.length;
  return now.map((l, i) => ({ ...l, was: answered.lines[skipped + i] }));
}

// A box's side borders around a line are not part of its words.
const BOX_SIDES = /^[\s\u2500-\u257f]+|[\s\u2500-\u257f]+$/g;

const asksQuestion = (lines: string[]) => {
  const text = lines.map((l) => l.replace(BOX_SIDES, "")).join("\n");
  return WAITING_PATTERNS.some((p) => p.test(text));
};

/** What the screen showed when the person last typed. */
type Answered = { type: Screen["buffer"]["type"]; mark: ScreenMark; lines: string[] };

export class WaitingDetector {
  /** Monotonic milliseconds of the latest output; 0 before any. */
  lastOutput = 0;
  waiting = false;
  private answered: Answered | null = null;

  /** Output arrived (it is judged once the terminal has shown it). */
  output(now: number): void {
    this.lastOutput = now;
  }

  /**
   * Reads the screen once the terminal has shown the output: the program
   * waits when the screen shows a question the person has not answered.
   * A question answered stays answered while its lines stand as they were
   * (or only grew, as by the echo of the answer); once the program redraws
   * what the person answered, or switches screens, it asks anew.
   */
  judge(screen: Screen): boolean {
    const lines = questionLines(screen);
    let shown = lines.map((l) => l.text);
    const answered = this.answered;
    if (answered !== null) {
      const seen = seenLines(screen, answered);
      // Redrawn: a line the person saw reads differently now, other than by
      // growing, or the program switched screens. Lines trimmed off the
      // buffer are gone, not redrawn.
      const redrawn =
        answered.type !== screen.buffer.type || seen.some((l) => l.was !== "" && !l.text.startsWith(l.was));
      if (redrawn) this.forget();
      else {
        // Lines the person saw are left out; new ones and ones that were empty count.
        const asked = new Set(seen.filter((l) => l.was !== "").map((l) => l.at));
        shown = lines.map((l) => (asked.has(l.at) ? "" : l.text));
      }
    }
    this.waiting = asksQuestion(shown);
    return this.waiting;
  }

  /**
   * Keys and pastes from the person answer whatever was asked; what the
   * terminal reports by itself (see isTerminalReport) answers nothing.
   */
  input(text: string, screen: Screen): void {
    if (isTerminalReport(text)) return;
    this.waiting = false;
    this.forget();
    const lines = questionLines(screen);
    if (lines.length === 0) return;
    const mark = screen.mark(lines[lines.length - 1].at);
    if (mark === undefined) return;
    this.answered = { type: screen.buffer.type, mark, lines: lines.map((l) => l.text) };
  }

  dispose(): void {
    this.forget();
  }

  private forget(): void {
    this.answered?.mark.dispose();
    this.answered = null;
  }

}

/** What a terminal (xterm.js, in the page or headless) offers for a Screen. */
export interface ScreenTerminal {
  readonly rows: number;
  readonly buffer: { readonly active: Screen["buffer"] };
  registerMarker(cursorYOffset?: number): ScreenMark | undefined;
}

/** A terminal's live screen, for the detector. */
export function screenOf(term: ScreenTerminal): Screen {
  return {
    get rows() {
      return term.rows;
    },
    get buffer() {
      return term.buffer.active;
    },
    mark: (y) => {
      const b = term.buffer.active;
      return term.registerMarker(y - (b.baseY + b.cursorY));
    },
  };
}
