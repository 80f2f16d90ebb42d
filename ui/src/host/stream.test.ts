import { describe, expect, it } from "vitest";
import { ACK_BYTES, StreamReceiver } from "./stream";

function dataFrame(channel: number, index: number, text: string): Uint8Array {
  const body = new TextEncoder().encode(text);
  const out = new Uint8Array(20 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, body.length, true);
  view.setUint32(4, channel, true);
  view.setUint32(8, 1, true);
  view.setUint32(12, index, true);
  out.set(body, 20);
  return out;
}

const dataOf = (env: unknown) => (env as { message: { data: string } }).message.data;

describe("the channel stream", () => {
  it("delivers every message in order and acknowledges what it handled in steps", () => {
    const text = "x".repeat(60 * 1024);
    const chunks = Array.from({ length: 10 }, (_, i) => dataFrame(4, i, text));
    const delivered: string[] = [];
    const acks: number[] = [];
    const receiver = new StreamReceiver({
      deliver: (batch) => batch.forEach(([, env]) => delivered.push(dataOf(env))),
      acknowledge: (bytes) => acks.push(bytes),
      afterBatch: () => undefined,
    });
    chunks.forEach((c) => receiver.receive(c));
    expect(delivered).toEqual(Array(10).fill(text));
    const total = chunks.reduce((n, c) => n + c.length, 0);
    expect(acks.every((a) => a >= ACK_BYTES)).toBe(true);
    const acked = acks.reduce((a, b) => a + b, 0);
    expect(acked).toBeLessThanOrEqual(total);
    expect(total - acked).toBeLessThan(ACK_BYTES);
  });

  it("handles nothing more and holds its acknowledgement while the page owes a frame", async () => {
    const big = "y".repeat(ACK_BYTES);
    const acks: number[] = [];
    const delivered: number[] = [];
    let drawFrame: () => void = () => {};
    let asked = 0;
    const receiver = new StreamReceiver({
      deliver: (batch) => batch.forEach(([, env]) => delivered.push((env as { index: number }).index)),
      acknowledge: (bytes) => acks.push(bytes),
      afterBatch: () => (++asked === 1 ? new Promise<void>((resolve) => (drawFrame = resolve)) : undefined),
    });
    const first = dataFrame(1, 0, big);
    const second = dataFrame(1, 1, big);
    receiver.receive(first);
    receiver.receive(second);
    expect(delivered).toEqual([0]);
    expect(acks).toEqual([]);
    drawFrame();
    await Promise.resolve();
    expect(delivered).toEqual([0, 1]);
    expect(acks.reduce((a, b) => a + b, 0)).toBe(first.length + second.length);
  });
});
