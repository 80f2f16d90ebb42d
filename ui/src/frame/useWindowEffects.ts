import { useEffect, useEffectEvent } from "react";
import type { Effects } from "../tiers/tiers";
import { frameKeyAction, type FrameKey } from "./keys";

/** Keeps the document's theme attributes in step with the tier and the settings. */
export function useDocumentAttributes(effects: Effects, darkTerminals: boolean, fontSize: unknown): void {
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.effects = effects;
    root.dataset.term = darkTerminals ? "dark" : "paper";
    root.style.setProperty("--code-size", `${typeof fontSize === "number" ? fontSize : 12.5}px`);
  }, [effects, darkTerminals, fontSize]);

  useEffect(() => {
    const root = document.documentElement;
    const focus = () => (root.dataset.inactive = "");
    const blur = () => (root.dataset.inactive = "1");
    if (document.hasFocus()) focus();
    else blur();
    window.addEventListener("focus", focus);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("focus", focus);
      window.removeEventListener("blur", blur);
    };
  }, []);
}

/** The window-wide key and context-menu listeners; `act` runs the frame's shortcuts. */
export function useWindowKeys(act: (action: Exclude<FrameKey, "swallow" | null>) => void): void {
  const run = useEffectEvent(act);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = frameKeyAction(e);
      if (action === null) return;
      e.preventDefault();
      if (action !== "swallow") run(action);
    };
    const onMenu = (e: MouseEvent) => e.preventDefault();
    window.addEventListener("keydown", onKey);
    window.addEventListener("contextmenu", onMenu);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("contextmenu", onMenu);
    };
  }, []);
}
