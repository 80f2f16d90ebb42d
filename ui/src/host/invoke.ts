import { hostCall } from "./bridge";

/**
 * Calls one of the core's commands. Resolves with its JSON value (null for
 * commands without a result) or rejects with its message string, unchanged.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // Channels serialise themselves as "__CHANNEL__:<id>" through toJSON.
  return hostCall(cmd, JSON.parse(JSON.stringify(args)) as Record<string, unknown>) as Promise<T>;
}
