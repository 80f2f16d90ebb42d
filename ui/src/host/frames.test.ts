import { describe, expect, it } from "vitest";
import { frameBytes } from "./frameBytes";
import { FRAME_ASCII_DATA, FRAME_DATA, FRAME_ENVELOPE, FrameDemux, readFrames } from "./frames";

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
// of consecutive frames (as the host's extension hands several at once).
function read(frames: Uint8Array[], groups = 1): [number, unknown][] {
  const demux = new FrameDemux();
  const out: [number, unknown][] = [];
  const size = Math.ceil(frames.length / groups);
  for (let i = 0; i < frames.length; i += size) out.push(...demux.envelopes(readFrames(concat(...frames.slice(i, i + size)))));
  return out;
}

const stream = [
  frame(7, FRAME_DATA, 0, "héllo "),
  frame(7, FRAME_DATA, 1, ""),
  frame(9, FRAME_ENVELOPE, 0, '{"index":0,"message":{"type":"exit","code":3}}'),
  frame(7, FRAME_DATA, 2, "wörld 🚀"),
  frame(7, FRAME_ASCII_DATA, 3, "\x1b[0m plain\r\n"),
];
const expected: [number, unknown][] = [
  [7, { index: 0, message: { type: "data", data: "héllo " } }],
  [7, { index: 1, message: { type: "data", data: "" } }],
  [9, { index: 0, message: { type: "exit", code: 3 } }],
  [7, { index: 2, message: { type: "data", data: "wörld 🚀" } }],
  [7, { index: 3, message: { type: "data", data: "\x1b[0m plain\r\n" } }],
];

describe("channel frames", () => {
  it.each([
    ["all at once", 1],
    ["a frame at a time", stream.length],
    ["in groups", 2],
  ])("arrive in order %s", (_, groups) => {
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

  it("carries a character split across two frames of a channel whole in the second", () => {
    const rocket = utf8.encode("🚀");
    const got = read([frame(3, FRAME_DATA, 0, concat(utf8.encode("a"), rocket.slice(0, 2))), frame(3, FRAME_DATA, 1, concat(rocket.slice(2), utf8.encode("b")))]);
    expect(got).toEqual([
      [3, { index: 0, message: { type: "data", data: "a" } }],
      [3, { index: 1, message: { type: "data", data: "🚀b" } }],
    ]);
  });

  it("keeps a split character of one channel apart from another channel's text", () => {
    const e = utf8.encode("é");
    const got = read([frame(1, FRAME_DATA, 0, e.slice(0, 1)), frame(2, FRAME_DATA, 0, "x"), frame(1, FRAME_DATA, 1, e.slice(1))]);
    expect(got.map(([id, env]) => [id, (env as { message: { data: string } }).message.data])).toEqual([
      [1, ""],
      [2, "x"],
      [1, "é"],
    ]);
  });

  it("decodes ASCII frames around characters cut between frames", () => {
    const rocket = utf8.encode("🚀");
    const got = read([
      frame(3, FRAME_ASCII_DATA, 0, "a"),
      frame(3, FRAME_DATA, 1, rocket.slice(0, 3)),
      // A cut that is never finished still shows as a replacement character.
      frame(3, FRAME_ASCII_DATA, 2, "b"),
      frame(3, FRAME_DATA, 3, rocket.slice(0, 1)),
      frame(3, FRAME_DATA, 4, concat(rocket.slice(1), utf8.encode("ok"))),
      frame(3, FRAME_ASCII_DATA, 5, "more"),
    ]);
    expect(got.map(([, env]) => (env as { message: { data: string } }).message.data)).toEqual(["a", "", "\ufffdb", "", "🚀ok", "more"]);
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
