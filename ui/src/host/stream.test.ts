import { frameBytes } from "./frameBytes";
import { FRAME_DATA } from "./frames";
import { describe, expect, it } from "vitest";
import { ACK_BYTES, StreamReceiver } from "./stream";

const dataFrame = (channel: number, index: number, text: string) => frameBytes(channel, FRAME_DATA, index, text);

const dataOf = (env: unknown) => new TextDecoder().decode((env as { message: { bytes: Uint8Array } }).message.bytes);

describe("the channel stream", () => {
  it("delivers every message in order and acknowledges what it handled in steps", () => {
    const text = "x".repeat(60 * 1024);
    const chunks = Array.from({ length: 10 }, (_, i) => dataFrame(4, i, text));
    const delivered: string[] = [];
    const acks: number[] = [];
    const receiver = new StreamReceiver({
      deliver: (batch) => batch.forEach(([, env]) => delivered.push(dataOf(env))),
      acknowledge: (bytes) => acks.push(bytes),
      resume: () => {},
      afterBatch: () => undefined,
    });
    expect(chunks.map((c) => receiver.receive(c))).toEqual(Array(10).fill(true));
    expect(delivered).toEqual(Array(10).fill(text));
    const total = chunks.reduce((n, c) => n + c.length, 0);
    expect(acks.every((a) => a >= ACK_BYTES)).toBe(true);
    const acked = acks.reduce((a, b) => a + b, 0);
    expect(acked).toBeLessThanOrEqual(total);
    expect(total - acked).toBeLessThan(ACK_BYTES);
  });

  it("pauses and holds its acknowledgement while the page owes a frame, then resumes", async () => {
    const big = "y".repeat(ACK_BYTES);
    const events: string[] = [];
    let drawFrame: () => void = () => {};
    let asked = 0;
    const receiver = new StreamReceiver({
      deliver: (batch) => batch.forEach(([, env]) => events.push(`data ${(env as { index: number }).index}`)),
      acknowledge: (bytes) => events.push(`ack ${bytes}`),
      resume: () => events.push("resume"),
      afterBatch: () => (++asked === 1 ? new Promise<void>((resolve) => (drawFrame = resolve)) : undefined),
    });
    const first = dataFrame(1, 0, big);
    expect(receiver.receive(first)).toBe(false);
    expect(events).toEqual(["data 0"]);
    drawFrame();
    await Promise.resolve();
    expect(events).toEqual(["data 0", `ack ${first.length}`, "resume"]);
    expect(receiver.receive(dataFrame(1, 1, "z"))).toBe(true);
    expect(events.at(-1)).toBe("data 1");
  });

  it("goes on after a consumer that throws", () => {
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (e: unknown) => errors.push(e);
    try {
      let calls = 0;
      const receiver = new StreamReceiver({
        deliver: () => {
          if (++calls === 1) throw new Error("consumer failed");
        },
        acknowledge: () => {},
        resume: () => {},
        afterBatch: () => undefined,
      });
      expect(receiver.receive(dataFrame(1, 0, "a"))).toBe(true);
      expect(receiver.receive(dataFrame(1, 1, "b"))).toBe(true);
      expect(calls).toBe(2);
      expect(errors).toHaveLength(1);
    } finally {
      console.error = original;
    }
  });
});
