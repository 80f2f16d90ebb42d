// Pacing of the host's channel stream against the page's frames.
//
// While the stream's chunks keep coming in, the page can go on handling
// them without ever drawing, and the window looks frozen for as long as a
// flood lasts. The host sends only a window of bytes ahead of the page's
// acknowledgements, so the page paces it: it reads on at once while its
// frames keep coming, and once a frame it asked for is overdue it reads (and
// acknowledges) further only after that frame, so the flow pauses and the
// frame is drawn.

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
