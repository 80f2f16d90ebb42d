// The binary stream of channel messages from the host: frames of a 20-byte
// header (little-endian payload length u32, channel id u32, kind u32, index
// u64) and a payload. A data frame carries a data message's text as UTF-8
// (an ASCII data frame says the text is ASCII; the page treats both alike);
// an envelope frame carries a whole envelope as JSON text.

export const FRAME_HEADER_BYTES = 20;
export const FRAME_ENVELOPE = 0;
export const FRAME_DATA = 1;
export const FRAME_ASCII_DATA = 2;

export type Frame = { channel: number; kind: number; index: number; payload: Uint8Array };

/**
 * The frames in `bytes`, which hold whole frames only (the host's extension
 * hands the page nothing else). The payloads are views into `bytes`: they
 * are good only until the bytes are handed back.
 */
export function readFrames(bytes: Uint8Array): Frame[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const frames: Frame[] = [];
  let at = 0;
  while (at < bytes.length) {
    if (bytes.length - at < FRAME_HEADER_BYTES) throw new Error(`a cut frame header at byte ${at}`);
    const length = view.getUint32(at, true);
    const end = at + FRAME_HEADER_BYTES + length;
    if (end > bytes.length) throw new Error(`a cut frame at byte ${at}`);
    frames.push({
      channel: view.getUint32(at + 4, true),
      kind: view.getUint32(at + 8, true),
      index: view.getUint32(at + 12, true) + view.getUint32(at + 16, true) * 0x1_0000_0000,
      payload: bytes.subarray(at + FRAME_HEADER_BYTES, end),
    });
    at = end;
  }
  return frames;
}

/** A session's output as bytes, copied into a buffer of the page's pool. */
export type DataMessage = {
  type: "data";
  /** UTF-8, possibly ending inside a character that the next message finishes. */
  bytes: Uint8Array;
  /**
   * Gives the buffer back to the pool for the next message; the bytes must
   * not be read afterwards. Idempotent; a message never released is simply
   * collected.
   */
  release: () => void;
};

// Pooled buffers come in powers of two from this size; larger payloads than
// the largest class get a buffer of their own.
const SMALLEST_CLASS = 4096;
const LARGEST_CLASS = 1 << 20;

/**
 * Byte buffers reused for data payloads. The host's extension reuses its
 * buffer read after read, so a payload the terminal parses later must be
 * copied out; copying into a buffer that comes back on the terminal's write
 * callback spares the engine fresh memory for every message of a flood.
 */
export class BytePool {
  private readonly free = new Map<number, ArrayBuffer[]>();
  private freeBytes = 0;

  /** `keepBytes` bounds the memory held by buffers waiting to be reused. */
  constructor(private readonly keepBytes: number) {}

  /** A copy of `payload` in a buffer of the pool. */
  copy(payload: Uint8Array): DataMessage {
    const size = Math.max(SMALLEST_CLASS, 2 ** Math.ceil(Math.log2(Math.max(payload.length, 1))));
    let buffer: ArrayBuffer | undefined;
    if (size <= LARGEST_CLASS) buffer = this.free.get(size)?.pop();
    if (buffer) this.freeBytes -= size;
    else buffer = new ArrayBuffer(size <= LARGEST_CLASS ? size : payload.length);
    const bytes = new Uint8Array(buffer, 0, payload.length);
    bytes.set(payload);
    let held = true;
    const pooled = buffer;
    return {
      type: "data",
      bytes,
      release: () => {
        if (!held) return;
        held = false;
        this.give(pooled);
      },
    };
  }

  /** Bytes held by buffers waiting to be reused. */
  get idleBytes(): number {
    return this.freeBytes;
  }

  private give(buffer: ArrayBuffer): void {
    const size = buffer.byteLength;
    if (size > LARGEST_CLASS || this.freeBytes + size > this.keepBytes) return;
    let list = this.free.get(size);
    if (!list) this.free.set(size, (list = []));
    list.push(buffer);
    this.freeBytes += size;
  }
}

/** What the pool keeps for reuse: a flood's window of a few panes in flight. */
export const POOL_KEEP_BYTES = 16 << 20;

/**
 * Turns frames into the envelopes channels take, as [channelId, envelope]
 * pairs. A data frame's payload goes on as bytes (see DataMessage): the
 * terminal decodes UTF-8 itself into buffers of its own and keeps a
 * character cut between two messages, so no text is made here for it.
 */
export class FrameDemux {
  private readonly json = new TextDecoder();

  constructor(private readonly pool = new BytePool(POOL_KEEP_BYTES)) {}

  envelopes(frames: Frame[]): [number, unknown][] {
    const out: [number, unknown][] = [];
    for (const frame of frames) {
      if (frame.kind === FRAME_DATA || frame.kind === FRAME_ASCII_DATA) {
        out.push([frame.channel, { index: frame.index, message: this.pool.copy(frame.payload) }]);
      } else if (frame.kind === FRAME_ENVELOPE) {
        let envelope: unknown;
        try {
          envelope = JSON.parse(this.json.decode(frame.payload));
        } catch (error) {
          console.error(error);
          continue;
        }
        out.push([frame.channel, envelope]);
      }
    }
    return out;
  }
}
