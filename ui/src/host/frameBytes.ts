// The bytes of one frame of the host's channel stream, as the host writes
// it (see frames.ts); for tests of the page's end of the stream.
export function frameBytes(channel: number, kind: number, index: number, payload: string | Uint8Array): Uint8Array {
  const body = typeof payload === "string" ? new TextEncoder().encode(payload) : payload;
  const out = new Uint8Array(20 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, body.length, true);
  view.setUint32(4, channel, true);
  view.setUint32(8, kind, true);
  view.setUint32(12, index % 0x1_0000_0000, true);
  view.setUint32(16, Math.floor(index / 0x1_0000_0000), true);
  out.set(body, 20);
  return out;
}
