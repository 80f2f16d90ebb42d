// Where the keyboard goes when another view is shown: into the view, so that
// the next Tab moves on from its first control rather than from the page.
import { useEffect, useRef } from "react";
import type { ViewId } from "./views";

const CONTROLS = [
  "button:not([disabled])",
  "a[href]",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(", ");

// A control taken out of the tab order (a radio group's unmarked choices) is no first stop.
const first = (within: Element): HTMLElement | null =>
  Array.from(within.querySelectorAll<HTMLElement>(CONTROLS)).find((el) => el.tabIndex >= 0 && !el.closest("[hidden]")) ?? null;

/**
 * Focuses the view's main area (an element it marks `data-view-focus`, or
 * its first control inside), else its first control, else the view itself.
 */
export function focusView(view: HTMLElement): void {
  const main = view.querySelector<HTMLElement>("[data-view-focus]");
  let target = main && (main.matches(CONTROLS) ? main : first(main));
  target ??= first(view);
  if (target === null) {
    view.tabIndex = -1;
    target = view;
  }
  target.focus({ preventScroll: true });
}

/** Moves the focus into each view as it is shown (not at the page's start). */
export function useViewFocus(view: ViewId): void {
  const shown = useRef(view);
  useEffect(() => {
    if (shown.current === view) return;
    shown.current = view;
    const element = document.querySelector<HTMLElement>(`.view[data-view="${view}"]`);
    // A view that placed the focus itself as it appeared (the Board's task
    // composer, asked for by the palette) keeps it there.
    const placed = element?.contains(document.activeElement) && document.activeElement !== element;
    if (element && !placed) focusView(element);
  }, [view]);
}
