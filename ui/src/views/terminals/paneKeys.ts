// What a key-down in a terminal pane does before the terminal sees it.
import { isAppShortcut, type KeyLike } from "../../frame/keys";

/**
 * "app": the frame's shortcut, left to the window; "copy" and "paste": the
 * pane's clipboard keys; "pass": the program gets the key (plain Ctrl+C
 * without a selection interrupts it).
 */
export type PaneKey = "app" | "copy" | "paste" | "pass";

export function paneKeyAction(e: KeyLike, hasSelection: boolean): PaneKey {
  if (isAppShortcut(e)) return "app";
  const k = e.key.toLowerCase();
  if (e.ctrlKey && !e.altKey && k === "c" && (e.shiftKey || hasSelection)) return "copy";
  if (e.ctrlKey && !e.altKey && k === "v") return "paste";
  return "pass";
}
