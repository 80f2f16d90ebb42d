import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { FakeHost } from "./test/fakeHost";
import { loadSettings } from "./settings/store";
import { devServerSink } from "./views/terminals/devServer";
import { keepsUnsaved } from "./frame/unsaved";

// The panes themselves are the terminal pane's business; here only the frame's state matters.
vi.mock("./views/terminals/TerminalPane", () => ({ TerminalPane: () => null }));

const agents = [
  { id: "claude", name: "Claude Code", command: "claude", monogram: "CC", installed: true, path: "/usr/bin/claude", install: "curl" },
  { id: "kimi", name: "Kimi", command: "kimi", monogram: "KM", installed: false, path: null, install: null },
];

let host: FakeHost;
beforeEach(() => {
  localStorage.clear();
  loadSettings();
  host = new FakeHost()
    .on("detect_agents", () => agents)
    .on("system_load", () => ({ cpuPercent: 20, availableMemoryGb: 8, totalMemoryGb: 16 }))
    .on("diagnose_machine", () => {
      throw "not yet";
    });
});
afterEach(() => {
  cleanup();
  host.dispose();
});

const flush = () => act(async () => {});

/** Opens the palette, types `query`, runs the first entry and answers the entries that were listed. */
function paletteRun(query: string): HTMLElement[] {
  fireEvent.keyDown(window, { key: "k", ctrlKey: true });
  const input = screen.getByTestId("palette-input");
  fireEvent.change(input, { target: { value: query } });
  const options = screen.queryAllByRole("option");
  fireEvent.keyDown(input, { key: "Enter" });
  return options;
}

describe("App", () => {
  it("opens a fresh profile on the Machine screen and Continue leads to Terminals for good", async () => {
    render(<App />);
    await flush();
    expect(screen.getByTestId("view-machine")).toBeTruthy();
    expect(screen.getByText("Ready")).toBeTruthy();
    fireEvent.click(screen.getByTestId("machine-continue"));
    expect(screen.getByTestId("tab-terminals").getAttribute("aria-current")).toBe("page");
    expect(localStorage.getItem("quorvallen.onboarded")).toBe("1");
    cleanup();
    render(<App />);
    await flush();
    expect(screen.queryByTestId("view-machine")).toBeNull();
    expect(screen.getByTestId("tab-terminals").getAttribute("aria-current")).toBe("page");
  });

  it("toggles the palette with Ctrl+K and runs the chosen view", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    render(<App />);
    await flush();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const input = screen.getByTestId("palette-input");
    fireEvent.change(input, { target: { value: "tidy" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.queryByTestId("palette-input")).toBeNull();
    expect(screen.getByTestId("tab-organizer").getAttribute("aria-current")).toBe("page");
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(screen.queryByTestId("palette-input")).toBeNull();
  });

  it("remembers the chosen project folder and names it", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    host.on("plugin:dialog|open", () => "/home/dev/shop");
    render(<App />);
    await flush();
    expect(screen.getByTestId("project-chip").textContent).toBe("Open a project");
    expect(screen.getByText("No project open")).toBeTruthy();
    fireEvent.click(screen.getByTestId("project-chip"));
    await flush();
    expect(screen.getByTestId("project-chip").textContent).toBe("shop");
    expect(localStorage.getItem("quorvallen.project")).toBe("/home/dev/shop");
    expect(host.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { directory: true, multiple: false, title: "Open project folder" },
    });
  });

  it("keeps the project when the folder dialog is cancelled", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    host.on("plugin:dialog|open", () => null);
    render(<App />);
    await flush();
    fireEvent.click(screen.getByTestId("project-chip"));
    await flush();
    expect(screen.getByTestId("project-chip").textContent).toBe("app");
    expect(localStorage.getItem("quorvallen.project")).toBe("/srv/app");
  });

  it.each([
    { leaving: "the window's Close", press: () => fireEvent.click(screen.getByLabelText("Close")), cmd: "plugin:window|close", question: "Close the window anyway?", go: "Close window" },
    { leaving: "another project", press: () => fireEvent.click(screen.getByTestId("project-chip")), cmd: "plugin:dialog|open", question: "Open another project anyway?", go: "Open another" },
  ])("asks before $leaving drops unsaved edits, and goes on only when told", async ({ press, cmd, question, go }) => {
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    host.on("plugin:window|close", () => null).on("plugin:dialog|open", () => null);
    let unsaved = ["main.ts", "util.ts"];
    const stop = keepsUnsaved(() => unsaved);
    try {
      render(<App />);
      await flush();
      press();
      await flush();
      expect(screen.getByRole("alertdialog").textContent).toContain(`2 files have unsaved changes. ${question}`);
      expect(document.activeElement?.textContent).toBe("Cancel");
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(host.callsOf(cmd)).toEqual([]);

      unsaved = ["main.ts"];
      press();
      await flush();
      expect(screen.getByRole("alertdialog").textContent).toContain(`main.ts has unsaved changes. ${question}`);
      fireEvent.click(screen.getByText(go));
      await flush();
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(host.callsOf(cmd)).toHaveLength(1);

      // Nothing unsaved: nothing asked.
      unsaved = [];
      press();
      await flush();
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(host.callsOf(cmd)).toHaveLength(2);
    } finally {
      stop();
    }
  });

  it("asks at the window manager's close over unsaved edits, and leaves a close with nothing unsaved to the host", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    host.on("plugin:window|close", () => null);
    let unsaved = ["main.ts"];
    const stop = keepsUnsaved(() => unsaved);
    // What the host sends before a close the window manager asked for.
    const askClose = () => document.dispatchEvent(new CustomEvent("__qv_close_asked", { cancelable: true }));
    try {
      render(<App />);
      await flush();
      expect(askClose()).toBe(false);
      await flush();
      expect(screen.getByRole("alertdialog").textContent).toContain("main.ts has unsaved changes. Close the window anyway?");
      fireEvent.click(screen.getByText("Close window"));
      await flush();
      expect(host.callsOf("plugin:window|close")).toHaveLength(1);

      unsaved = [];
      expect(askClose()).toBe(true);
      await flush();
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(host.callsOf("plugin:window|close")).toHaveLength(1);
    } finally {
      stop();
    }
  });

  it("offers the palette's terminal entries for the panes as they are now", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    render(<App />);
    await flush();
    const runFromPalette = (query: string) => paletteRun(query).map((o) => o.textContent);
    expect(runFromPalette("New terminal")[0]).toContain("New terminal");
    expect(runFromPalette("maximize")[0]).toContain("Maximize focused terminal");
    expect(runFromPalette("restore")[0]).toContain("Restore terminal layout");
    expect(runFromPalette("maximize")[0]).toContain("Maximize focused terminal");
  });

  it("finds an open pane in the palette and moves between panes by keyboard", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    host.on("detect_agents", () => [
      ...agents,
      { id: "codex", name: "Codex", command: "codex", monogram: "CX", installed: true, path: "/usr/bin/codex", install: null },
    ]);
    render(<App />);
    await flush();
    const palette = (query: string) => paletteRun(query).map((o) => o.id);
    const focusedRow = () => document.querySelector(".agent-row.focused")?.textContent ?? "";
    palette("Start Codex");
    palette("New terminal");
    expect(focusedRow()).toContain("bash");
    // The running Codex pane comes before starting another one.
    const found = palette("codex");
    expect(found[0]).toMatch(/^cmd-pane-/);
    expect(found).toContain("cmd-agent-codex");
    expect(focusedRow()).toContain("Codex");
    fireEvent.keyDown(window, { key: "PageDown", ctrlKey: true });
    expect(focusedRow()).toContain("bash");
    fireEvent.keyDown(window, { key: "PageDown", ctrlKey: true });
    expect(focusedRow()).toContain("Codex");
    fireEvent.keyDown(window, { key: "PageUp", ctrlKey: true });
    expect(focusedRow()).toContain("bash");
    fireEvent.keyDown(window, { key: "!", code: "Digit1", ctrlKey: true, shiftKey: true });
    expect(focusedRow()).toContain("Codex");
  });

  it("puts the focus into each view it switches to", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    render(<App />);
    await flush();
    paletteRun("Settings");
    await flush();
    const settings = document.querySelector('.view[data-view="settings"]')!;
    const firstControl = settings.querySelector("button, input, select, textarea, [href], [tabindex]");
    expect(document.activeElement).toBe(firstControl);
    fireEvent.click(screen.getByTestId("tab-board"));
    await flush();
    // Without a project the Board's first control is its Open folder button.
    expect(document.activeElement?.textContent).toBe("Open folder");
  });

  it("leaves the focus where the view put it: New task from the palette lands in the task's title", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    render(<App />);
    await flush();
    paletteRun("New task");
    await flush();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("What should an agent do?");
  });

  it("finds every file of the project's file list in the palette, listed again each time it opens", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    let files = ["README.md", "package.json", "src/main.ts"];
    host.on("file_list", () => files);
    render(<App />);
    await flush();
    const search = async (query: string) => {
      fireEvent.keyDown(window, { key: "k", ctrlKey: true });
      await flush();
      const input = screen.getByTestId("palette-input");
      fireEvent.change(input, { target: { value: query } });
      return { input, labels: screen.queryAllByRole("option").map((o) => o.textContent) };
    };
    const readme = await search("readme");
    expect(readme.labels[0]).toBe("README.mdREADME.md");
    fireEvent.keyDown(readme.input, { key: "Escape" });
    // An agent adds a file; the next opening finds it.
    files = ["README.md", "config/app.yaml", "package.json", "src/main.ts"];
    const yaml = await search("app.yaml");
    expect(yaml.labels[0]).toBe("app.yaml\u200econfig/app.yaml\u200e");
    fireEvent.keyDown(yaml.input, { key: "Enter" });
    expect(screen.getByTestId("tab-code").getAttribute("aria-current")).toBe("page");
    expect(host.callsOf("file_list")).toContainEqual({ root: "/srv/app", limit: 20000 });
  });

  it("starts an agent from the palette on its own branch once the switch is turned on", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    host
      .on("git_status", () => ({
        git: true, repo: true, top: "/srv/app", branch: "main", head: "abc1234", upstream: null,
        ahead: 0, behind: 0, merging: false, identity: true, staged: [], unstaged: [], conflicts: [],
      }))
      .on("git_worktrees", () => [])
      .on("git_checkpoints", () => [])
      .on("git_worktree_create", () => ({ name: "claude-1", agent: "Claude Code", path: "/wt/claude-1" }));
    render(<App />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("switch", { name: "Start agents on their own branch" }));
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const input = screen.getByTestId("palette-input");
    fireEvent.change(input, { target: { value: "Start Claude Code" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await flush();
    expect(host.callsOf("git_worktree_create")).toEqual([{ root: "/srv/app", agent: "Claude Code", label: null }]);
  });
  it("draws Changes ahead, hidden, a moment after the project's first status, and shows it drawn on opening", async () => {
    vi.useFakeTimers();
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    let statusIn = false;
    host
      .on("git_status", () => {
        if (!statusIn) throw "not yet";
        return {
          git: true, repo: true, top: "/srv/app", branch: "main", head: "abc1234", upstream: null,
          ahead: 0, behind: 0, merging: false, identity: true, staged: [], conflicts: [],
          unstaged: [{ path: "src/cart.ts", from: null, kind: "modified", adds: 2, dels: 1, binary: false }],
        };
      })
      .on("git_worktrees", () => [])
      .on("git_checkpoints", () => [])
      .on("git_diff", () => ({ kind: "text", hunks: [], truncated: false }));
    render(<App />);
    const changesView = () => document.querySelector<HTMLElement>('.view[data-view="source"]');
    const wait = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
    // While no status is in, nothing is drawn ahead.
    await wait(60_000);
    expect(changesView()).toBeNull();
    statusIn = true;
    // Polls until the status is in, then waits a moment longer.
    for (let i = 0; i < 60 && !changesView(); i++) await wait(1000);
    expect(changesView()?.hidden).toBe(true);
    expect(changesView()?.textContent).toContain("cart.ts");
    expect(screen.getByTestId("tab-terminals").getAttribute("aria-current")).toBe("page");
    // Opening it shows the view already drawn: the same element, not made again.
    const drawn = changesView()!.querySelector(".changes-view");
    fireEvent.click(screen.getByTestId("tab-source"));
    await flush();
    expect(changesView()?.hidden).toBe(false);
    expect(changesView()!.querySelector(".changes-view")).toBe(drawn);
    vi.useRealTimers();
  });

  it("previews the first address a dev server prints while there is no target, and forgets it with the project", async () => {
    localStorage.setItem("quorvallen.onboarded", "1");
    localStorage.setItem("quorvallen.project", "/srv/app");
    let port = 40000;
    host
      .on("preview_start", ({ target }) => ({ url: `http://127.0.0.1:${++port}`, target: String(target) }))
      .on("plugin:dialog|open", () => "/srv/other");
    render(<App />);
    await flush();
    fireEvent.click(screen.getByTestId("tab-preview"));
    await flush();
    act(() => devServerSink.found("http://localhost:5173"));
    await flush();
    act(() => devServerSink.found("http://localhost:4000"));
    await flush();
    expect(host.callsOf("preview_start")).toEqual([{ target: "http://localhost:5173" }]);
    expect(screen.getByTestId("preview-frame").getAttribute("src")).toBe("http://127.0.0.1:40001/");

    fireEvent.click(screen.getByTestId("project-chip"));
    await flush();
    expect(screen.queryByTestId("preview-frame")).toBeNull();
    // Back in the first project, its old target is not brought back; a new address is taken.
    host.on("plugin:dialog|open", () => "/srv/app");
    fireEvent.click(screen.getByTestId("project-chip"));
    await flush();
    expect(screen.queryByTestId("preview-frame")).toBeNull();
    act(() => devServerSink.found("http://localhost:4000"));
    await flush();
    expect(host.callsOf("preview_start").map((a) => a.target)).toEqual(["http://localhost:5173", "http://localhost:4000"]);
  });
});
