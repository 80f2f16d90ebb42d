// Work the page must finish before the window closes, such as a save still
// waiting out its delay. Before it closes the window the host sends a
// cancelable "__qv_closing" event; the page cancels it while it has
// something to finish, and answers "__qv_closed" once every flush has
// settled. The host waits for that answer a few seconds at most.

type Flush = () => Promise<unknown> | void;

const CLOSING_EVENT = "__qv_closing";
const CLOSED_EVENT = "__qv_closed";

const flushes = new Set<Flush>();
let installed = false;

function onClosing(event: Event): void {
  if (flushes.size === 0) return;
  event.preventDefault();
  const pending = [...flushes].map((flush) => Promise.resolve().then(flush));
  void Promise.allSettled(pending).then(() => document.dispatchEvent(new Event(CLOSED_EVENT)));
}

/** Runs `flush` when the window is about to close; answers the way to stop. */
export function beforeClose(flush: Flush): () => void {
  if (!installed && typeof document !== "undefined") {
    installed = true;
    document.addEventListener(CLOSING_EVENT, onClosing);
  }
  flushes.add(flush);
  return () => void flushes.delete(flush);
}

const ASKED_EVENT = "__qv_close_asked";

/**
 * The window manager's close (Alt+F4) asks the page first: `asks` answers
 * true when the page keeps the window open to ask the user, who then closes
 * it, or not, through the page's own Close.
 */
export function onCloseAsked(asks: () => boolean): () => void {
  const listener = (event: Event) => {
    if (asks()) event.preventDefault();
  };
  document.addEventListener(ASKED_EVENT, listener);
  return () => document.removeEventListener(ASKED_EVENT, listener);
}
