// The transport between the page and the core. The host injects a bridge
// into the top frame only; the page reaches it through DOM events carrying
// JSON text. Channel messages come on one WebSocket whose address, with a
// one-time token, the bridge hands the page (see stream.ts); each batch of
// [channelId, envelope] pairs goes through window.__qv_deliver.

import { FramePacer } from "./pacing";
import { StreamReceiver } from "./stream";

export type Reply = { id: number; ok: true; value: unknown } | { id: number; ok: false; error: string };

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

const CALL_EVENT = "__qv_call";
const REPLY_EVENT = "__qv_reply";

let nextId = 1;
const pending = new Map<number, Pending>();
const callbacks = new Map<number, (envelope: unknown) => void>();
let installed = false;

function install(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  document.addEventListener(REPLY_EVENT, (event) => {
    const detail = (event as CustomEvent<string>).detail;
    let reply: Reply;
    try {
      reply = JSON.parse(detail) as Reply;
    } catch {
      return;
    }
    const p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (reply.ok) p.resolve(reply.value);
    else p.reject(reply.error);
  });
  (window as unknown as { __qv_deliver: (batch: [number, unknown][]) => void }).__qv_deliver = (batch) => {
    for (const [id, envelope] of batch) callbacks.get(id)?.(envelope);
  };
  // Only the app's own page has a host to stream from.
  if (location.protocol === "quorvallen:") openChannelStream().catch((error) => console.error(error));
}

async function openChannelStream(): Promise<void> {
  const pacer = new FramePacer({
    now: () => performance.now(),
    requestFrame: (callback) => requestAnimationFrame(callback),
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    visible: () => document.visibilityState !== "hidden",
  });
  const url = String(await hostCall("plugin:channels|open"));
  const socket = new WebSocket(url);
  socket.binaryType = "arraybuffer";
  const receiver = new StreamReceiver({
    // Looked up each time: tests and benches tap deliveries there.
    deliver: (batch) => (window as unknown as { __qv_deliver: (b: [number, unknown][]) => void }).__qv_deliver(batch),
    acknowledge: (bytes) => socket.send(String(bytes)),
    afterBatch: () => pacer.afterBatch(),
  });
  socket.onmessage = (event) => receiver.receive(new Uint8Array(event.data as ArrayBuffer));
  socket.onclose = (event) => {
    if (event.code !== 1001) console.error(`channel stream closed (${event.code})`);
  };
}

/** Sends one call to the host; resolves with its value or rejects with its message. */
export function hostCall(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  install();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const text = JSON.stringify({ id, cmd, args });
    document.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: text }));
  });
}

/** Registers a channel callback under a random unsigned 32-bit id. */
export function registerCallback(fn: (envelope: unknown) => void): number {
  install();
  let id: number;
  do {
    id = (Math.random() * 0x1_0000_0000) >>> 0;
  } while (callbacks.has(id));
  callbacks.set(id, fn);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

/** Test hook: delivers envelopes as the host would. */
export function deliverForTest(batch: [number, unknown][]): void {
  install();
  (window as unknown as { __qv_deliver: (b: [number, unknown][]) => void }).__qv_deliver(batch);
}
