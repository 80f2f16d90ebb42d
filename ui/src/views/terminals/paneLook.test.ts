import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { paneKeyAction } from "./paneKeys";
import { BlinkTimeout, BLINK_FOR_MS, statusPill } from "./paneLook";
import type { PaneStatus } from "./paneSpecs";

describe("statusPill", () => {
  it.each<[PaneStatus, number | null, string, string]>([
    ["working", null, "Working", "working"],
    ["idle", null, "Idle", "idle"],
    ["waiting", null, "Needs you", "waiting"],
    ["starting", null, "Starting", "idle"],
    ["exited", 0, "Done", "idle"],
    ["exited", 1, "Exited · 1", "exited"],
    ["exited", 3221225786, "Exited · 3221225786", "exited"],
    ["exited", null, "Exited", "exited"],
  ])("%s with code %s", (status, code, text, tone) => {
    expect(statusPill(status, code)).toEqual({ text, tone });
  });
});

describe("paneKeyAction", () => {
  const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
    key: k,
    ctrlKey: mods.ctrl ?? false,
    shiftKey: mods.shift ?? false,
    altKey: mods.alt ?? false,
  });
  it.each([
    [key("T", { ctrl: true, shift: true }), false, "app"],
    [key("w", { ctrl: true, shift: true }), false, "app"],
    [key("Enter", { ctrl: true, shift: true }), false, "app"],
    [key("k", { ctrl: true }), false, "app"],
    [key("P", { ctrl: true }), false, "app"],
    [key("p", { ctrl: true, shift: true }), false, "pass"],
    [key("k", { ctrl: true, alt: true }), false, "pass"],
    [key("c", { ctrl: true }), false, "pass"],
    [key("c", { ctrl: true }), true, "copy"],
    [key("C", { ctrl: true, shift: true }), false, "copy"],
    [key("c", { ctrl: true, alt: true }), true, "pass"],
    [key("v", { ctrl: true }), false, "paste"],
    [key("V", { ctrl: true, shift: true }), false, "paste"],
    [key("v", { ctrl: true, alt: true }), false, "pass"],
    [key("a"), true, "pass"],
  ])("%j with selection %s -> %s", (event, selection, action) => {
    expect(paneKeyAction(event, selection)).toBe(action);
  });
});

describe("BlinkTimeout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("rests the cursor after a quiet spell, keeps it blinking while in use and wakes it on use", () => {
    const calls: boolean[] = [];
    const blink = new BlinkTimeout((on) => calls.push(on));
    vi.advanceTimersByTime(BLINK_FOR_MS - 1);
    blink.wake();
    vi.advanceTimersByTime(BLINK_FOR_MS - 1);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([false]);
    vi.advanceTimersByTime(BLINK_FOR_MS * 3);
    blink.wake();
    blink.wake();
    expect(calls).toEqual([false, true]);
    blink.dispose();
    vi.advanceTimersByTime(BLINK_FOR_MS * 2);
    expect(calls).toEqual([false, true]);
  });
});
