import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MachineReport } from "../../host/machine";
import type { MachineState } from "../../tiers/machineStore";
import { tierSettings, type MachineProbe } from "../../tiers/tiers";
import { MachineView } from "./MachineView";

const report: MachineReport = {
  os: "Debian GNU/Linux 12 (bookworm)",
  arch: "x86_64",
  host: "devbox",
  cpu: "AMD Ryzen 7 5800X 8-Core Processor",
  cpuMhz: 3800,
  logicalCores: 8,
  physicalCores: null,
  totalMemoryGb: 15.914440155029297,
  availableMemoryGb: 9.5,
  gpus: [],
  storage: null,
  tools: [
    { name: "git", version: "2.39.5" },
    { name: "node", version: null },
  ],
  defaultShell: "/bin/bash",
  homeDir: "/home/dev",
};
const probe: MachineProbe = {
  webgl2: true,
  gpuRenderer: "Mesa Intel(R) UHD Graphics 620",
  softwareGpu: false,
  refreshHz: 60,
  screen: { width: 1920, height: 1080, scale: 1 },
  battery: { charging: false, level: 0.42 },
  reducedMotion: false,
};
const calm = { onBattery: false, lowMemory: false, throttled: false };

function state(patch: Partial<MachineState>): MachineState {
  return {
    report,
    probe,
    assessment: { tier: "mid", reasons: ["16 GB memory", "8 CPU threads"] },
    settings: tierSettings("mid", "mid", probe, calm),
    override: null,
    setOverride: () => {},
    load: { cpuPercent: null, availableMemoryGb: 4, totalMemoryGb: 16 },
    cpuHistory: [],
    throttled: false,
    lowMemory: false,
    scanError: null,
    rescan: () => {},
    ...patch,
  };
}

const show = (m: MachineState, firstRun = false) =>
  render(<MachineView machine={m} agents={[]} firstRun={firstRun} onInstall={() => {}} onDone={() => {}} />);

describe("MachineView", () => {
  afterEach(cleanup);

  it("makes the tier choices one tab stop whose arrows choose the next and previous tier", () => {
    const setOverride = vi.fn();
    show(state({ override: "high", setOverride }));
    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, -1, -1, 0]);
    radios[3].focus();
    fireEvent.keyDown(radios[3], { key: "ArrowRight" });
    expect(setOverride).toHaveBeenLastCalledWith(null);
    expect(document.activeElement).toBe(radios[0]);
    fireEvent.keyDown(radios[3], { key: "ArrowUp" });
    expect(setOverride).toHaveBeenLastCalledWith("mid");
    expect(document.activeElement).toBe(radios[2]);
  });

  it("fills the cards from the report, the probe and the live load", () => {
    show(state({}));
    const text = document.body.textContent!;
    expect(screen.getByText("AMD Ryzen 7 5800X")).toBeTruthy();
    expect(screen.getByText("? cores · 8 threads")).toBeTruthy();
    expect(screen.getByText("16 GB")).toBeTruthy();
    expect(screen.getByText("16 usable · 4.0 free")).toBeTruthy();
    expect(screen.getByText("Mesa Intel(R) UHD Graphics 620")).toBeTruthy();
    expect(screen.getByText("Unknown")).toBeTruthy();
    expect(screen.getByText("On battery · 42%")).toBeTruthy();
    expect(text).toContain("Also found: git 2.39.5");
    expect(text).not.toContain("node");
    expect(text).toContain("CPU NOW0%");
    expect(text).toContain("MEMORY IN USE75%");
    expect(text).toContain("Scrollback per terminal10,000 lines");
    expect(screen.getByTestId("machine-continue").textContent).toBe("Done");
  });

  it("keeps the memory meter at the shown whole percent, easing only large moves", () => {
    const { rerender } = show(state({ load: { cpuPercent: 5, availableMemoryGb: 10.01, totalMemoryGb: 16 } }));
    const fill = document.querySelector<HTMLElement>(".meter-fill")!;
    expect(fill.style.width).toBe("37%");
    const again = (available: number) =>
      rerender(
        <MachineView
          machine={state({ load: { cpuPercent: 5, availableMemoryGb: available, totalMemoryGb: 16 } })}
          agents={[]}
          firstRun={false}
          onInstall={() => {}}
          onDone={() => {}}
        />,
      );
    const meter = () => ({ width: fill.style.width, eases: fill.classList.contains("eases") });
    again(10.03);
    expect(meter()).toEqual({ width: "37%", eases: false });
    again(9.5);
    expect(meter()).toEqual({ width: "41%", eases: false });
    again(4);
    expect(meter()).toEqual({ width: "75%", eases: true });
    again(4.1);
    expect(meter()).toEqual({ width: "74%", eases: false });
    again(11.5);
    expect(meter()).toEqual({ width: "28%", eases: true });
  });

  it.each([
    { name: "no override", patch: {}, reasons: "16 GB memory · 8 CPU threads" },
    { name: "override equal to automatic", patch: { override: "mid" as const }, reasons: "16 GB memory · 8 CPU threads" },
    {
      name: "override above automatic",
      patch: { override: "high" as const, settings: tierSettings("high", "mid", probe, calm) },
      reasons: "16 GB memory · 8 CPU threads · recommended: Balanced",
    },
    {
      name: "still reading with an override",
      patch: { report: null, assessment: null, override: "low" as const, settings: tierSettings("low", "mid", probe, calm) },
      reasons: "Reading hardware · recommended: Balanced",
    },
  ])("reasons line with $name", ({ patch, reasons }) => {
    show(state(patch));
    expect(document.querySelector(".tier-reasons")!.textContent).toBe(reasons);
  });

  it("lists the strain notices in order and keeps loading placeholders without a report", () => {
    show(state({ report: null, throttled: true, lowMemory: true }), true);
    const notices = [...document.querySelectorAll(".notice")].map((n) => n.textContent);
    expect(notices).toEqual([
      "CPU is busy. Effects are paused until it settles.",
      "Memory is almost full. Scrollback and effects are reduced to keep terminals responsive.",
      "On battery. Effects and polling are reduced.",
    ]);
    expect(screen.getByText("Measuring…")).toBeTruthy();
    expect(screen.getByText("Looking for developer tools…")).toBeTruthy();
    expect(screen.getByTestId("machine-continue").textContent).toBe("Continue");
  });

  it.each([
    {
      name: "while the scan runs",
      patch: { report: null },
      shimmers: 12,
      alert: null,
      title: "Measuring…",
      tools: "Looking for developer tools…",
    },
    {
      name: "after the report failed",
      patch: { report: null, scanError: "cannot read /proc/meminfo" },
      shimmers: 0,
      alert: "The hardware scan failed: cannot read /proc/meminfo",
      title: "Balanced tier",
      tools: "Developer tools were not read.",
    },
    {
      name: "after the probe failed",
      patch: { probe: null, scanError: "no display" },
      shimmers: 0,
      alert: "The hardware scan failed: no display",
      title: "Balanced tier",
      tools: "Also found: git 2.39.5",
    },
  ])("shows the scan $name", ({ patch, shimmers, alert, title, tools }) => {
    const rescan = vi.fn();
    show(state({ assessment: null, ...patch, rescan }));
    expect(document.querySelectorAll(".shimmer")).toHaveLength(shimmers);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert && `${alert}Try again`);
    expect(document.querySelector(".tier-title")!.textContent).toBe(title);
    expect(document.querySelector(".tools-line")!.textContent).toBe(tools);
    if (alert) {
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
      expect(rescan).toHaveBeenCalledTimes(1);
    }
  });
});
