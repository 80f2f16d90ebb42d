import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AgentPicker } from "./AgentPicker";
import { countTooltip, menuPlacement, moreAgentsLabel } from "./pickerLogic";
import type { AgentLike } from "./paneSpecs";

const catalogue: AgentLike[] = [
  { id: "claude", name: "Claude Code", command: "claude", monogram: "CC", installed: true, install: "x" },
  { id: "codex", name: "Codex", command: "codex", monogram: "CX", installed: false, install: "npm install -g @openai/codex" },
  { id: "kimi", name: "Kimi", command: "kimi", monogram: "KM", installed: false, install: null },
];

describe("picker rules", () => {
  it.each([
    [1, 2, false, "Start one Codex"],
    [2, 2, true, "Start 2 Codex agents, each on its own branch"],
    [3, 2, false, "Only 2 more terminals fit on this PC's tier"],
    [2, 1, false, "Only 1 more terminal fits on this PC's tier"],
    [1, -3, false, "Only 0 more terminals fit on this PC's tier"],
  ])("count %i with capacity %i", (n, cap, own, text) => {
    expect(countTooltip("Codex", n, cap, own)).toBe(text);
  });

  it("opens upwards near the bottom when there is more room above, never shorter than 160", () => {
    expect(menuPlacement(100, 130, 900)).toEqual({ upwards: false, maxHeight: 726 });
    expect(menuPlacement(800, 830, 900)).toEqual({ upwards: true, maxHeight: 744 });
    expect(menuPlacement(60, 90, 300)).toEqual({ upwards: false, maxHeight: 166 });
    expect(menuPlacement(70, 100, 200)).toEqual({ upwards: false, maxHeight: 160 });
  });

  it("labels the expander", () => {
    expect(moreAgentsLabel(false, 7)).toBe("Add 7 more agents");
    expect(moreAgentsLabel(true, 1)).toBe("Hide 1 more agent");
  });
});

describe("AgentPicker", () => {
  afterEach(cleanup);
  const props = {
    agents: catalogue,
    shell: "/bin/bash",
    label: "Start an agent",
    capacity: 2,
    canIsolate: true,
    ownBranch: false,
    onPickAgent: vi.fn(),
    onPickShell: vi.fn(),
    onInstall: vi.fn(),
    onOpen: vi.fn(),
    onOwnBranchChange: vi.fn(),
  };

  it("starts agents, offers installs and closes on Escape", () => {
    render(<AgentPicker {...props} />);
    fireEvent.click(screen.getByText("Start an agent"));
    expect(props.onOpen).toHaveBeenCalled();
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(screen.getByText("×3").closest("button")!.disabled).toBe(true);
    fireEvent.click(screen.getByText("×2"));
    expect(props.onPickAgent).toHaveBeenCalledWith(catalogue[0], 2);
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(screen.getByText("Start an agent"));
    fireEvent.click(screen.getByText(/Add 2 more agents/));
    expect(screen.getByText("manual")).toBeTruthy();
    fireEvent.click(screen.getByText("Install"));
    expect(props.onInstall).toHaveBeenCalledWith(catalogue[1]);

    fireEvent.click(screen.getByText("Start an agent"));
    fireEvent.click(screen.getByRole("menuitemcheckbox"));
    expect(props.onOwnBranchChange).toHaveBeenCalledWith(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("is worked with the arrow keys from the moment it opens", () => {
    render(<AgentPicker {...props} />);
    const opener = screen.getByText("Start an agent");
    opener.focus();
    fireEvent.keyDown(opener, { key: "ArrowDown" });
    const focused = () => document.activeElement as HTMLElement;
    expect(focused().getAttribute("role")).toBe("menuitemcheckbox");
    const key = (k: string) => fireEvent.keyDown(focused(), { key: k });
    key("ArrowDown");
    expect(focused().textContent).toContain("Claude Code");
    key("ArrowDown");
    expect(focused().textContent).toBe("×1");
    key("ArrowDown");
    // ×3 and ×4 do not fit, so the next entry is the shell.
    key("ArrowDown");
    expect(focused()).toBe(screen.getByTestId("pick-shell"));
    key("End");
    expect(focused().textContent).toMatch(/^Add 2 more agents/);
    key("ArrowDown");
    expect(focused().getAttribute("role")).toBe("menuitemcheckbox");
    key("ArrowUp");
    expect(focused().textContent).toMatch(/^Add 2 more agents/);
    key("Home");
    key("ArrowDown");
    // Enter on the focused entry presses it.
    fireEvent.click(focused());
    expect(props.onPickAgent).toHaveBeenCalledWith(catalogue[0], 1);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("gives the keyboard back to its button on Escape", () => {
    render(<AgentPicker {...props} />);
    fireEvent.click(screen.getByText("Start an agent"));
    expect(screen.getByRole("menu").contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(screen.getByText("Start an agent"));
  });

  it("closes when the keyboard leaves it, and stays open while the keyboard moves within it", () => {
    render(
      <>
        <AgentPicker {...props} />
        <button type="button">Change folder</button>
      </>,
    );
    fireEvent.click(screen.getByText("Start an agent"));
    const inside = screen.getByTestId("pick-shell");
    // Focus moving between the entries keeps the menu.
    fireEvent.blur(document.activeElement!, { relatedTarget: inside });
    inside.focus();
    expect(screen.getByRole("menu")).toBeTruthy();
    // Tab past the last entry: the focus goes on to the page's next control.
    const next = screen.getByText("Change folder");
    fireEvent.blur(inside, { relatedTarget: next });
    next.focus();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(next);
  });

  it("disables starts but not installs when full, and says when nothing is installed", () => {
    render(<AgentPicker {...props} agents={catalogue.map((a) => ({ ...a, installed: false }))} capacity={0} />);
    fireEvent.click(screen.getByText("Start an agent"));
    expect(screen.getByText("No agent CLIs installed yet")).toBeTruthy();
    expect(screen.queryByRole("menuitemcheckbox")).toBeNull();
    expect((screen.getByTestId("pick-shell") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText(/Add 3 more agents/));
    expect((screen.getAllByText("Install")[0] as HTMLButtonElement).disabled).toBe(false);
  });
});
