// How often a pane redraws. Drawing a flood costs the page far more than
// parsing it (every frame lays out and paints the whole screen of a
// scrolling pane), and the page has one main thread: a flood drawn in every
// frame keeps another pane's keystrokes and echoes waiting behind it. A pane
// the user is not in gains nothing from sixty pictures of a flood a second,
// so while it floods it draws at most every FLOOD_DRAW_EVERY_MS; its parsing
// (and so its flow) goes on as before, and the rows drawn are always the
// terminal's current ones. A focused or quiet pane draws in the next frame.
//
// While another pane is typed in, a flood's drawing also waits as long as
// its backlog does (see typingPriority). The window paints everything that
// changed in one update as one picture the size of the changes' bounds, so a
// flood drawn in the same update as the other pane's echo makes that picture
// span both panes: several megabytes of fresh memory to paint, tens of
// milliseconds that the echo waits out.

/** A flooding pane that is not focused draws at most this often. */
export const FLOOD_DRAW_EVERY_MS = 100;
/**
 * Output counts as a flood from about 180 KB a second on: the gauge's level
 * (bytes, halving every FLOOD_HALF_LIFE_MS) stays above FLOOD_LEVEL at that
 * rate. A prompt, a build's log or an agent at work stay well below.
 */
export const FLOOD_LEVEL = 65536;
export const FLOOD_HALF_LIFE_MS = 250;

/** A pane's recent output rate, as a level that decays over time. */
export class FloodGauge {
  private level = 0;
  private at = -Infinity;

  private decayed(now: number): number {
    return now <= this.at ? this.level : this.level * 0.5 ** ((now - this.at) / FLOOD_HALF_LIFE_MS);
  }

  add(bytes: number, now: number): void {
    this.level = this.decayed(now) + bytes;
    this.at = Math.max(now, this.at);
  }

  flooding(now: number): boolean {
    return this.decayed(now) > FLOOD_LEVEL;
  }
}

type Rows = { start: number; end: number; redrawOnly: boolean };
/** The terminal's own arguments of a selection's drawing, handed on as they are. */
export type Selection = unknown[];

export type DrawPaceDeps = {
  /** Monotonic milliseconds. */
  now: () => number;
  setTimer: (callback: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clearTimer: (handle: ReturnType<typeof setTimeout>) => void;
};

export class DrawPace {
  private pending: Rows | null = null;
  private selection: Selection | null = null;
  private lastDraw = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  /**
   * `draw` asks the terminal for a drawing of rows `start`..`end` in the
   * next frame; `slow` answers whether the pane is to draw at the flood's
   * pace now; `heldUntil` answers, for such a pane, until when another
   * pane's typing holds it, or null.
   */
  constructor(
    private readonly draw: (start: number, end: number, redrawOnly: boolean) => void,
    private readonly slow: () => boolean,
    private readonly deps: DrawPaceDeps,
    private readonly drawSelection: (selection: Selection) => void = () => {},
    private readonly heldUntil: () => number | null = () => null,
  ) {}

  /** The terminal asks for rows to be drawn. */
  request(start: number, end: number, redrawOnly = false): void {
    if (this.disposed) return;
    const p = this.pending;
    // A real change anywhere makes the whole drawing a real one.
    this.pending =
      p === null
        ? { start, end, redrawOnly }
        : { start: Math.min(p.start, start), end: Math.max(p.end, end), redrawOnly: p.redrawOnly && redrawOnly };
    this.schedule();
  }

  /**
   * The terminal asks for its selection to be drawn again, which redraws
   * every row. It asks whenever output scrolls lines out of a full
   * scrollback while anything was ever clicked in the pane; the latest
   * selection is the one drawn.
   */
  requestSelection(selection: Selection): void {
    if (this.disposed) return;
    this.selection = selection;
    this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null) return;
    const now = this.deps.now();
    const at = this.slow() ? Math.max(this.lastDraw + FLOOD_DRAW_EVERY_MS, this.heldUntil() ?? now) : now;
    if (at <= now) this.flush();
    else
      // Asks again when the time comes: more typing can hold it longer.
      this.timer = this.deps.setTimer(() => {
        this.timer = null;
        this.schedule();
      }, at - now);
  }

  /** Draws what waits now (the pane was focused, or its time has come). */
  flush(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    const p = this.pending;
    const selection = this.selection;
    if (p === null && selection === null) return;
    this.pending = null;
    this.selection = null;
    this.lastDraw = this.deps.now();
    if (selection !== null) this.drawSelection(selection);
    if (p !== null) this.draw(p.start, p.end, p.redrawOnly);
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    this.pending = null;
    this.selection = null;
  }
}

type RenderService = {
  refreshRows?: (start: number, end: number, redrawOnly?: boolean) => void;
  handleSelectionChanged?: (...selection: Selection) => void;
  addRefreshCallback?: (callback: () => void) => number;
};
type Viewport = { _sync?: (ydisp?: number) => void };

/**
 * Puts the drawing of an xterm.js terminal under a DrawPace. The terminal
 * has no public way to draw less often: every drawing it asks for goes
 * through its render service's refreshRows or, for the selection,
 * handleSelectionChanged, which are taken over here.
 * Answers the pace, or null where the terminal has no such service (the
 * terminal then draws as it always has).
 */
export function paceDrawing(
  terminal: object,
  slow: () => boolean,
  deps: DrawPaceDeps,
  heldUntil: () => number | null = () => null,
): DrawPace | null {
  const core = (terminal as { _core?: { _renderService?: RenderService; _viewport?: Viewport } })._core;
  const service = core?._renderService;
  const own = service?.refreshRows;
  const ownSelection = service?.handleSelectionChanged;
  if (!service || typeof own !== "function" || typeof ownSelection !== "function") return null;
  const pace = new DrawPace(
    own.bind(service),
    slow,
    deps,
    (selection) => ownSelection.apply(service, selection),
    heldUntil,
  );
  service.refreshRows = (start, end, redrawOnly) => pace.request(start, end, redrawOnly ?? false);
  service.handleSelectionChanged = (...selection) => pace.requestSelection(selection);
  followOncePerFrame(core?._viewport, service);
  return pace;
}

/**
 * The terminal moves its scroll area to the end of the output at every line
 * it scrolls in: new scroll state objects and a scroll bar fade timer for
 * each line, a good part of a flood's garbage and of its parsing time. The
 * scroll area is only seen when the frame is drawn, so the move is made once,
 * in the next frame, to where the output then ends. A move the terminal
 * itself put off to a frame (it passes where to) goes as it is.
 */
function followOncePerFrame(viewport: Viewport | undefined, service: RenderService): void {
  const own = viewport?._sync;
  const frame = service.addRefreshCallback;
  if (!viewport || typeof own !== "function" || typeof frame !== "function") return;
  let queued = false;
  viewport._sync = (ydisp?: number) => {
    if (ydisp !== undefined) {
      own.call(viewport, ydisp);
      return;
    }
    if (queued) return;
    queued = true;
    frame.call(service, () => {
      queued = false;
      own.call(viewport);
    });
  };
}
