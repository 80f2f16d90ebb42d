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

  it("reads the status every period and the lists every third tick while active", async () => {
    const { poller, deps } = setup();
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length, deps.gitCheckpoints.mock.calls.length]).toEqual([1, 1, 1]);
    await vi.advanceTimersByTimeAsync(2000);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length]).toEqual([3, 1]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length, deps.gitCheckpoints.mock.calls.length]).toEqual([4, 2, 2]);
    poller.stop();
  });

  it("when not active reads only the status, every third period, and nothing while hidden", async () => {
    const { poller, deps, hide } = setup();
    poller.configure("/p", 1000, false);
    await vi.advanceTimersByTimeAsync(0);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length]).toEqual([1, 0]);
    await vi.advanceTimersByTimeAsync(2999);
    expect(deps.gitStatus).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1 + 6000);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length]).toEqual([4, 0]);
    hide(true);
    await vi.advanceTimersByTimeAsync(9000);
    expect(deps.gitStatus).toHaveBeenCalledTimes(4);
    poller.stop();
  });

  it("becoming active refreshes fully at once and restarts the tick count", async () => {
    const { poller, deps } = setup();
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(2000);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length]).toEqual([3, 1]);
    poller.configure("/p", 1000, false);
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(2);
    // Two ticks after the restart are not yet the third.
    await vi.advanceTimersByTimeAsync(2000);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  it("never has two status requests in flight, and window focus refreshes fully while active", async () => {
    const { poller, deps } = setup();
    let release: (s: GitStatus) => void = () => {};
    deps.gitStatus.mockImplementationOnce(() => new Promise((r) => (release = r)));
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(deps.gitStatus).toHaveBeenCalledTimes(1);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(2);
    release(status());
    await vi.advanceTimersByTimeAsync(0);
    poller.focused();
    expect(deps.gitStatus).toHaveBeenCalledTimes(2);
    expect(deps.gitWorktrees).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  it("a view's refresh and becoming active together read the status and each list once", async () => {
    // The view asks as it opens, the poller becomes active in the same commit.
    const { poller, deps } = setup();
    poller.configure("/p", 1000, false);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.gitStatus).toHaveBeenCalledTimes(1);
    poller.refresh(true);
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length, deps.gitCheckpoints.mock.calls.length]).toEqual([2, 1, 1]);
    // Once they landed, the next full poll reads the lists again.
    await vi.advanceTimersByTimeAsync(3000);
    expect([deps.gitStatus.mock.calls.length, deps.gitWorktrees.mock.calls.length, deps.gitCheckpoints.mock.calls.length]).toEqual([5, 2, 2]);
    poller.stop();
  });

  it("a refresh asked while a status is on its way asks again once it lands", async () => {
    // An action's refresh must not end with a status read before the action.
    const { poller, deps } = setup();
    let release: (s: GitStatus) => void = () => {};
    deps.gitStatus.mockImplementationOnce(() => new Promise((r) => (release = r)));
    poller.configure("/p", 1000, true);
    poller.refresh();
    poller.refresh();
    expect(deps.gitStatus).toHaveBeenCalledTimes(1);
    release(status({ staged: [] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.gitStatus).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.gitStatus).toHaveBeenCalledTimes(2);
    poller.stop();
  });

  it("holds an action's status at once and drops a poll that was on its way before it", async () => {
    const { poller, deps } = setup();
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    let release: (s: GitStatus) => void = () => {};
    deps.gitStatus.mockImplementationOnce(() => new Promise((r) => (release = r)));
    await vi.advanceTimersByTimeAsync(1000);
    expect(deps.gitStatus).toHaveBeenCalledTimes(2);

    const after = status({ staged: [file("a")] });
    poller.answer("/p", after);
    expect(poller.getSnapshot().status).toBe(after);
    expect(poller.getSnapshot().changeCount).toBe(1);
    // Read before the action: it would undo what the view shows.
    release(status());
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot().status).toBe(after);
    // No status is asked for the answer; the next tick's is held.
    expect(deps.gitStatus).toHaveBeenCalledTimes(2);
    deps.gitStatus.mockResolvedValueOnce(status({ staged: [file("a"), file("b")] }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(poller.getSnapshot().changeCount).toBe(2);
    // An answer about another project is not this one's.
    poller.answer("/other", status());
    expect(poller.getSnapshot().changeCount).toBe(2);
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

  it("tells why git cannot read the repository while no status is known, until one is", async () => {
    const { poller, deps } = setup();
    const refusal = "detected dubious ownership in repository at '/p'";
    deps.gitStatus.mockRejectedValueOnce(refusal);
    poller.configure("/p", 1000, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot()).toMatchObject({ status: null, statusError: refusal });
    poller.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot()).toMatchObject({ status: { repo: true }, statusError: null });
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
