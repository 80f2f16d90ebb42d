// Typing comes before another pane's flood. The page has one main thread:
// while one pane parses and redraws a flood, a key typed in another pane
// waits behind it for its echo. So while the user types in one pane, the
// backlog of every other pane waits (neither parsed nor drawn, and not
// acknowledged, so the core stops reading that session and nothing is lost),
// and it goes on right after the typing stops. A held pane is let through
// after a while, so a flood always keeps a share however long the typing.

/** A key holds other panes' backlogs for this long after it. */
export const HOLD_AFTER_KEY_MS = 200;
/** The longest a pane's backlog waits at a stretch... */
export const MAX_HOLD_MS = 400;
/** ...after which it goes on for this long before it can wait again. */
export const SHARE_MS = 150;

/** The page's last key in a pane, and that pane. */
export class TypingClock {
  private at = -Infinity;
  private pane: object | null = null;

  typed(pane: object, now: number): void {
    this.at = now;
    this.pane = pane;
  }

  /** When another pane than `pane` was last typed in, or -Infinity. */
  otherKeyAt(pane: object): number {
    return this.pane === pane ? -Infinity : this.at;
  }
}

/** The one clock of the page's panes. */
export const pageTyping = new TypingClock();

/** Whether one pane's backlog may be written now. */
export class BacklogHold {
  private heldSince: number | null = null;
  private freeUntil = -Infinity;

  constructor(
    private readonly clock: TypingClock,
    private readonly pane: object,
  ) {}

  /**
   * Null when the backlog may be written now, otherwise the time at which
   * to ask again.
   */
  until(now: number): number | null {
    const keyEnds = this.clock.otherKeyAt(this.pane) + HOLD_AFTER_KEY_MS;
    if (now >= keyEnds || now < this.freeUntil) {
      this.heldSince = null;
      return null;
    }
    this.heldSince ??= now;
    const limit = this.heldSince + MAX_HOLD_MS;
    if (now >= limit) {
      this.heldSince = null;
      this.freeUntil = now + SHARE_MS;
      return null;
    }
    return Math.min(keyEnds, limit);
  }
}
