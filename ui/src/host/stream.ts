// The page's end of the channel stream: takes the host's messages of frames
// as they come, hands the envelopes they make to the channels, and
// acknowledges what it has handled, which is what lets the host send more.
// While a frame of the page's is overdue, what comes in meanwhile and the
// acknowledgement wait for it, so the flow pauses and a flood never keeps the
// window from drawing.

import { FrameDemux, FrameReader } from "./frames";

/** Bytes handled before they are acknowledged; well below the host's window. */
export const ACK_BYTES = 256 * 1024;

export type StreamDeps = {
  deliver: (batch: [number, unknown][]) => void;
  acknowledge: (bytes: number) => void;
  /** Answers a promise while the page owes a frame (see FramePacer). */
  afterBatch: () => Promise<void> | undefined;
};

export class StreamReceiver {
  private readonly frames = new FrameReader();
  private readonly demux = new FrameDemux();
  // Chunks that came while a frame was owed, handled after it.
  private queued: Uint8Array[] = [];
  private handled = 0;
  private waiting = false;

  constructor(private readonly deps: StreamDeps) {}

  receive(chunk: Uint8Array): void {
    this.queued.push(chunk);
    if (!this.waiting) this.drain();
  }

  private drain(): void {
    while (this.queued.length > 0) {
      const chunk = this.queued.shift() as Uint8Array;
      const batch = this.demux.envelopes(this.frames.push(chunk));
      if (batch.length > 0) this.deps.deliver(batch);
      this.handled += chunk.length;
      const frame = this.deps.afterBatch();
      if (frame) {
        this.waiting = true;
        void frame.then(() => {
          this.waiting = false;
          this.acknowledge();
          this.drain();
        });
        return;
      }
      this.acknowledge();
    }
  }

  private acknowledge(): void {
    if (this.handled < ACK_BYTES) return;
    this.deps.acknowledge(this.handled);
    this.handled = 0;
  }
}
