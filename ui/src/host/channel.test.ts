// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { deliverForTest } from "./bridge";
import { Channel } from "./channel";

const msg = (index: number) => ({ index, message: `m${index}` });
const end = (index: number) => ({ index, end: true });

function open() {
  const seen: unknown[] = [];
  const channel = new Channel<string>((m) => seen.push(m));
  const send = (...envelopes: unknown[]) => deliverForTest(envelopes.map((e) => [channel.id, e] as [number, unknown]));
  return { channel, seen, send };
}

describe("Channel", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    { arrival: [1, 0, 2], delivered: ["m0", "m1", "m2"] },
    { arrival: [2, 1, 0], delivered: ["m0", "m1", "m2"] },
    { arrival: [0, 0, 1, 0], delivered: ["m0", "m1"] },
    { arrival: [2, 2, 0, 1, 2], delivered: ["m0", "m1", "m2"] },
    { arrival: [1, 2], delivered: [] },
  ])("delivers $arrival in index order as $delivered", ({ arrival, delivered }) => {
    const { seen, send } = open();
    send(...arrival.map(msg));
    expect(seen).toEqual(delivered);
  });

  it("holds an early end until the gap is filled, then releases the callback", () => {
    const { seen, send } = open();
    send(msg(0), msg(2), end(3));
    expect(seen).toEqual(["m0"]);
    send(msg(1));
    expect(seen).toEqual(["m0", "m1", "m2"]);
    // Released: nothing reaches the channel any more.
    send(msg(3));
    expect(seen).toEqual(["m0", "m1", "m2"]);
  });

  it("releases at once on an end with index 0", () => {
    const { seen, send } = open();
    send(end(0));
    send(msg(0));
    expect(seen).toEqual([]);
  });

  it("keeps delivering after the callback throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const channel = new Channel<string>((m) => {
      seen.push(m);
      if (m === "m0") throw new Error("view failed");
    });
    const other = open();
    deliverForTest([
      [channel.id, msg(1)],
      [channel.id, msg(0)],
      [other.channel.id, msg(0)],
    ]);
    expect(seen).toEqual(["m0", "m1"]);
    expect(other.seen).toEqual(["m0"]);
  });

  it("hands messages to a replaced onmessage", () => {
    const { channel, seen, send } = open();
    send(msg(0));
    const later: unknown[] = [];
    channel.onmessage = (m) => later.push(m);
    send(msg(1));
    expect(seen).toEqual(["m0"]);
    expect(later).toEqual(["m1"]);
  });
});
