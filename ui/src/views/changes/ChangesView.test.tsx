import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChangedFile, FileDiff, GitStatus } from "../../host/commands";
import * as commands from "../../host/commands";
import type { GitSlot } from "../../frame/slots";
import { setToastSink, type Toast } from "../../frame/toast";
import { ChangesView, type ChangesViewProps } from "./ChangesView";
import { DiffView, ChangeBadge } from "./DiffView";

vi.mock("../../host/commands", async (orig) => ({
  ...(await orig<typeof import("../../host/commands")>()),
  gitDiff: vi.fn(),
  gitStage: vi.fn(),
  gitCommit: vi.fn(),
  gitDiscard: vi.fn(),
}));
const host = vi.mocked(commands);

const file = (path: string, kind: ChangedFile["kind"] = "modified"): ChangedFile => ({ path, from: null, kind, adds: 2, dels: 1, binary: false });
function status(fields: Partial<GitStatus>): GitStatus {
  return {
    git: true, repo: true, top: "/p", branch: "main", head: "abc1234", upstream: null, ahead: 0, behind: 0,
    merging: false, identity: true, staged: [], unstaged: [], conflicts: [], ...fields,
  };
}
const diffOf = (path: string): FileDiff => ({
  path, binary: false, truncated: false, adds: 1, dels: 1,
  hunks: [{ header: "", lines: [{ t: "-", text: "let total = 1;", old: 1, new: null }, { t: "+", text: "let total = 2;", old: null, new: 1 }] }],
});

let toasts: Toast[] = [];
let refresh: ReturnType<typeof vi.fn<(full?: boolean) => void>>;
function props(st: GitStatus, extra: Partial<ChangesViewProps> = {}): ChangesViewProps {
  const git: GitSlot = { status: st, worktrees: [], checkpoints: [], changeCount: 0, refresh };
  return { root: "/p", projectName: "p", git, agents: [], panes: {}, focusRequest: null, onOpenProject: vi.fn(), onOpenFile: vi.fn(), ...extra };
}
const flush = () => act(async () => {});

// jsdom lays nothing out: the diff's scroller gets a 400 px viewport (20 rows).
const VIEWPORT_PX = 400;
function layOutDiffs() {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("changes-diff") ? VIEWPORT_PX : 0;
  });
}

beforeEach(() => {
  layOutDiffs();
  toasts = [];
  setToastSink((t) => toasts.push(t));
  refresh = vi.fn<(full?: boolean) => void>();
  host.gitDiff.mockImplementation((_root, path) => Promise.resolve(diffOf(path)));
  host.gitStage.mockResolvedValue(null);
  host.gitDiscard.mockResolvedValue(null);
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("DiffView", () => {
  it("marks the edited word, numbers both sides and separates later hunks", async () => {
    const diff = diffOf("src/a.ts");
    diff.hunks.push({ header: "function f()", lines: [{ t: " ", text: "", old: 9, new: 9 }] });
    render(<DiffView diff={diff} />);
    await flush();
    const table = screen.getByRole("table", { name: "Changes in src/a.ts" });
    expect([...table.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["1", "2"]);
    const rows = within(table).getAllByRole("row");
    expect(rows.map((r) => r.textContent)).toEqual(["1−let total = 1;", "1+let total = 2;", "⋯ function f()", "99 "]);
  });

  it.each<[string, Partial<FileDiff>, string]>([
    ["binary", { binary: true }, "Binary file. No text diff to show."],
    ["too large", { truncated: true, hunks: [] }, "This file is too large to show."],
    ["mode only", { hunks: [] }, "No content changes (mode or rename only)."],
  ])("shows a note for a %s diff", (_name, fields, note) => {
    render(<DiffView diff={{ ...diffOf("a"), ...fields }} />);
    expect(screen.getByText(note)).toBeTruthy();
    expect(screen.queryByRole("table")).toBeNull();
  });

  it("keeps only the rows in view of a 6,000-line diff in the document and follows the scroll", async () => {
    const lines = Array.from({ length: 6000 }, (_, i) => ({ t: "+" as const, text: `line ${i + 1}`, old: null, new: i + 1 }));
    render(<DiffView diff={{ path: "big.txt", binary: false, truncated: true, adds: 6000, dels: 0, hunks: [{ header: "", lines }] }} />);
    await flush();
    const table = screen.getByRole("table", { name: "Changes in big.txt" });
    const shown = () => within(table).getAllByRole("row").map((r) => r.textContent);
    expect(shown()[0]).toBe("1+line 1");
    expect(shown().length).toBeLessThan(100);

    const scroller = table.parentElement!;
    Object.defineProperty(scroller, "scrollTop", { configurable: true, value: 5990 * 20 });
    fireEvent.scroll(scroller);
    await flush();
    expect(shown()).toContain("6000+line 6000");
    expect(shown()).not.toContain("1+line 1");
    expect(shown().length).toBeLessThan(100);
    expect(screen.getByText("Diff cut at 6,000 lines.")).toBeTruthy();
  });

  it("badge shows only the non-zero counts", () => {
    const { container, rerender } = render(<ChangeBadge adds={0} dels={3} />);
    expect(container.textContent).toBe("−3");
    rerender(<ChangeBadge adds={null} dels={null} />);
    expect(container.textContent).toBe("");
  });
});

describe("ChangesView", () => {
  it("selects the first file, shows its diff and keeps it selected once staged", async () => {
    const { rerender } = render(<ChangesView {...props(status({ unstaged: [file("src/a.ts"), file("b.ts")] }))} />);
    await flush();
    expect(host.gitDiff).toHaveBeenLastCalledWith("/p", "src/a.ts", "worktree");
    expect(screen.getByRole("table", { name: "Changes in src/a.ts" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Stage src/a.ts" }));
    await flush();
    expect(host.gitStage).toHaveBeenCalledWith("/p", ["src/a.ts"], true);
    expect(refresh).toHaveBeenCalledWith(false);

    rerender(<ChangesView {...props(status({ staged: [file("src/a.ts")], unstaged: [file("b.ts")] }))} />);
    await flush();
    expect(host.gitDiff).toHaveBeenLastCalledWith("/p", "src/a.ts", "index");
    expect(screen.getByText("Staged · Modified")).toBeTruthy();
  });

  it("moves with the arrow keys and stages with Space", async () => {
    render(<ChangesView {...props(status({ unstaged: [file("a.ts"), file("b.ts")] }))} />);
    const box = screen.getByRole("listbox", { name: "Changed files" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    expect(screen.getAllByRole("option", { selected: true })[0].getAttribute("title")).toBe("b.ts");
    fireEvent.keyDown(box, { key: " " });
    await flush();
    expect(host.gitStage).toHaveBeenCalledWith("/p", ["b.ts"], true);
  });

  it("commits everything when nothing is staged, then empties the kept message", async () => {
    host.gitCommit.mockResolvedValue("abc1234");
    render(<ChangesView {...props(status({ unstaged: [file("a.ts"), file("b.ts", "untracked")] }))} />);
    const box = screen.getByRole("textbox", { name: "Commit message" });
    fireEvent.change(box, { target: { value: "Tidy up" } });
    expect(localStorage.getItem("quorvallen.commit./p")).toBe("Tidy up");
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await flush();
    expect(host.gitCommit).toHaveBeenCalledWith("/p", "Tidy up", true);
    expect(toasts.map((t) => t.text)).toContain("Committed 2 files as abc1234");
    expect((box as HTMLTextAreaElement).value).toBe("");
    expect(localStorage.getItem("quorvallen.commit./p")).toBeNull();
    expect(refresh).toHaveBeenCalledWith(true);
  });

  it("does not commit while there are conflicts", () => {
    render(<ChangesView {...props(status({ conflicts: [file("c.ts", "conflicted")], staged: [file("a.ts")] }))} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Commit message" }), { target: { value: "Merge" } });
    expect((screen.getByRole("button", { name: /Commit 1 staged/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("asks for the identity when a commit answers NO_IDENTITY", async () => {
    host.gitCommit.mockRejectedValue(new Error("NO_IDENTITY"));
    render(<ChangesView {...props(status({ staged: [file("a.ts")] }))} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Commit message" }), { target: { value: "Start" } });
    fireEvent.click(screen.getByRole("button", { name: /Commit 1 staged/ }));
    await flush();
    expect(screen.getByText("Tell git who you are")).toBeTruthy();
    expect(toasts.map((t) => t.text)).toContain("Git needs your name and email before it can commit");
  });

  it("discards only on the second click", async () => {
    render(<ChangesView {...props(status({ unstaged: [file("src/a.ts")] }))} />);
    fireEvent.click(screen.getByRole("button", { name: "Discard src/a.ts" }));
    expect(host.gitDiscard).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Discard?" }));
    await flush();
    expect(host.gitDiscard).toHaveBeenCalledWith("/p", ["src/a.ts"]);
    expect(toasts.map((t) => t.text)).toContain("Discarded changes to a.ts. A checkpoint was saved first.");
  });

  it.each<[string, Partial<ChangesViewProps>, string]>([
    ["no project", { root: null }, "Open a project to review changes, rewind agent sessions and give each agent its own branch."],
    ["no repository", { git: { status: status({ repo: false }), worktrees: [], checkpoints: [], changeCount: 0, refresh: vi.fn() } }, "Initialize repository"],
  ])("shows the empty state for %s", (_name, extra, text) => {
    render(<ChangesView {...props(status({}), extra)} />);
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
  });
});
