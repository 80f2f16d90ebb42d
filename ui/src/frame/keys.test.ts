import { describe, expect, it } from "vitest";
import { frameKeyAction, isAppShortcut } from "./keys";

const k = (key: string, mods = "", code?: string) => ({
  key,
  code,
  ctrlKey: mods.includes("c"),
  shiftKey: mods.includes("s"),
  altKey: mods.includes("a"),
});

describe("frameKeyAction", () => {
  it.each([
    [k("k", "c"), "palette"],
    [k("K", "c"), "palette"],
    [k("p", "c"), "palette"],
    [k("P", "cs"), "swallow"],
    [k("k", "cs"), null],
    [k("k", "ca"), null],
    [k("T", "cs"), "new-shell"],
    [k("t", "c"), null],
    [k("t", "csa"), null],
    [k("W", "cs"), "close-pane"],
    [k("Enter", "cs"), "zoom"],
    [k("Enter", "c"), null],
    [k("F5", ""), "swallow"],
    [k("F5", "sa"), "swallow"],
    [k("r", "c"), "swallow"],
    [k("R", "cs"), "swallow"],
    [k("f", "ca"), "swallow"],
    [k("g", "c"), "swallow"],
    [k("j", "c"), "swallow"],
    [k("u", "c"), "swallow"],
    [k("r", ""), null],
    [k("c", "c"), null],
    [k("v", "c"), null],
    [k("a", "c"), null],
    [k("PageDown", "c"), "next-pane"],
    [k("PageUp", "c"), "previous-pane"],
    [k("PageDown", ""), null],
    [k("PageDown", "cs"), null],
    [k("PageUp", "ca"), null],
    [k("!", "cs", "Digit1"), "pane-1"],
    [k("(", "cs", "Digit9"), "pane-9"],
    [k("1", "c", "Digit1"), null],
    [k(")", "cs", "Digit0"), null],
  ])("%o -> %s", (event, action) => {
    expect(frameKeyAction(event)).toBe(action);
  });

  it.each([
    [k("k", "c"), true],
    [k("T", "cs"), true],
    [k("Enter", "cs"), true],
    [k("PageDown", "c"), true],
    [k("@", "cs", "Digit2"), true],
    [k("r", "c"), false],
    [k("c", "c"), false],
  ])("isAppShortcut %o is %s", (event, yes) => {
    expect(isAppShortcut(event)).toBe(yes);
  });
});
