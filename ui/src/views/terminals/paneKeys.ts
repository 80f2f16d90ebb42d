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

// C0 controls but tab, line feed and carriage return, DEL, and the C1
// controls (U+0080-U+009F), which some programs read as the escape
// sequences they stand for.
// eslint-disable-next-line no-control-regex
const PASTE_CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;

/**
 * What a paste of `text` types. Pasted text is text, never keys: as an
 * xterm does by default, its control characters are left out, so no escape
 * ends a bracketed paste early (the shell would run what follows at once)
 * and no Ctrl+C or Ctrl+Z signals the program.
 */
export function pastedText(text: string): string {
  return text.replace(PASTE_CONTROLS, "");
}
