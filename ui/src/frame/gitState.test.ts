import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GitStatus } from "../host/commands";
import { changeCount, GitStatePoller } from "./gitState";

const file = (path: string) => ({ path, from: null, kind: "modified" as never, adds: 1, dels: 0, binary: false });
const status = (over: Partial<GitStatus> = {}): GitStatus => ({
  git: true, repo: true, top: "/p", branch: "main", head: "abc1234", upstream: null, ahead: 0, behind: 0,
  merging: false, identity: true, staged: [], unstaged: [], conflicts: [], ...over,
});

describe("changeCount", () => {
  it("counts distinct paths of a repository only", () => {
    expect(changeCount(status({ staged: [file("a")], unstaged: [file("a"), file("b")], conflicts: [file("c")] }))).toBe(3);
    expect(changeCount(status({ repo: false, unstaged: [file("a")] }))).toBe(0);
    expect(changeCount(null)).toBe(0);
  });
});

describe("GitStatePoller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    let hidden = false;
    const deps = {
      gitStatus: vi.fn(async (root: string) => status({ top: root })),
      gitWorktrees: vi.fn(async () => [{ name: "w" }]),
      gitCheckpoints: vi.fn(async () => []),
      hidden: () => hidden,
    };
    const poller = new GitStatePoller(deps);
    return { poller, deps, hide: (h: boolean) => (hidden = h) };
  }

  it("polls every period while active and every third period otherwise, skipping hidden ticks", async () => {
    const { poller, deps, hide } = setup();
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.gitStatus).toHaveBeenCalledTimes(1);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(deps.gitStatus).toHaveBeenCalledTimes(4);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(2);
    poller.configure("/p", 1000, false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(deps.gitStatus).toHaveBeenCalledTimes(5);
    hide(true);
    await vi.advanceTimersByTimeAsync(6000);
    expect(deps.gitStatus).toHaveBeenCalledTimes(5);
    poller.stop();
  });

  it("drops answers for a root that is no longer current and keeps one request in flight", async () => {
    const { poller, deps } = setup();
    let release: (s: GitStatus) => void = () => {};
    deps.gitStatus.mockImplementationOnce(() => new Promise((r) => (release = r)));
    poller.configure("/old", 1000, true);
    poller.refresh();
    expect(deps.gitStatus).toHaveBeenCalledTimes(1);
    poller.configure("/new", 1000, true);
    release(status({ top: "/old" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot().status?.top).toBe("/new");
    poller.stop();
  });

  it("keeps the last status when a poll fails and empties a failed list", async () => {
    const { poller, deps } = setup();
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    deps.gitStatus.mockRejectedValueOnce("boom");
    deps.gitWorktrees.mockRejectedValueOnce("boom");
    poller.refresh(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot().status?.repo).toBe(true);
    expect(poller.getSnapshot().worktrees).toEqual([]);
    poller.stop();
  });

  it("tells its listeners only of answers that differ from what it holds", async () => {
    const { poller, deps } = setup();
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    const first = poller.getSnapshot();
    const told = vi.fn();
    poller.subscribe(told);
    await vi.advanceTimersByTimeAsync(3000);
    expect(deps.gitStatus).toHaveBeenCalledTimes(4);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(2);
    expect(told).not.toHaveBeenCalled();
    expect(poller.getSnapshot()).toBe(first);
    deps.gitStatus.mockResolvedValueOnce(status({ unstaged: [file("a")] }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(told).toHaveBeenCalledTimes(1);
    expect(poller.getSnapshot().changeCount).toBe(1);
    poller.stop();
  });
});
