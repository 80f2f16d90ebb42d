// The page's end of the channel stream: takes the whole frames the host's
// extension hands it, hands the envelopes they make to the channels, and
// acknowledges what it has handled, which is what lets the host send more.
// While a frame of the page's is overdue, the stream pauses (the extension
// reads nothing more) and the acknowledgement waits for the frame, so the
// flow stops and a flood never keeps the window from drawing.

import { FrameDemux, readFrames } from "./frames";

/** Bytes handled before they are acknowledged; well below the host's window. */
export const ACK_BYTES = 256 * 1024;

export type StreamDeps = {
  deliver: (batch: [number, unknown][]) => void;
  acknowledge: (bytes: number) => void;
  /** Reading goes on after a pause. */
  resume: () => void;
  /** Answers a promise while the page owes a frame (see FramePacer). */
  afterBatch: () => Promise<void> | undefined;
};

export class StreamReceiver {
  private readonly demux = new FrameDemux();
  private handled = 0;

  constructor(private readonly deps: StreamDeps) {}

  /**
   * Handles whole frames, at once (the bytes are reused afterwards). Answers
   * whether more may come now; after false, the receiver resumes the stream
   * itself once the page's frame is drawn.
   */
  receive(bytes: Uint8Array): boolean {
    // What fails here must not stall the stream: it is logged and the flow
    // goes on.
    try {
      const batch = this.demux.envelopes(readFrames(bytes));
      if (batch.length > 0) this.deps.deliver(batch);
    } catch (error) {
      console.error(error);
    }
    this.handled += bytes.length;
    const frame = this.deps.afterBatch();
    if (frame) {
      void frame.then(() => {
        this.acknowledge();
        this.deps.resume();
      });
      return false;
    }
    this.acknowledge();
    return true;
  }

  private acknowledge(): void {
    if (this.handled < ACK_BYTES) return;
    this.deps.acknowledge(this.handled);
    this.handled = 0;
  }
}
