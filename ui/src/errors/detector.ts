// Finds error reports in terminal output that name a project file and a
// line: compiler and type-checker errors, Python tracebacks, and script
// exceptions followed by a stack trace.
import { stripTerminalControls } from "../lib/terminalText";

export type FoundError = { path: string; line: number; message: string };
export type Resolve = (text: string) => string | null;

const PARTIAL_MAX = 2000;
const MESSAGE_MAX = 240;

const COMPILER =
  /^((?:[A-Za-z]:)?[^\s():'"]+\.(?:[cm]?[jt]sx?|py))[(:](\d+)[,:]\d+\)?:?\s*(?:-\s*)?error\b[:\s]*(?:TS\d+:\s*)?(.*)$/i;
const PYTHON_FRAME = /File "([^"]+\.py)", line (\d+)/;
const EXCEPTION = /^\s*(?:Uncaught\s+|Error:\s+)?((?:[A-Z]\w*)?(?:Error|Exception))\b:?\s*(.*)$/;
const AT_FRAME = /^\s*at\s/;
// A file URL's "file://" is dropped and the absolute path after it kept.
const STACK_FRAME =
  /(?:\(|\s|^)(?:file:\/\/)?((?:[A-Za-z]:)?[^\s():'"]*?\.(?:[cm]?[jt]sx?|vue|svelte)):(\d+)(?::\d+)?\)?/;

// Every line that can start a report holds one of these: a compiler's
// "error", an exception's name, or a Python frame's "File".
const MAY_REPORT = /error|exception|File "/i;

type Pending = { message: string; remaining: number; python: boolean };

export class RuntimeErrorDetector {
  private partial = "";
  private pending: Pending | null = null;

  constructor(
    private readonly resolve: Resolve,
    private readonly onFound: (found: FoundError) => void,
  ) {}

  feed(text: string): void {
    const clean = this.partial + stripTerminalControls(text);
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

    const exception = EXCEPTION.exec(line);
    if (exception && !AT_FRAME.test(line)) {
      const message = exception[2] ? `${exception[1]}: ${exception[2]}` : exception[1];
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

    if (this.pending && !this.pending.python) {
      const stack = STACK_FRAME.exec(line);
      if (
        stack &&
        !stack[1].includes("node_modules") &&
        !stack[1].startsWith("node:") &&
        this.report(stack[1], Number(stack[2]), this.pending.message)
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
