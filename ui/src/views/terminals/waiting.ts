// Decides from an agent's recent output whether it is asking the user
// something (a permission prompt, a yes/no question, a menu).
import type { OutputText } from "../../lib/outputText";
import { stripTerminalControls } from "../../lib/terminalText";

const TAIL_MAX = 600;
const TESTED = 300;

export const WAITING_PATTERNS: readonly RegExp[] = [
  /do you want to (proceed|continue|make this edit|create|run|allow)/i,
  /do you trust (the files|the contents|this folder|this directory)/i,
  /yes, i trust this folder/i,
  /enter to confirm/i,
  /esc to cancel/i,
  /\b(allow|approve|permit)\b.*\?/i,
  /❯\s*1\.\s*yes/i,
  /\[(y\/n|Y\/n|y\/N)\]/,
  /\(y\/n\)|\(yes\/no\)/i,
  /press enter to (continue|confirm)/i,
  /waiting for (your )?(input|approval|confirmation)/i,
];

// Replies the terminal sends by itself: cursor position and device
// attribute reports.
// eslint-disable-next-line no-control-regex -- the reply starts with ESC
const TERMINAL_REPLY = /^\x1b\[.*[Rc]$/s;

/** A report the terminal sends by itself rather than a key the user pressed. */
export const isTerminalReply = (text: string): boolean => TERMINAL_REPLY.test(text);

export class WaitingDetector {
  tail = "";
  /** Monotonic milliseconds of the latest output; 0 before any. */
  lastOutput = 0;
  waiting = false;

  /** Takes one output message; answers whether the agent now waits for the user. */
  output(text: string, now: number): boolean {
    this.lastOutput = now;
    this.tail = (this.tail + stripTerminalControls(text)).slice(-TAIL_MAX);
    const recent = this.tail.slice(-TESTED);
    this.waiting = WAITING_PATTERNS.some((p) => p.test(recent));
    return this.waiting;
  }

  /**
   * output() for one message, decoding only its end: no more than the kept
   * tail can ever be tested.
   */
  outputText(output: OutputText, now: number): boolean {
    return this.output(output.tail(TAIL_MAX), now);
  }

  /** The user typed: whatever was asked has been answered. */
  input(text: string): void {
    if (isTerminalReply(text)) return;
    this.waiting = false;
    this.tail = "";
  }
}
