// The binary stream of channel messages from the host: frames of a 20-byte
// header (little-endian payload length u32, channel id u32, kind u32, index
// u64) and a payload. A data frame carries a data message's text as UTF-8
// (an ASCII data frame says the text is ASCII); an envelope frame carries a
// whole envelope as JSON text.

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

// Whether the bytes end inside a UTF-8 character.
function endsInsideCharacter(bytes: Uint8Array): boolean {
  for (let back = 1; back <= Math.min(3, bytes.length); back++) {
    const b = bytes[bytes.length - back];
    if ((b & 0xc0) === 0x80) continue; // a continuation byte: look further back
    const length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    return length > back;
  }
  return false;
}

/**
 * Turns frames into the envelopes channels take, as [channelId, envelope]
 * pairs. Each channel's data text is decoded by its own streaming decoder
 * (dropped with the channel's end), so a character cut between two frames
 * arrives whole in the second. ASCII frames take a single-byte decoder, which
 * is several times faster, unless the channel's last frame ended inside a
 * character.
 */
export class FrameDemux {
  private decoders = new Map<number, TextDecoder>();
  private cut = new Set<number>();
  private readonly json = new TextDecoder();
  private readonly ascii = new TextDecoder("latin1");

  envelopes(frames: Frame[]): [number, unknown][] {
    const out: [number, unknown][] = [];
    for (const frame of frames) {
      if (frame.kind === FRAME_ASCII_DATA && !this.cut.has(frame.channel)) {
        const data = this.ascii.decode(frame.payload);
        out.push([frame.channel, { index: frame.index, message: { type: "data", data } }]);
      } else if (frame.kind === FRAME_DATA || frame.kind === FRAME_ASCII_DATA) {
        let decoder = this.decoders.get(frame.channel);
        if (!decoder) this.decoders.set(frame.channel, (decoder = new TextDecoder()));
        const data = decoder.decode(frame.payload, { stream: true });
        if (endsInsideCharacter(frame.payload)) this.cut.add(frame.channel);
        else if (frame.payload.length > 0) this.cut.delete(frame.channel);
        out.push([frame.channel, { index: frame.index, message: { type: "data", data } }]);
      } else if (frame.kind === FRAME_ENVELOPE) {
        let envelope: { end?: boolean };
        try {
          envelope = JSON.parse(this.json.decode(frame.payload)) as { end?: boolean };
        } catch (error) {
          console.error(error);
          continue;
        }
        if (envelope.end) {
          this.decoders.delete(frame.channel);
          this.cut.delete(frame.channel);
        }
        out.push([frame.channel, envelope]);
      }
    }
    return out;
  }
}
