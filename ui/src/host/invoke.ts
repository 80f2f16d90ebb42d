import { hostCall } from "./bridge";

/**
 * Calls one of the core's commands. Resolves with its JSON value (null for
 * commands without a result) or rejects with its message string, unchanged.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // Channels serialise themselves as "__CHANNEL__:<id>" through toJSON.
  let plain: Record<string, unknown>;
  try {
    plain = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
  } catch (error) {
    // Callers handle failures as rejections; arguments that cannot become JSON are one.
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
  return hostCall(cmd, plain) as Promise<T>;
}
