// A stand-in for the desktop host in page tests: it answers the bridge's call
// events the way the real host does, so tests exercise the whole command layer.
import { deliverForTest } from "../host/bridge";

export type HostCall = { cmd: string; args: Record<string, unknown> };
type Handler = (args: Record<string, unknown>) => unknown;

export class FakeHost {
  readonly calls: HostCall[] = [];
  private handlers = new Map<string, Handler>();
  private listener = (event: Event) => {
    const { id, cmd, args } = JSON.parse((event as CustomEvent<string>).detail) as {
      id: number;
      cmd: string;
      args: Record<string, unknown>;
    };
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    let reply: unknown;
    if (!handler) {
      reply = { id, ok: false, error: `Command ${cmd} not found` };
    } else {
      try {
        reply = { id, ok: true, value: handler(args) ?? null };
      } catch (e) {
        reply = { id, ok: false, error: e instanceof Error ? e.message : String(e) };
      }
    }
    // The real host answers on a later turn of the event loop.
    queueMicrotask(() => document.dispatchEvent(new CustomEvent("__qv_reply", { detail: JSON.stringify(reply) })));
  };

  constructor() {
    document.addEventListener("__qv_call", this.listener);
  }

  /** Answers `cmd` with the handler's value; a thrown error becomes the failure message. */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** Posts envelopes to a channel as the core would. */
  deliver(channelId: number, ...envelopes: unknown[]): void {
    deliverForTest(envelopes.map((e) => [channelId, e] as [number, unknown]));
  }

  dispose(): void {
    document.removeEventListener("__qv_call", this.listener);
  }
}

/** The channel id the page sent for `key`, read back from its "__CHANNEL__:<id>" form. */
export function channelIdOf(args: Record<string, unknown>, key: string): number {
  const text = String(args[key]);
  const match = /^__CHANNEL__:(\d+)$/.exec(text);
  if (!match) throw new Error(`${key} is not a channel: ${text}`);
  return Number(match[1]);
}
