import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { FakeHost } from "./test/fakeHost";
import { loadSettings } from "./settings/store";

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
});
