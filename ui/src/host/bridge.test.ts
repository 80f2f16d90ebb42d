// @vitest-environment jsdom
import { frameBytes } from "./frameBytes";
import { FRAME_DATA } from "./frames";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  MISSING_STREAM,
  openChannelStream,
  registerCallback,
  reportChannelProcessed,
  unregisterCallback,
  type ChannelsEntry,
} from "./bridge";

const dataFrame = (channel: number, index: number, text: string) => frameBytes(channel, FRAME_DATA, index, text);

afterEach(() => vi.restoreAllMocks());

describe("the page's channel stream", () => {
  it("says clearly when the host's extension gave the page no entry", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(openChannelStream(undefined, { afterBatch: () => undefined })).toBe(false);
    expect(error).toHaveBeenCalledWith(MISSING_STREAM);
  });

  it("hands the frames at the front of the extension's buffer to the channels", () => {
    let deliver: (buffer: ArrayBuffer, length: number) => boolean = () => true;
    const entry: ChannelsEntry = { open: (d) => (deliver = d), acknowledge: () => {}, resume: () => {} };
    expect(openChannelStream(entry, { afterBatch: () => undefined })).toBe(true);
    const got: unknown[] = [];
    const id = registerCallback((envelope) => got.push(envelope));
    try {
      // The buffer is reused: bytes past the length are stale and not read.
      const buffer = new ArrayBuffer(256);
      const frame = dataFrame(id, 0, "hello");
      new Uint8Array(buffer).set(frame);
      new Uint8Array(buffer).set(dataFrame(id, 1, "stale"), frame.length);
      expect(deliver(buffer, frame.length)).toBe(true);
      // The next read overwrites the buffer: the message holds a copy.
      new Uint8Array(buffer).fill(0x21);
      expect(got).toEqual([{ index: 0, message: { type: "data", bytes: expect.any(Uint8Array), release: expect.any(Function) } }]);
      const { bytes } = (got[0] as { message: { bytes: Uint8Array } }).message;
      expect(new TextDecoder().decode(bytes)).toBe("hello");
    } finally {
      unregisterCallback(id);
    }
  });

  it("reports an entry that refuses to open instead of throwing", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const entry: ChannelsEntry = {
      open: () => {
        throw new Error("The channel stream is already open");
      },
      acknowledge: () => {},
      resume: () => {},
    };
    expect(openChannelStream(entry, { afterBatch: () => undefined })).toBe(false);
    expect(error).toHaveBeenCalled();
  });

  it("reports what a channel has processed on the stream while the stream takes it", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reports: [number, number][] = [];
    let takes = true;
    let closed: (why: string) => void = () => {};
    const entry: ChannelsEntry = {
      open: (_deliver, c) => (closed = c),
      acknowledge: () => {},
      acknowledgeChannel: (channel, total) => {
        reports.push([channel, total]);
        return takes;
      },
      resume: () => {},
    };
    openChannelStream(entry, { afterBatch: () => undefined });
    expect(reportChannelProcessed(4000000001, 262144)).toBe(true);
    // Not open on the extension's side yet (or no room): the caller sends it another way.
    takes = false;
    expect(reportChannelProcessed(7, 524288)).toBe(false);
    takes = true;
    closed("ended by the application");
    expect(reportChannelProcessed(7, 786432)).toBe(false);
    expect(reports).toEqual([
      [4000000001, 262144],
      [7, 524288],
    ]);
  });

  it("leaves the reports to calls with an extension that cannot take them", () => {
    openChannelStream({ open: () => {}, acknowledge: () => {}, resume: () => {} }, { afterBatch: () => undefined });
    expect(reportChannelProcessed(7, 262144)).toBe(false);
  });
});
