// The window-wide keyboard: frame shortcuts, and the web view's own reload,
// print and find keys that would break the app if they ran.

export type KeyLike = { key: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean };
export type FrameKey = "palette" | "new-shell" | "close-pane" | "zoom" | "swallow" | null;

const SWALLOWED_WITH_CTRL = new Set(["r", "p", "f", "g", "j", "u"]);

export function frameKeyAction(e: KeyLike): FrameKey {
  const k = e.key.toLowerCase();
  if (e.ctrlKey && !e.altKey) {
    if (!e.shiftKey && (k === "k" || k === "p")) return "palette";
    if (e.shiftKey && k === "t") return "new-shell";
    if (e.shiftKey && k === "w") return "close-pane";
    if (e.shiftKey && k === "enter") return "zoom";
  }
  if (k === "f5" || (e.ctrlKey && SWALLOWED_WITH_CTRL.has(k))) return "swallow";
  return null;
}

/** The combinations the frame acts on; terminal panes pass these through to the window. */
export function isAppShortcut(e: KeyLike): boolean {
  const action = frameKeyAction(e);
  return action !== null && action !== "swallow";
}
