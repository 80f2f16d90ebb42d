// One terminal instance of a pane bound to one core session: starting it,
// output and input, the status timeline, the first message typed into an
// agent, resizes, and the tear-down. The terminal itself is behind a small
// interface so that this logic runs without a browser.
import { agentSafeText } from "../../lib/agentText";
import type { PtyEvent } from "../../host/commands";
import { RuntimeErrorDetector } from "../../errors/detector";
import type { ErrorSink } from "../../errors/errorSink";
import { OutputText } from "../../lib/outputText";
import { findDevServerAddress } from "./devServer";
import { FloodGauge } from "./drawPace";
import { registerPaneInput } from "./paneInput";
import type { PaneSpec, PaneStatus } from "./paneSpecs";
import { BacklogHold, type TypingClock } from "./typingPriority";
import { isTerminalReport, WaitingDetector, type Screen } from "./waiting";

// What the terminal sends when the pane gains (CSI I) or loses (CSI O) the focus.
// eslint-disable-next-line no-control-regex -- the reports start with ESC
const FOCUS_REPORT = /^\x1b\[[IO]$/;

export const IDLE_AFTER_MS = 1800;
export const IDLE_TICK_MS = 500;
export const INITIAL_ENTER_MS = 400;
/** The screen is read for a question at most this often (see PaneSession.shown). */
export const JUDGE_EVERY_MS = 50;
/**
 * Processed output is acknowledged to the core each time this many bytes more
 * are processed.
 * The core stops reading the terminal while about four megabytes are
 * unacknowledged and goes on below half of that, so the step must stay well
 * under the half. Each acknowledgement is a record on the channel stream (a
 * call through the host where the stream cannot take it), and smaller steps
 * cost both processes more per megabyte.
 */
export const ACK_EVERY = 256 * 1024;
/** An acknowledgement whose reply has not come after this long is sent again. */
export const ACK_OVERDUE_MS = 5000;
/**
 * Output reaches the terminal in pieces of at most this many bytes. The
 * terminal parses a piece it has begun in one go and looks at the clock only
 * between pieces, so a flood's large messages would each hold the page for
 * tens of milliseconds, and a keystroke, another pane's echo and the next
 * frame would wait behind them. A character cut between two pieces is kept
 * whole by the terminal's own decoder.
 */
export const WRITE_PIECE = 8192;
/**
 * A piece also ends after this many line feeds. The terminal's cost goes by
 * lines more than by bytes (each line it scrolls in costs about as much as a
 * hundred bytes of text), and it hands the page's main thread back only
 * between pieces: 8K of `yes` is 4,096 lines, 15-55 ms under load, which a
 * key typed in another pane waited out before its echo could even be read.
 */
export const PIECE_LINES = 512;
/**
 * Pieces in the terminal and not yet parsed. The next piece goes in from the
 * callback of one parsed, so the terminal's parse runs on without a pause,
 * and a pane told to wait (see typingPriority) stops within a piece.
 */
export const PIECES_IN_TERMINAL = 2;

/** What the pane needs of the terminal. */
export interface PaneTerminal {
  readonly cols: number;
  readonly rows: number;
  /** `processed` runs once the terminal has parsed the bytes (UTF-8); they must stay as they are until then. */
  write(bytes: Uint8Array, processed: () => void): void;
  /** The terminal's paste: the result arrives as input (see PaneSession.input). */
  paste(text: string): void;
  focus(): void;
  /** Fits the terminal to its container; false when the container is detached or has no width. */
  fit(): boolean;
  /** What the terminal shows, as far as it has parsed. */
  readonly screen: Screen;
}

export type PaneDeps = {
  spawn: (o: {
    program: string;
    args: string[];
    cwd: string | null;
    cols: number;
    rows: number;
    onEvent: (event: PtyEvent) => void;
  }) => Promise<number>;
  write: (id: number, data: string) => Promise<unknown>;
  /** The session's output processed since it started, in bytes. */
  ack: (id: number, total: number) => Promise<unknown>;
  resize: (id: number, cols: number, rows: number) => Promise<unknown>;
  kill: (id: number) => Promise<unknown>;
  /** Monotonic milliseconds. */
  now: () => number;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  errors: ErrorSink;
  devServerFound: (address: string) => void;
  /** Keys typed in any pane of the page. */
  typing: TypingClock;
};

export type PaneOutcome = { exitCode: number | null; startError: string | null };

export type PaneSessionOptions = {
  spec: PaneSpec;
  folder: string | null;
  terminal: PaneTerminal;
  deps: PaneDeps;
  onStatus: (status: PaneStatus) => void;
  onOutcome: (outcome: PaneOutcome) => void;
};

const ignore = () => {};

/** Where the piece of `bytes` that starts at `at` ends (see WRITE_PIECE and PIECE_LINES). */
export function pieceEnd(bytes: Uint8Array, at: number): number {
  // Searched within the byte limit only: a long run without a line feed
  // is not scanned again for every piece.
  const span = bytes.subarray(at, Math.min(bytes.length, at + WRITE_PIECE));
  let next = 0;
  for (let lines = 0; lines < PIECE_LINES; lines++) {
    const feed = span.indexOf(0x0a, next);
    if (feed < 0) return at + span.length;
    next = feed + 1;
  }
  return at + next;
}

type PtyExit = Extract<PtyEvent, { type: "exit" }>;

export class PaneSession {
  private id: number | null = null;
  private pending = "";
  private disposed = false;
  private live = false;
  private exited = false;
  private reported: PaneStatus = "starting";
  private devAddress: string | null = null;
  private initialDone: boolean;
  private readonly waiting = new WaitingDetector();
  private readonly output = new OutputText();
  private readonly errors: RuntimeErrorDetector;
  private lastSize: { cols: number; rows: number };
  private frame: number | null = null;
  private idleTimer: ReturnType<typeof setInterval> | null = null;
  // Since a resize was sent: the program's redraw follows, which is not work.
  // It ends when the user types or once the pane has been quiet again.
  private redrawSince: number | null = null;
  private enterTimer: ReturnType<typeof setTimeout> | null = null;
  private unregister: () => void = ignore;
  private outcome: PaneOutcome = { exitCode: null, startError: null };
  // Output on its way to the terminal: pieces not handed over yet (and their
  // length in bytes; a message's last piece gives its buffer back once
  // parsed), pieces handed over and not parsed yet, and the session's end,
  // which follows its last output.
  private backlog: { bytes: Uint8Array; release: (() => void) | null }[] = [];
  private backlogBytes = 0;
  private inTerminal = 0;
  // When the terminal last finished a piece: a flood's backlog is still
  // being shown while the core, waiting for its acknowledgement, sends
  // nothing new.
  private lastParsed = 0;
  private ended: PtyExit | null = null;
  private readonly hold: BacklogHold;
  // This pane to the page's typing clock, which keeps no closed session alive.
  private readonly typingToken = {};
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly gauge = new FloodGauge();
  private judgedAt = -Infinity;
  private judgeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly o: PaneSessionOptions) {
    this.initialDone = !o.spec.initialInput;
    const sink = o.deps.errors;
    this.errors = new RuntimeErrorDetector(
      (text) => sink.resolve(text),
      (found) => sink.report(found, o.spec.title),
    );
    this.lastSize = { cols: o.terminal.cols, rows: o.terminal.rows };
    this.hold = new BacklogHold(o.deps.typing, this.typingToken);
  }

  start(): void {
    const { deps, spec, terminal } = this.o;
    this.o.onStatus("starting");
    this.idleTimer = setInterval(() => {
      const now = deps.now();
      if (this.redrawSince !== null && now - Math.max(this.redrawSince, this.waiting.lastOutput) > IDLE_AFTER_MS)
        this.redrawSince = null;
      if (this.live && !this.waiting.waiting && this.quietFor(now) > IDLE_AFTER_MS) this.setStatus("idle");
    }, IDLE_TICK_MS);

    this.lastSize = { cols: terminal.cols, rows: terminal.rows };
    deps
      .spawn({
        program: spec.program,
        args: spec.args,
        cwd: this.o.folder,
        cols: terminal.cols,
        rows: terminal.rows,
        onEvent: (event) => this.event(event),
      })
      .then(
        (id) => {
          if (this.disposed) {
            deps.kill(id).catch(ignore);
            return;
          }
          this.id = id;
          this.send(this.pending);
          this.pending = "";
          this.acknowledge(0);
          // A child that ended before its id arrived stays ended: the pane
          // keeps its exit code and its Restart button.
          if (this.exited) return;
          // A fit while the id was on its way sized only the terminal.
          this.followSize(id);
          this.live = true;
          this.waiting.lastOutput = deps.now();
          // A question printed before the id arrived is still open.
          this.setStatus(this.waiting.waiting ? "waiting" : "working");
        },
        (error: unknown) => {
          if (this.disposed) return;
          this.outcome = { ...this.outcome, startError: String(error) };
          this.o.onOutcome(this.outcome);
          this.setStatus("exited");
        },
      );

    // Text from other views (briefs, picked elements, errors) is typed, never pressed.
    this.unregister = registerPaneInput(spec.key, (text) => {
      terminal.paste(agentSafeText(text));
      terminal.focus();
    });
  }

  // How long the pane has shown no new output: none arrived, none waits to
  // be handed to the terminal, and the terminal finished its last piece.
  private quietFor(now: number): number {
    if (this.backlog.length > 0) return 0;
    return now - Math.max(this.waiting.lastOutput, this.lastParsed);
  }

  private event(event: PtyEvent): void {
    if (this.disposed) {
      if (event.type === "data") event.release();
      return;
    }
    const { deps, spec } = this.o;
    if (event.type === "data") {
      const { bytes, release } = event;
      this.gauge.add(bytes.length, deps.now());
      // The scanners look first: the buffer goes back to its pool once the
      // terminal has parsed the last piece.
      this.output.message(bytes);
      this.errors.feedOutput(this.output);
      if (spec.server && this.devAddress === null) {
        const address = findDevServerAddress(this.output.all());
        if (address !== null) {
          this.devAddress = address;
          deps.devServerFound(address);
        }
      }
      if (bytes.length === 0) release();
      for (let at = 0; at < bytes.length; ) {
        const end = pieceEnd(bytes, at);
        this.backlog.push({ bytes: bytes.subarray(at, end), release: end === bytes.length ? release : null });
        at = end;
      }
      this.backlogBytes += bytes.length;
      this.waiting.output(deps.now());
      // An idle program redrawing itself after a resize has not started work;
      // a question stays until the screen is read again (see shown).
      const redraw = this.redrawSince !== null && this.reported === "idle";
      if (this.live && !redraw && this.reported !== "waiting") this.setStatus("working");
      this.feed();
    } else {
      this.ended = event;
      this.feed();
    }
  }

  // More than a piece waiting to be handed to the terminal is a flood.
  private backlogFlooded(): boolean {
    return this.backlogBytes > WRITE_PIECE;
  }

  // Hands the backlog to the terminal a few pieces at a time. A flooded
  // backlog waits while another pane is typed in.
  private feed(): void {
    if (this.disposed || this.holdTimer !== null) return;
    while (this.backlog.length > 0 && this.inTerminal < PIECES_IN_TERMINAL) {
      if (this.backlogFlooded()) {
        const now = this.o.deps.now();
        const until = this.hold.until(now);
        if (until !== null) {
          this.holdTimer = setTimeout(() => {
            this.holdTimer = null;
            this.feed();
          }, until - now);
          return;
        }
      }
      const piece = this.backlog.shift() as { bytes: Uint8Array; release: (() => void) | null };
      this.backlogBytes -= piece.bytes.length;
      this.inTerminal++;
      this.o.terminal.write(piece.bytes, () => {
        this.inTerminal--;
        this.lastParsed = this.o.deps.now();
        piece.release?.();
        this.acknowledge(piece.bytes.length);
        if (this.backlog.length === 0 && this.inTerminal === 0) this.shown();
        this.feed();
      });
    }
    if (this.backlog.length === 0 && this.ended !== null) {
      const event = this.ended;
      this.ended = null;
      this.end(event);
    }
  }

  // All output so far is on the screen: whether it asks the person something.
  // Read at most every JUDGE_EVERY_MS (the last output always gets its read),
  // so a stream of small messages does not read the screen for each.
  private shown(): void {
    if (this.disposed || this.judgeTimer !== null) return;
    const wait = this.judgedAt + JUDGE_EVERY_MS - this.o.deps.now();
    if (wait > 0) {
      this.judgeTimer = setTimeout(() => {
        this.judgeTimer = null;
        this.shown();
      }, wait);
      return;
    }
    this.judgedAt = this.o.deps.now();
    const waiting = this.waiting.judge(this.o.terminal.screen);
    if (!this.live) return;
    if (waiting) this.setStatus("waiting");
    else if (this.reported === "waiting") this.setStatus("working");
  }

  private end(event: PtyExit): void {
    this.live = false;
    this.exited = true;
    this.outcome = { ...this.outcome, exitCode: typeof event.code === "number" ? event.code : null };
    this.o.onOutcome(this.outcome);
    this.setStatus("exited");
  }

  /** Until when another pane's typing holds this pane's flood, or null. */
  heldUntil(): number | null {
    return this.hold.until(this.o.deps.now());
  }

  /**
   * Whether the session's output comes as a flood now: fast, or more of it
   * waiting to be shown than a piece. While another pane is typed in, a
   * flood's backlog is held and the core sends nothing more, so its rate
   * alone would call it over while it still waits to be shown.
   */
  flooding(): boolean {
    return this.backlogFlooded() || this.gauge.flooding(this.o.deps.now());
  }

  /** Keystrokes and pastes of the terminal. */
  input(text: string): void {
    this.waiting.input(text, this.o.terminal.screen);
    if (!isTerminalReport(text)) {
      this.redrawSince = null;
      this.o.deps.typing.typed(this.typingToken, this.o.deps.now());
    } else if (FOCUS_REPORT.test(text) && this.reported === "idle") {
      // Agents redraw when told the pane gained or lost the focus; an idle
      // one has not started work.
      this.redrawSince = this.o.deps.now();
    }
    // A reply the terminal sent on its own leaves the question standing.
    if (this.reported === "waiting" && !this.waiting.waiting) this.setStatus("working");
    if (this.id !== null) this.send(text);
    else this.pending += text;
  }

  // Each write is its own call, and calls may be served in any order: keep
  // one write in flight and gather keystrokes behind it, so text arrives in
  // the order it was typed.
  private unsent = "";
  private sending = false;

  private send(text: string): void {
    this.unsent += text;
    if (this.sending || this.unsent === "" || this.id === null) return;
    const chunk = this.unsent;
    this.unsent = "";
    this.sending = true;
    const next = () => {
      this.sending = false;
      if (!this.disposed) this.send("");
    };
    this.o.deps.write(this.id, chunk).then(next, next);
  }

  // Flow control: what the terminal has processed goes back to the core as a
  // running total each time a step more is processed, one acknowledgement in
  // flight at a time; output processed before the id arrived goes with the
  // first. A reply that does not come (or an error) would keep the core's
  // reader paused for good, so an overdue acknowledgement is sent again with
  // the total of the moment: the core applies a total once, however often or
  // late it arrives.
  private processed = 0;
  private acked = 0;
  private acking: object | null = null;
  private ackTimer: ReturnType<typeof setTimeout> | null = null;

  private acknowledge(bytes: number): void {
    if (this.disposed) return;
    this.processed += bytes;
    if (this.acking !== null || this.id === null || this.processed - this.acked < ACK_EVERY) return;
    this.sendAck(this.id);
  }

  private sendAck(id: number): void {
    const call = {};
    this.acking = call;
    const total = this.processed;
    const settled = () => {
      if (this.acking !== call) return;
      if (this.ackTimer !== null) clearTimeout(this.ackTimer);
      this.ackTimer = null;
      this.acking = null;
      this.acknowledge(0);
    };
    // An error reply leaves the total to this repeat too.
    this.ackTimer = setTimeout(settled, ACK_OVERDUE_MS);
    this.o.deps.ack(id, total).then(() => {
      this.acked = Math.max(this.acked, total);
      settled();
    }, ignore);
  }

  /** The container changed size: fit and follow once per animation frame. */
  containerResized(): void {
    if (this.frame !== null || this.disposed) return;
    this.frame = this.o.deps.requestFrame(() => {
      this.frame = null;
      if (this.disposed || !this.o.terminal.fit()) return;
      if (this.id !== null) this.followSize(this.id);
    });
  }

  /** Gives the program the terminal's size when it is not the one it has. */
  private followSize(id: number): void {
    const { cols, rows } = this.o.terminal;
    if (cols === this.lastSize.cols && rows === this.lastSize.rows) return;
    this.lastSize = { cols, rows };
    this.redrawSince = this.o.deps.now();
    this.o.deps.resize(id, cols, rows).catch(ignore);
  }

  private setStatus(status: PaneStatus): void {
    if (status === this.reported) return;
    this.reported = status;
    this.o.onStatus(status);
    if (status === "idle" && !this.initialDone) {
      this.initialDone = true;
      this.o.terminal.paste(agentSafeText(this.o.spec.initialInput ?? ""));
      this.enterTimer = setTimeout(() => {
        this.enterTimer = null;
        if (!this.disposed) this.input("\r");
      }, INITIAL_ENTER_MS);
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.idleTimer !== null) clearInterval(this.idleTimer);
    if (this.enterTimer !== null) clearTimeout(this.enterTimer);
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    if (this.ackTimer !== null) clearTimeout(this.ackTimer);
    if (this.judgeTimer !== null) clearTimeout(this.judgeTimer);
    if (this.frame !== null) this.o.deps.cancelFrame(this.frame);
    this.waiting.dispose();
    this.unregister();
    if (this.id !== null) this.o.deps.kill(this.id).catch(ignore);
  }
}
