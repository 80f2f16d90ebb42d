import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../../test/fakeHost";
import { currentSettings, loadSettings } from "../../settings/store";
import { SettingsView } from "./SettingsView";

let host: FakeHost;
beforeEach(() => {
  localStorage.clear();
  loadSettings();
  host = new FakeHost()
    .on("detect_shells", () => [
      { name: "Bash", path: "/usr/bin/bash" },
      { name: "Zsh", path: "/usr/bin/zsh" },
    ])
    .on("plugin:app|version", () => "0.1.0");
});
afterEach(() => {
  cleanup();
  host.dispose();
});

async function show(props: Partial<Parameters<typeof SettingsView>[0]> = {}) {
  render(
    <SettingsView defaultShell="/usr/bin/zsh" isolate={false} onIsolate={() => {}} onOpenMachine={() => {}} onOpenSavings={() => {}} {...props} />,
  );
  await act(async () => {});
}

describe("SettingsView", () => {
  it("steps the text size up to 18 and down to 10, disabling the stepper at the ends", async () => {
    await show();
    const larger = screen.getByRole("button", { name: "Larger" });
    for (let i = 0; i < 11; i++) fireEvent.click(larger);
    expect(screen.getByTestId("font-size").textContent).toBe("18");
    expect(larger.getAttribute("aria-disabled")).toBe("true");
    const smaller = screen.getByRole("button", { name: "Smaller" });
    for (let i = 0; i < 16; i++) fireEvent.click(smaller);
    expect(currentSettings().fontSize).toBe(10);
    expect(smaller.getAttribute("aria-disabled")).toBe("true");
    expect(JSON.parse(localStorage.getItem("quorvallen.settings")!).fontSize).toBe(10);
  });

  it.each([
    { press: "Larger", presses: 11, end: "18" },
    { press: "Smaller", presses: 5, end: "10" },
  ])("keeps the keyboard on $press when it reaches its end, and further presses change nothing", async ({ press, presses, end }) => {
    await show();
    const pressed = screen.getByRole("button", { name: press });
    pressed.focus();
    for (let i = 0; i < presses; i++) fireEvent.click(pressed);
    expect(screen.getByTestId("font-size").textContent).toBe(end);
    expect(pressed.getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(pressed);
  });

  it("names the detected default shell, stores a chosen one and null for Automatic", async () => {
    await show();
    expect(screen.getByText("Detected for this PC: Zsh.")).toBeTruthy();
    const select = screen.getByRole("combobox", { name: "Shell for new terminals" });
    fireEvent.change(select, { target: { value: "/usr/bin/bash" } });
    expect(currentSettings().shell).toBe("/usr/bin/bash");
    fireEvent.change(select, { target: { value: "" } });
    expect(currentSettings().shell).toBeNull();
    expect(screen.getByText("Quorvallen v0.1.0")).toBeTruthy();
  });

  it("offers only Automatic and shows the default when shells and version cannot be read", async () => {
    host.on("detect_shells", () => {
      throw "failed";
    });
    host.on("plugin:app|version", () => {
      throw "failed";
    });
    await show({ defaultShell: "/bin/bash" });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Automatic"]);
    expect(screen.getByText("Detected for this PC: /bin/bash.")).toBeTruthy();
    expect(screen.getByText(/^Quorvallen\s*$/)).toBeTruthy();
  });

  it("switches write the opposite value; the branch switch goes to its owner", async () => {
    const onIsolate = vi.fn();
    await show({ isolate: true, onIsolate });
    const dark = screen.getByRole("switch", { name: "Dark terminals" });
    expect(dark.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(dark);
    expect(currentSettings().darkTerminals).toBe(true);
    expect(dark.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("switch", { name: "Start agents on their own branch" }));
    expect(onIsolate).toHaveBeenCalledWith(false);
  });
});
