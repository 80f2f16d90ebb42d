// The window-wide keyboard: frame shortcuts, and the web view's own reload,
// print and find keys that would break the app if they ran.

/** `code` names the physical key (Shift changes `key` for the digits). */
export type KeyLike = { key: string; code?: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean };
/** The pane keys: the next or previous pane, or the pane of a number from 1 to 9. */
export type PaneMove = "next-pane" | "previous-pane" | `pane-${number}`;
export type FrameKey = "palette" | "new-shell" | "close-pane" | "zoom" | PaneMove | "swallow" | null;

const SWALLOWED_WITH_CTRL = new Set(["r", "p", "f", "g", "j", "u"]);

export function frameKeyAction(e: KeyLike): FrameKey {
  const k = e.key.toLowerCase();
  if (e.ctrlKey && !e.altKey) {
    if (!e.shiftKey && (k === "k" || k === "p")) return "palette";
    if (e.shiftKey && k === "t") return "new-shell";
    if (e.shiftKey && k === "w") return "close-pane";
    if (e.shiftKey && k === "enter") return "zoom";
    // The terminal emulators' and browsers' tab keys; Tab itself belongs to the program.
    if (!e.shiftKey && k === "pagedown") return "next-pane";
    if (!e.shiftKey && k === "pageup") return "previous-pane";
    const digit = e.code?.match(/^Digit([1-9])$/);
    if (e.shiftKey && digit) return `pane-${Number(digit[1])}`;
  }
  if (k === "f5" || (e.ctrlKey && SWALLOWED_WITH_CTRL.has(k))) return "swallow";
  return null;
}

/** The combinations the frame acts on; terminal panes pass these through to the window. */
export function isAppShortcut(e: KeyLike): boolean {
  const action = frameKeyAction(e);
  return action !== null && action !== "swallow";
}
