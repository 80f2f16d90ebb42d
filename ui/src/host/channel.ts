import { registerCallback, unregisterCallback } from "./bridge";

export const CHANNEL_PREFIX = "__CHANNEL__:";

type Envelope = { index: number; message?: unknown; end?: boolean };

/**
 * A stream of messages from the core. Envelopes may arrive out of order; the
 * channel hands messages to onmessage strictly by index and releases its
 * callback once every message up to the end envelope has been delivered.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  private nextIndex = 0;
  private pending = new Map<number, T>();
  private endIndex: number | undefined;

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = registerCallback((envelope) => this.receive(envelope as Envelope));
  }

  private receive(envelope: Envelope): void {
    if (envelope.end) {
      if (envelope.index === this.nextIndex) unregisterCallback(this.id);
      else this.endIndex = envelope.index;
      return;
    }
    if (envelope.index !== this.nextIndex) {
      if (envelope.index > this.nextIndex) this.pending.set(envelope.index, envelope.message as T);
      return;
    }
    this.hand(envelope.message as T);
    while (this.pending.has(this.nextIndex)) {
      const message = this.pending.get(this.nextIndex) as T;
      this.pending.delete(this.nextIndex);
      this.hand(message);
    }
    if (this.endIndex !== undefined && this.nextIndex === this.endIndex) unregisterCallback(this.id);
  }

  // A failing consumer must not stall this stream (its next message would wait
  // for an index that never advances) nor break the rest of the host's batch.
  private hand(message: T): void {
    this.nextIndex++;
    try {
      this.onmessage(message);
    } catch (error) {
      console.error(error);
    }
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
