// Pacing of the host's channel batches against the page's frames.
//
// The web process handles incoming batches ahead of drawing: while batches
// keep arriving, no frame is drawn, and the window looks frozen for as long
// as a flood lasts. The host keeps only a few batches in flight and waits
// for each one's answer, so the page paces it: it answers at once while its
// frames keep coming, and once a frame it asked for is overdue it answers
// only with that frame, so the flow pauses and the frame is drawn.

/** How long a requested frame may be outstanding before batches wait for it. */
export const FRAME_DUE_MS = 16;
/**
 * A frame that never comes (the view not shown, say) holds batches no longer
 * than this: the flow slows down, it does not stop.
 */
export const FRAME_WAIT_CAP_MS = 250;

export type PacerDeps = {
  now: () => number;
  requestFrame: (callback: () => void) => void;
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  /** Whether the page is drawn at all; a hidden page has no frames to wait for. */
  visible: () => boolean;
};

export class FramePacer {
  // When the frame now outstanding was requested; null when none is.
  private requestedAt: number | null = null;
  private waiters: (() => void)[] = [];
  private cap: unknown = null;

  constructor(private readonly deps: PacerDeps) {}

  /**
   * Called after each batch is handled. Answers nothing when the host may go
   * on at once, or a promise that resolves once the overdue frame is drawn.
   */
  afterBatch(): Promise<void> | undefined {
    if (!this.deps.visible()) return undefined;
    const now = this.deps.now();
    if (this.requestedAt === null) {
      this.requestedAt = now;
      this.deps.requestFrame(() => this.release());
      return undefined;
    }
    if (now - this.requestedAt < FRAME_DUE_MS) return undefined;
    if (this.cap === null) this.cap = this.deps.setTimer(() => this.release(), FRAME_WAIT_CAP_MS);
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private release(): void {
    this.requestedAt = null;
    if (this.cap !== null) this.deps.clearTimer(this.cap);
    this.cap = null;
    const waiters = this.waiters;
    this.waiters = [];
    for (const resolve of waiters) resolve();
  }
}
