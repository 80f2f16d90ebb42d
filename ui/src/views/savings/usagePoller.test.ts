import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentLink } from "../../host/commands";
import type { UsageSummary } from "./savingsModel";
import { UsagePoller } from "./usagePoller";

const summary = (calls: number) => ({ total: { calls, out: 1, base: 2 } }) as UsageSummary;
const link = (id: AgentLink["id"], connected: boolean): AgentLink => ({
  id,
  name: id,
  installed: true,
  connected,
  detail: "",
});

function setup() {
  let calls = 0;
  let hidden = false;
  let connected = false;
  const deps = {
    usageSummary: vi.fn(() => Promise.resolve(summary(++calls))),
    mcpStatus: vi.fn(() => Promise.resolve([link("claude", connected)])),
    mcpConnect: vi.fn((_agent: string, on: boolean) => {
      if (on && hidden) return Promise.reject(new Error("claude failed"));
      connected = on;
      return Promise.resolve(null);
    }),
    hidden: () => hidden,
  };
  return { poller: new UsagePoller(deps), deps, hide: (h: boolean) => (hidden = h) };
}

describe("UsagePoller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("polls at once, then every max(pollMs, 3 s), and not while the page is hidden", async () => {
    const { poller, deps, hide } = setup();
    poller.start(2000);
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot().summary?.total.calls).toBe(1);
    await vi.advanceTimersByTimeAsync(2999);
    expect(deps.usageSummary).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.usageSummary).toHaveBeenCalledTimes(2);
    hide(true);
    await vi.advanceTimersByTimeAsync(9000);
    expect(deps.usageSummary).toHaveBeenCalledTimes(2);
    hide(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(deps.usageSummary).toHaveBeenCalledTimes(3);
    // A new interval starts over at once.
    poller.start(5000);
    expect(deps.usageSummary).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(4999);
    expect(deps.usageSummary).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.usageSummary).toHaveBeenCalledTimes(5);
    poller.stop();
    await vi.advanceTimersByTimeAsync(20000);
    expect(deps.usageSummary).toHaveBeenCalledTimes(5);
    expect(deps.mcpStatus).toHaveBeenCalledTimes(1);
  });

  it("tells its listeners only of a summary that differs from the one it holds", async () => {
    const { poller, deps } = setup();
    deps.usageSummary.mockImplementation(() => Promise.resolve(summary(7)));
    poller.start(3000);
    await vi.advanceTimersByTimeAsync(0);
    const held = poller.getSnapshot();
    const told = vi.fn();
    poller.subscribe(told);
    await vi.advanceTimersByTimeAsync(9000);
    expect(deps.usageSummary).toHaveBeenCalledTimes(4);
    expect(told).not.toHaveBeenCalled();
    expect(poller.getSnapshot()).toBe(held);
    deps.usageSummary.mockImplementation(() => Promise.resolve(summary(8)));
    await vi.advanceTimersByTimeAsync(3000);
    expect(told).toHaveBeenCalledTimes(1);
    expect(poller.getSnapshot().summary?.total.calls).toBe(8);
    poller.stop();
  });

  it("tells its listeners of the same summary answered after midnight UTC, so the 14 days move on", async () => {
    const { poller, deps } = setup();
    deps.usageSummary.mockImplementation(() => Promise.resolve(summary(7)));
    vi.setSystemTime(Date.UTC(2026, 2, 4, 23, 59, 58));
    poller.start(3000);
    await vi.advanceTimersByTimeAsync(0);
    const told = vi.fn();
    poller.subscribe(told);
    await vi.advanceTimersByTimeAsync(3000);
    expect(told).toHaveBeenCalledTimes(1);
    expect(poller.getSnapshot().day).toBe("2026-03-05");
    await vi.advanceTimersByTimeAsync(9000);
    expect(told).toHaveBeenCalledTimes(1);
    poller.stop();
  });

  it("keeps the last summary when a poll fails", async () => {
    const { poller, deps } = setup();
    poller.start(3000);
    await vi.advanceTimersByTimeAsync(0);
    deps.usageSummary.mockImplementationOnce(() => Promise.reject(new Error("read failed")));
    await vi.advanceTimersByTimeAsync(3000);
    expect(poller.getSnapshot().summary?.total.calls).toBe(1);
  });

  it("loads the agents once and follows a connect with their new status", async () => {
    const { poller, deps, hide } = setup();
    expect(poller.getSnapshot()).toMatchObject({ links: [], linksLoading: true });
    poller.start(3000);
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot()).toMatchObject({ links: [link("claude", false)], linksLoading: false });

    const connecting = poller.connect("claude", true);
    expect(poller.getSnapshot().busy).toBe("claude");
    await connecting;
    expect(deps.mcpConnect).toHaveBeenCalledWith("claude", true);
    expect(poller.getSnapshot()).toMatchObject({ links: [link("claude", true)], busy: null });

    hide(true);
    await expect(poller.connect("claude", true)).rejects.toThrow("claude failed");
    expect(poller.getSnapshot()).toMatchObject({ links: [link("claude", true)], busy: null });
  });
});
