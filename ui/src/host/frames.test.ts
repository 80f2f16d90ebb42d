import { describe, expect, it } from "vitest";
import { frameBytes } from "./frameBytes";
import { BytePool, FRAME_ASCII_DATA, FRAME_DATA, FRAME_ENVELOPE, FrameDemux, readFrames, type DataMessage } from "./frames";

const utf8 = new TextEncoder();

const frame = frameBytes;

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Everything the demultiplexer makes of the frames, handed over in `groups`
// of consecutive frames (as the host's extension hands several at once);
// data messages with their bytes as text, read before the next group
// overwrites the input.
function read(frames: Uint8Array[], groups = 1): [number, unknown][] {
  const demux = new FrameDemux();
  const out: [number, unknown][] = [];
  const size = Math.ceil(frames.length / groups);
  const input = new Uint8Array(frames.reduce((n, f) => n + f.length, 0));
  for (let i = 0; i < frames.length; i += size) {
    const group = concat(...frames.slice(i, i + size));
    input.set(group);
    out.push(...demux.envelopes(readFrames(input.subarray(0, group.length))));
    input.fill(0);
  }
  return out.map(([id, env]) => {
    const message = (env as { message?: DataMessage }).message;
    if (message?.type !== "data") return [id, env];
    return [id, { ...(env as object), message: { type: "data", text: new TextDecoder().decode(message.bytes) } }];
  });
}

const stream = [
  frame(7, FRAME_DATA, 0, "héllo "),
  frame(7, FRAME_DATA, 1, ""),
  frame(9, FRAME_ENVELOPE, 0, '{"index":0,"message":{"type":"exit","code":3}}'),
  frame(7, FRAME_DATA, 2, "wörld 🚀"),
  frame(7, FRAME_ASCII_DATA, 3, "\x1b[0m plain\r\n"),
];
const expected: [number, unknown][] = [
  [7, { index: 0, message: { type: "data", text: "héllo " } }],
  [7, { index: 1, message: { type: "data", text: "" } }],
  [9, { index: 0, message: { type: "exit", code: 3 } }],
  [7, { index: 2, message: { type: "data", text: "wörld 🚀" } }],
  [7, { index: 3, message: { type: "data", text: "\x1b[0m plain\r\n" } }],
];

describe("channel frames", () => {
  it.each([
    ["all at once", 1],
    ["a frame at a time", stream.length],
    ["in groups", 2],
  ])("arrive in order %s, data as copies of its bytes", (_, groups) => {
    expect(read(stream, groups)).toEqual(expected);
  });

  it("reads frames inside a larger buffer and refuses a cut one", () => {
    const whole = concat(...stream);
    const buffer = new Uint8Array(whole.length + 64);
    buffer.set(whole, 0);
    const frames = readFrames(buffer.subarray(0, whole.length));
    expect(frames.map((f) => [f.channel, f.kind, f.index, f.payload.length])).toEqual([
      [7, FRAME_DATA, 0, 7],
      [7, FRAME_DATA, 1, 0],
      [9, FRAME_ENVELOPE, 0, 46],
      [7, FRAME_DATA, 2, 11],
      [7, FRAME_ASCII_DATA, 3, 12],
    ]);
    expect(() => readFrames(whole.subarray(0, whole.length - 1))).toThrow(/cut frame/);
    expect(() => readFrames(whole.subarray(0, 27 + 5))).toThrow(/cut frame header/);
  });

  it("hands a released buffer to a later payload, once, and never one still held", () => {
    const pool = new BytePool(1 << 20);
    const a = pool.copy(utf8.encode("first"));
    const b = pool.copy(utf8.encode("second"));
    expect(a.bytes.buffer).not.toBe(b.bytes.buffer);
    a.release();
    a.release();
    const c = pool.copy(utf8.encode("third"));
    const d = pool.copy(utf8.encode("fourth"));
    expect(c.bytes.buffer).toBe(a.bytes.buffer);
    // Released twice, given once: the next payload gets a buffer of its own.
    expect(d.bytes.buffer).not.toBe(a.bytes.buffer);
    expect(d.bytes.buffer).not.toBe(b.bytes.buffer);
    expect([b, c, d].map((m) => new TextDecoder().decode(m.bytes))).toEqual(["second", "third", "fourth"]);
  });

  it.each([
    ["a small payload", 10, 4096],
    ["one just past a size", 4097, 8192],
    ["a flood's message", 80 * 1024, 128 * 1024],
  ])("reuses buffers by size: %s", (_, length, size) => {
    const pool = new BytePool(1 << 20);
    const first = pool.copy(new Uint8Array(length).fill(1));
    expect(first.bytes.buffer.byteLength).toBe(size);
    first.release();
    // A payload of another size class does not take it; one of the same does.
    expect(pool.copy(new Uint8Array(size * 2)).bytes.buffer).not.toBe(first.bytes.buffer);
    expect(pool.copy(new Uint8Array(length).fill(2)).bytes.buffer).toBe(first.bytes.buffer);
  });

  it("keeps no more idle buffers than its bound", () => {
    const pool = new BytePool(3 * 4096);
    const messages = Array.from({ length: 5 }, () => pool.copy(new Uint8Array(100)));
    messages.forEach((m) => m.release());
    expect(pool.idleBytes).toBe(3 * 4096);
    const again = Array.from({ length: 5 }, () => pool.copy(new Uint8Array(100)));
    const reused = again.filter((m) => messages.some((old) => old.bytes.buffer === m.bytes.buffer));
    expect(reused).toHaveLength(3);
    expect(pool.idleBytes).toBe(0);
  });

  it("reads indexes past 32 bits", () => {
    const [f] = readFrames(frame(1, FRAME_DATA, 2 ** 40 + 5, "x"));
    expect(f.index).toBe(2 ** 40 + 5);
  });

  it("skips an envelope frame that is not JSON and keeps reading", () => {
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (e: unknown) => errors.push(e);
    try {
      const got = read([frame(1, FRAME_ENVELOPE, 0, "{broken"), frame(1, FRAME_ENVELOPE, 0, '{"index":0,"end":true}')]);
      expect(got).toEqual([[1, { index: 0, end: true }]]);
      expect(errors).toHaveLength(1);
    } finally {
      console.error = original;
    }
  });
});
