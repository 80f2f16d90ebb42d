// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { beforeClose } from "./closing";

// The host's side: the cancelable event, and whether the page answered.
function closeWindow() {
  const answered = vi.fn();
  document.addEventListener("__qv_closed", answered, { once: true });
  const event = new CustomEvent("__qv_closing", { cancelable: true });
  const waits = !document.dispatchEvent(event);
  return { waits, answered };
}

const stops: (() => void)[] = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

describe("beforeClose", () => {
  it("holds the close until every flush has settled, failed ones included", async () => {
    let finish: () => void = () => {};
    stops.push(beforeClose(() => new Promise<void>((r) => (finish = r))));
    stops.push(beforeClose(() => Promise.reject(new Error("save failed"))));
    const { waits, answered } = closeWindow();
    expect(waits).toBe(true);
    await new Promise((r) => setTimeout(r, 10));
    expect(answered).not.toHaveBeenCalled();
    finish();
    await vi.waitFor(() => expect(answered).toHaveBeenCalledTimes(1));
  });

  it("lets the window close at once when nothing is registered", () => {
    const stop = beforeClose(() => {});
    stop();
    expect(closeWindow().waits).toBe(false);
  });
});
