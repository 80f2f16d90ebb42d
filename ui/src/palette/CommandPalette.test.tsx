import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandPalette } from "./CommandPalette";
import type { CommandEntry } from "./match";

const entry = (id: string, label: string): CommandEntry => ({ id, group: "Go to", label, icon: null, run: vi.fn() });

afterEach(cleanup);

describe("CommandPalette", () => {
  function openBehindTitleBar() {
    render(
      <>
        <button type="button">Terminals</button>
        <CommandPalette open commands={[entry("a", "Board"), entry("b", "Settings")]} onClose={() => {}} />
      </>,
    );
    return screen.getByTestId("palette-input");
  }

  it("keeps the focus in its input while Tab or Shift+Tab is pressed", () => {
    const input = openBehindTitleBar();
    expect(document.activeElement).toBe(input);
    for (const shiftKey of [false, true]) {
      const allowed = fireEvent.keyDown(input, { key: "Tab", shiftKey });
      expect([shiftKey, allowed, document.activeElement]).toEqual([shiftKey, false, input]);
    }
  });

  it("leaves the focus in its input when the list is pressed", () => {
    const input = openBehindTitleBar();
    const allowed = fireEvent.mouseDown(screen.getAllByRole("option")[1]);
    expect(allowed).toBe(false);
    expect(document.activeElement).toBe(input);
  });
});
