// Finds error reports in terminal output that name a project file and a
// line: compiler and type-checker errors, Python tracebacks, and script
// exceptions followed by a stack trace.
import type { OutputText } from "../lib/outputText";
import { stripTerminalControls } from "../lib/terminalText";

export type FoundError = { path: string; line: number; message: string };
export type Resolve = (text: string) => string | null;

const PARTIAL_MAX = 2000;
const MESSAGE_MAX = 240;

// A compiler puts its "error" one space at most after the place; a search
// that prints the column (git grep --column, rg --vimgrep) puts the found
// line there, and an indented "error" in it is source text.
const COMPILER =
  /^((?:[A-Za-z]:)?[^\s():'"]+\.(?:[cm]?[jt]sx?|py))[(:](\d+)[,:]\d+\)?:? ?(?:-\s*)?error\b[:\s]*(?:TS\d+:\s*)?(.*)$/i;
const PYTHON_FRAME = /File "([^"]+\.py)", line (\d+)/;
// Python names an exception of any module but builtins with its module
// ("json.decoder.JSONDecodeError"); such a name ends a traceback only.
const EXCEPTION = /^\s*(?:Uncaught\s+|Error:\s+)?((?:[A-Za-z_]\w*\.)*)((?:[A-Z]\w*)?(?:Error|Exception))\b:?\s*(.*)$/;
const AT_FRAME = /^\s*at\s/;
// The "|" margin before the lines of a Python exception group's traceback.
const GROUP_MARGIN = /^\s*(?:\|\s*)+/;
// A file URL's "file://" is dropped and the absolute path after it kept.
const STACK_FRAME =
  /(?:\(|\s|^)(file:\/\/)?((?:[A-Za-z]:)?[^\s():'"]*?\.(?:[cm]?[jt]sx?|vue|svelte)):(\d+)(?::\d+)?\)?/;

// The path a file URL's path encodes ("my%20proj" is "my proj"); a broken
// encoding is left as printed.
function urlPath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

// Every line that can start a report holds one of these: a compiler's
// "error", an exception's name, or a Python frame's "File".
const MAY_REPORT = /error|exception|File "/i;
// The longest of those words, less one: how much of the unfinished line a
// word that goes on into the next message can have begun in.
const WORD_BEGUN = 8;
const ESC = 0x1b;
// A control sequence that the output cut off at its end: ESC alone, a CSI
// without its final character, or an OSC without its BEL or ESC "\".
// eslint-disable-next-line no-control-regex -- matching escape characters is the point
const UNFINISHED_CONTROL = /\x1b(?:\[[0-?]*[ -/]*|\][^\x07\x1b]*\x1b?)?$/;

// Whether the ASCII bytes of `word` (lower case, or any other byte as it is)
// stand at `at`, letters in either case, as MAY_REPORT compares them.
function wordAt(bytes: Uint8Array, at: number, word: readonly number[]): boolean {
  if (at + word.length > bytes.length) return false;
  for (let k = 1; k < word.length; k++) {
    const b = bytes[at + k];
    const w = word[k];
    if (w >= 0x61 && w <= 0x7a ? (b | 0x20) !== w : b !== w) return false;
  }
  return true;
}

const codes = (word: string) => [...word].map((c) => c.charCodeAt(0));
const ERROR_WORD = codes("error");
const EXCEPTION_WORD = codes("exception");
const FILE_QUOTE = codes('file "');

/** Whether the bytes hold one of the words of MAY_REPORT, without decoding them. */
export function holdsReportWord(bytes: Uint8Array): boolean {
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i] | 0x20;
    if (b === 0x65) {
      if (wordAt(bytes, i, ERROR_WORD) || wordAt(bytes, i, EXCEPTION_WORD)) return true;
    } else if (b === 0x66 && wordAt(bytes, i, FILE_QUOTE)) return true;
  }
  return false;
}

type Pending = { message: string; remaining: number; python: boolean };

export class RuntimeErrorDetector {
  private partial = "";
  // The start of a control sequence that the next output finishes: removed
  // whole then, rather than left in the line as text.
  private control = "";
  private pending: Pending | null = null;

  constructor(
    private readonly resolve: Resolve,
    private readonly onFound: (found: FoundError) => void,
  ) {}

  feed(text: string): void {
    let raw = this.control + text;
    const cut = raw.includes("\x1b") ? UNFINISHED_CONTROL.exec(raw) : null;
    this.control = cut !== null && cut[0].length <= PARTIAL_MAX ? cut[0] : "";
    if (cut !== null) raw = raw.slice(0, cut.index);
    const clean = this.partial + stripTerminalControls(raw);
    // Output with no report under way and none of the words a report needs
    // is only looked at for its unfinished last line: a flood of ordinary
    // output costs one scan, not a look at every line.
    if (this.pending === null && !MAY_REPORT.test(clean)) {
      const last = clean.slice(Math.max(clean.lastIndexOf("\n"), clean.lastIndexOf("\r")) + 1);
      this.partial = last.length > PARTIAL_MAX ? "" : last;
      return;
    }
    const pieces = clean.split(/\r\n|\n|\r/);
    const last = pieces.pop() ?? "";
    this.partial = last.length > PARTIAL_MAX ? "" : last;
    for (const piece of pieces) this.examine(piece.trimEnd());
  }

  /**
   * feed() for one message of output, decoding only what it needs: without
   * a report under way, a message in which no line can start one (none of
   * the words, also not begun in the unfinished line, and no control
   * sequence whose removal could join one) only changes the unfinished line.
   */
  feedOutput(output: OutputText): void {
    const bytes = output.raw;
    if (
      this.pending !== null ||
      this.control !== "" ||
      MAY_REPORT.test(this.partial) ||
      bytes.indexOf(ESC) >= 0 ||
      holdsReportWord(bytes) ||
      MAY_REPORT.test(this.partial.slice(-WORD_BEGUN) + String.fromCharCode(...bytes.subarray(0, WORD_BEGUN)))
    ) {
      this.feed(output.all());
      return;
    }
    // A character takes at most three bytes per UTF-16 unit (an unfinished
    // one at the end, up to three, none): a line of more bytes than three
    // times the limit is too long without being decoded.
    const start = output.lastLineStart();
    const from = Math.max(start, 0);
    const lineUnits = (bytes.length - from - 3) / 3;
    const before = start < 0 ? this.partial.length : 0;
    if (before + lineUnits > PARTIAL_MAX) {
      this.partial = "";
      return;
    }
    const last = start < 0 ? this.partial + output.all() : output.from(start);
    this.partial = last.length > PARTIAL_MAX ? "" : last;
  }

  private examine(line: string): void {
    if (line === "") return;

    const compiler = COMPILER.exec(line);
    if (compiler) {
      this.report(compiler[1], Number(compiler[2]), compiler[3]);
      return;
    }

    const frame = PYTHON_FRAME.exec(line);
    if (frame) {
      // The innermost frame inside the project wins.
      if (this.resolve(frame[1]) !== null)
        this.pending = { message: `${frame[1]}:${frame[2]}`, remaining: 40, python: true };
      return;
    }

    const exception = EXCEPTION.exec(this.pending?.python ? line.replace(GROUP_MARGIN, "") : line);
    if (exception && !AT_FRAME.test(line) && (exception[1] === "" || this.pending?.python)) {
      const name = exception[1] + exception[2];
      const message = exception[3] ? `${name}: ${exception[3]}` : name;
      if (this.pending?.python) {
        const at = this.pending.message.lastIndexOf(":");
        const path = this.pending.message.slice(0, at);
        const lineNo = Number(this.pending.message.slice(at + 1));
        this.pending = null;
        this.report(path, lineNo, message);
      } else {
        this.pending = { message, remaining: 30, python: false };
      }
      return;
    }

    // Below its header, a Python traceback indents all but its exception
    // line: a line that is neither, at the margin ("KeyboardInterrupt", the
    // next program's output), ends it without an error to tie.
    if (this.pending?.python && !/^\s/.test(line)) {
      this.pending = null;
      return;
    }

    if (this.pending && !this.pending.python) {
      const stack = STACK_FRAME.exec(line);
      if (
        stack &&
        !stack[2].includes("node_modules") &&
        !stack[2].startsWith("node:") &&
        this.report(stack[1] ? urlPath(stack[2]) : stack[2], Number(stack[3]), this.pending.message)
      ) {
        this.pending = null;
        return;
      }
    }

    if (this.pending && --this.pending.remaining <= 0) this.pending = null;
  }

  private report(path: string, line: number, message: string): boolean {
    const id = this.resolve(path);
    if (id === null) return false;
    const text = message.trim().slice(0, MESSAGE_MAX);
    this.onFound({ path: id, line, message: text === "" ? "Error" : text });
    return true;
  }
}
