import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentLink } from "../../host/commands";
import { FakeHost } from "../../test/fakeHost";
import { fileNode } from "../../test/mapNodes";
import type { UsageSummary } from "./savingsModel";
import { PROMPT, SavingsView, type SavingsViewProps } from "./SavingsView";

const bucket = (calls: number, out: number, base: number) => ({ calls, out, base });
const NOW = Date.UTC(2026, 2, 4, 12);
const used: UsageSummary = {
  total: bucket(1234, 20_000, 250_000),
  today: bucket(1, 100, 900),
  byTool: { outline: bucket(1, 100, 100), read_symbol: bucket(1233, 19_900, 249_900) },
  byDay: { "2026-03-04": bucket(1, 100, 900), "2026-03-01": bucket(1233, 19_900, 249_100) },
  byProject: {},
  lastCall: NOW,
};
const link = (id: AgentLink["id"], name: string, installed: boolean, connected: boolean): AgentLink => ({
  id,
  name,
  installed,
  connected,
  detail: "",
});

function usageOf(fields: Partial<SavingsViewProps["usage"]> = {}): SavingsViewProps["usage"] {
  return { summary: null, day: null, links: [], linksLoading: false, busy: null, connect: vi.fn(() => Promise.resolve()), ...fields };
}

const toast = vi.fn();
const view = (props: Partial<SavingsViewProps>) =>
  render(<SavingsView usage={usageOf()} map={null} projectName="shop" toast={toast} now={() => NOW} {...props} />);

describe("SavingsView", () => {
  let host: FakeHost;
  beforeEach(() => {
    toast.mockReset();
    host = new FakeHost().on("plugin:clipboard-manager|write_text", () => null);
  });
  afterEach(() => {
    cleanup();
    host.dispose();
    vi.useRealTimers();
  });

  it("on a fresh installation explains itself and shows no figures, and 0/3 agents before they load", () => {
    view({ usage: usageOf({ linksLoading: true }) });
    expect(screen.getByTestId("savings-heading").textContent).toBe("Agents read less,and understand more.");
    expect(screen.queryByTestId("savings-figures")).toBeNull();
    expect(screen.queryByRole("img", { name: /Tokens per day/ })).toBeNull();
    expect(screen.queryByTestId("savings-tools")).toBeNull();
    expect(within(screen.getByTestId("savings-connect")).getByText("0/3")).toBeTruthy();
  });

  it("shows the measured ratio, the figures, the chart and the tools", () => {
    view({ usage: usageOf({ summary: used }) });
    expect(screen.getByTestId("savings-heading").textContent).toBe("12.5× fewer tokens,measured on every call.");
    expect(screen.getByText(/Your agents asked/).textContent).toBe(
      "Your agents asked the project map 1,234 times and got 20k tokens of precise answers instead of reading 250k tokens of full files.",
    );
    const figures = screen.getByTestId("savings-figures").querySelectorAll(".savings-figure");
    expect(Array.from(figures, (f) => Array.from(f.children, (c) => c.textContent))).toEqual([
      ["Saved in total", "230k", "tokens"],
      ["Saved today", "800", "1 calls"],
      ["Average answer", "16", "tokens per call"],
      ["Reduction", "92%", "vs full files"],
    ]);
    const chart = screen.getByRole("img", { name: "Tokens per day, full files versus Quorvallen answers" });
    const days = chart.querySelectorAll<HTMLElement>("[data-day]");
    expect(days).toHaveLength(14);
    expect(days[13].title).toBe("2026-03-04: 1 calls · 100 vs 900 tokens");
    const bars = days[10].querySelectorAll<HTMLElement>(".savings-bar");
    expect([bars[0].style.height, bars[1].style.height]).toEqual(["100%", `${(19_900 / 249_100) * 100}%`]);
    const rows = screen.getByTestId("savings-tools").querySelectorAll("tr");
    expect(Array.from(rows, (r) => r.textContent)).toEqual([
      "Read one symbol1,233 calls12.6× smaller230k saved",
      "File outline1 callsame size0 saved",
    ]);
  });

  it("estimates the project's savings from its map", () => {
    const sym = { name: "f", kind: "function", line: 1, end: 10, sig: "function f()", exported: true };
    const file = (id: string, tokens: number) => fileNode(id, { symbols: [sym, sym], loc: 100, tokens });
    const map = {
      nodes: [file("src/a.ts", 2000), file("src/b.ts", 400), file("src/c.ts", 300)],
      edges: [{ source: "src/a.ts", target: "src/b.ts", status: "ok", line: 1, spec: "./b" }],
    };
    view({ map });
    const section = screen.getByTestId("savings-estimate");
    expect(section.textContent).toContain("ON SHOP");
    const first = section.querySelector("li")!;
    // Outline 30 + 2 × 6, one link 22, body 2,000 × 10/100.
    expect(first.textContent).toBe("src/a.ts + 1 linked2.4k → 264");
    expect(section.textContent).toContain("across 3 files of different sizes");
  });

  it("connects an agent and says so, and names the agent when it fails", async () => {
    const connect = vi.fn((_id: string, on: boolean) => (on ? Promise.resolve() : Promise.reject("config is read-only")));
    const links = [
      link("claude", "Claude Code", true, false),
      link("codex", "Codex", true, true),
      link("gemini", "Gemini CLI", false, false),
    ];
    view({ usage: usageOf({ links, connect }) });
    const panel = screen.getByTestId("savings-connect");
    expect(within(panel).getByText("1/3")).toBeTruthy();
    expect(within(panel).getByText("Not installed")).toBeTruthy();
    expect(panel.querySelector("[data-agent=gemini] button")).toBeNull();
    await act(async () => fireEvent.click(within(panel).getByRole("button", { name: "Connect" })));
    expect(connect).toHaveBeenCalledWith("claude", true);
    expect(toast).toHaveBeenCalledWith("Claude Code can now use the project map. Restart any running Claude Code session.", "success");
    await act(async () => fireEvent.click(within(panel).getByRole("button", { name: "Disconnect" })));
    expect(toast).toHaveBeenLastCalledWith("Couldn't update Codex: config is read-only", "warn");
  });

  it("lets a busy agent's button keep the focus but ignores presses until it is done", async () => {
    const connect = vi.fn(() => Promise.resolve());
    view({ usage: usageOf({ links: [link("claude", "Claude Code", true, false)], busy: "claude", connect }) });
    const button = screen.getByRole("button", { name: "Working" });
    expect(button.getAttribute("aria-disabled")).toBe("true");
    await act(async () => fireEvent.click(button));
    expect(connect).not.toHaveBeenCalled();
  });

  it("copies the prompt and says Copied for a moment", async () => {
    vi.useFakeTimers();
    view({});
    fireEvent.click(screen.getByRole("button", { name: "Copy prompt" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(host.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: PROMPT }]);
    expect(toast).toHaveBeenCalledWith("Prompt copied. Paste it into a connected agent.", "success");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.getByRole("button", { name: "Copy prompt" })).toBeTruthy();
  });

  it("does not call the prompt copied when the clipboard refuses it", async () => {
    host.on("plugin:clipboard-manager|write_text", () => {
      throw new Error("no clipboard owner");
    });
    view({});
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy prompt" })));
    expect(toast.mock.calls).toEqual([["Couldn't copy the prompt: no clipboard owner", "warn"]]);
    expect(screen.getByRole("button", { name: "Copy prompt" })).toBeTruthy();
  });
});
