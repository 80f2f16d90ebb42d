// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentSettings, FONT_MAX, loadSettings, stepFontSize, subscribeSettings, updateSettings } from "./store";

const KEY = "quorvallen.settings";

describe("settings store", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it.each([
    { stored: null, settings: { fontSize: 12.5, shell: null, checkpoints: true, autoReview: true, darkTerminals: false } },
    { stored: "{not json", settings: { fontSize: 12.5, shell: null, checkpoints: true, autoReview: true, darkTerminals: false } },
    { stored: "[1,2]", settings: { fontSize: 12.5, shell: null, checkpoints: true, autoReview: true, darkTerminals: false } },
    { stored: '{"fontSize":14,"darkTerminals":true}', settings: { fontSize: 14, shell: null, checkpoints: true, autoReview: true, darkTerminals: true } },
    { stored: '{"fontSize":"big","later":1}', settings: { fontSize: "big", shell: null, checkpoints: true, autoReview: true, darkTerminals: false, later: 1 } },
  ])("loads $stored", ({ stored, settings }) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(loadSettings()).toEqual(settings);
  });

  it("writes every key in order, keeps unknown keys and notifies listeners at once", () => {
    localStorage.setItem(KEY, '{"later":"x","fontSize":13}');
    loadSettings();
    const seen: number[] = [];
    const stop = subscribeSettings(() => seen.push(currentSettings().fontSize));
    updateSettings({ fontSize: 15 });
    expect(seen).toEqual([15]);
    expect(localStorage.getItem(KEY)).toBe(
      '{"fontSize":15,"shell":null,"checkpoints":true,"autoReview":true,"darkTerminals":false,"later":"x"}',
    );
    stop();
    updateSettings({ fontSize: 16 });
    expect(seen).toEqual([15]);
  });

  it("replaces damaged text with valid JSON at the first change", () => {
    localStorage.setItem(KEY, "{oops");
    loadSettings();
    updateSettings({ darkTerminals: true });
    expect(JSON.parse(localStorage.getItem(KEY)!)).toMatchObject({ fontSize: 12.5, darkTerminals: true });
  });

  it("keeps working in memory when storage refuses", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(loadSettings().fontSize).toBe(12.5);
    updateSettings({ shell: "/bin/zsh" });
    expect(currentSettings().shell).toBe("/bin/zsh");
  });

  it.each([
    [12.5, 1, 13],
    [12.3, -1, 12],
    [12.3, 1, 13],
    [10, -1, 9.5],
    [17.75, 1, 18.5],
  ] as const)("%s stepped %s lands on %s", (size, dir, next) => {
    expect(stepFontSize(size, dir)).toBe(next);
  });

  it("reaches the top of the range in eleven steps from the default", () => {
    let size = 12.5;
    for (let i = 0; i < 11; i++) size = stepFontSize(size, 1);
    expect(size).toBe(FONT_MAX);
  });
});
