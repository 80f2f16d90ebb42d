// The transport between the page and the core. The host injects a bridge
// into the top frame only; the page reaches it through DOM events carrying
// JSON text. Channel messages come as frames through the host's web process
// extension, which gives the app's own top page alone the entry
// window.__qv_channels (see stream.ts); each batch of [channelId, envelope]
// pairs goes through window.__qv_deliver.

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
  if (location.protocol === "quorvallen:") {
    const pacer = new FramePacer({
      now: () => performance.now(),
      requestFrame: (callback) => requestAnimationFrame(callback),
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      visible: () => document.visibilityState !== "hidden",
    });
    openChannelStream((window as unknown as { __qv_channels?: ChannelsEntry }).__qv_channels, pacer);
  }
}

/** The entry the host's web process extension gives the app's own page. */
export type ChannelsEntry = {
  /**
   * Opens the stream, once per page load. deliver(buffer, length) gets whole
   * frames at the front of a buffer the extension reuses, and answers false
   * to pause it; closed(why) is called if the stream ends.
   */
  open: (deliver: (buffer: ArrayBuffer, length: number) => boolean, closed: (why: string) => void) => void;
  acknowledge: (bytes: number) => void;
  /**
   * Reports that `total` bytes of a channel's output have been processed
   * since it began (a terminal's flow control); false while the stream
   * cannot take it.
   */
  acknowledgeChannel?: (channel: number, total: number) => boolean;
  resume: () => void;
};

// How the open stream takes the page's reports of what it has processed of a
// channel; null while no stream is open.
let reportOnStream: ((channel: number, total: number) => boolean) | null = null;

/**
 * Reports on the channel stream that `total` bytes of a channel's output have
 * been processed. False when the stream cannot take it (not open yet, closed,
 * or an extension without such reports): the caller sends it another way.
 */
export function reportChannelProcessed(channel: number, total: number): boolean {
  return reportOnStream !== null && reportOnStream(channel, total);
}

export const MISSING_STREAM =
  "The channel stream is missing: the host's page extension did not load, so terminals and other live views get no output";

/** Opens the page's channel stream through the extension's entry; false (said on the console) without one. */
export function openChannelStream(entry: ChannelsEntry | undefined, pacer: { afterBatch: () => Promise<void> | undefined }): boolean {
  if (!entry) {
    console.error(MISSING_STREAM);
    return false;
  }
  const receiver = new StreamReceiver({
    // Looked up each time: tests and benches tap deliveries there.
    deliver: (batch) => (window as unknown as { __qv_deliver: (b: [number, unknown][]) => void }).__qv_deliver(batch),
    acknowledge: (bytes) => entry.acknowledge(bytes),
    resume: () => entry.resume(),
    afterBatch: () => pacer.afterBatch(),
  });
  const report = entry.acknowledgeChannel;
  const onStream = typeof report === "function" ? (channel: number, total: number) => report.call(entry, channel, total) === true : null;
  try {
    entry.open(
      (buffer, length) => receiver.receive(new Uint8Array(buffer, 0, length)),
      (why) => {
        if (reportOnStream === onStream) reportOnStream = null;
        console.error(`channel stream closed: ${why}`);
      },
    );
  } catch (error) {
    console.error(error);
    return false;
  }
  reportOnStream = onStream;
  return true;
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
