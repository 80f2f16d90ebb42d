import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi, type Mock } from "vitest";
import type { ChangedFile, FileDiff, GitStatus, Worktree } from "../../host/commands";
import * as commands from "../../host/commands";
import type { GitSlot } from "../../frame/slots";
import { setToastSink, type Toast } from "../../frame/toast";
import { ChangesView, type ChangesViewProps, type WorktreeTerminals } from "./ChangesView";
import { DiffView, ChangeBadge } from "./DiffView";

vi.mock("../../host/commands", async (orig) => ({
  ...(await orig<typeof import("../../host/commands")>()),
  gitDiff: vi.fn(),
  gitStage: vi.fn(),
  gitCommit: vi.fn(),
  gitDiscard: vi.fn(),
  gitWorktreeMerge: vi.fn(),
  gitWorktreeRemove: vi.fn(),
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
let answer: ReturnType<typeof vi.fn<GitSlot["answer"]>>;
let terminals: { [K in keyof WorktreeTerminals]: Mock<WorktreeTerminals[K]> };
function props(st: GitStatus, extra: Partial<ChangesViewProps> = {}, worktrees: Worktree[] = []): ChangesViewProps {
  const git: GitSlot = { status: st, statusError: null, worktrees, checkpoints: [], changeCount: 0, refresh, answer };
  return {
    root: "/p", projectName: "p", git, agents: [], panes: {}, focusRequest: null, onOpenProject: vi.fn(), onOpenFile: vi.fn(), terminals,
    ...extra,
  };
}
const flush = () => act(async () => {});

// jsdom lays nothing out: the diff's scroller gets a 400 px viewport (20
// rows), the file lists 560 px (20 rows).
const VIEWPORT_PX = 400;
const LIST_PX = 560;
function layOutDiffs() {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("changes-diff")) return VIEWPORT_PX;
    return this.classList.contains("changes-lists") || this.classList.contains("changes-review-files") ? LIST_PX : 0;
  });
}

beforeEach(() => {
  layOutDiffs();
  toasts = [];
  setToastSink((t) => toasts.push(t));
  refresh = vi.fn<(full?: boolean) => void>();
  answer = vi.fn<GitSlot["answer"]>();
  terminals = { open: vi.fn(), show: vi.fn(), close: vi.fn(), type: vi.fn(() => true) };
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
    const after = status({ staged: [file("src/a.ts")], unstaged: [file("b.ts")] });
    host.gitStage.mockResolvedValueOnce(after);
    const { rerender } = render(<ChangesView {...props(status({ unstaged: [file("src/a.ts"), file("b.ts")] }))} />);
    await flush();
    expect(host.gitDiff).toHaveBeenLastCalledWith("/p", "src/a.ts", "worktree", null);
    expect(screen.getByRole("table", { name: "Changes in src/a.ts" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Stage src/a.ts" }));
    await flush();
    expect(host.gitStage).toHaveBeenCalledWith("/p", ["src/a.ts"], true);
    // The status after staging came with the answer: no other is asked for.
    expect(answer).toHaveBeenCalledWith("/p", after);
    expect(refresh.mock.calls).toEqual([[true]]);

    rerender(<ChangesView {...props(after)} />);
    await flush();
    expect(host.gitDiff).toHaveBeenLastCalledWith("/p", "src/a.ts", "index", null);
    expect(screen.getByText("Staged · Modified")).toBeTruthy();
  });

  it("shows why a file's diff cannot be read instead of waiting for it", async () => {
    host.gitDiff.mockRejectedValueOnce("Could not read secret.ts: Permission denied");
    render(<ChangesView {...props(status({ unstaged: [file("secret.ts", "untracked")] }))} />);
    await flush();
    expect(screen.getByText("Could not read secret.ts: Permission denied")).toBeTruthy();
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  it.each<[string, () => void, string[]]>([
    ["answers without a status", () => host.gitStage.mockResolvedValueOnce(null), []],
    ["fails", () => host.gitStage.mockRejectedValueOnce("fatal: index.lock exists"), ["fatal: index.lock exists"]],
  ])("asks for a status when staging %s", async (_name, answerWith, said) => {
    answerWith();
    render(<ChangesView {...props(status({ unstaged: [file("a.ts")] }))} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Stage a.ts" }));
    await flush();
    expect(answer).not.toHaveBeenCalled();
    expect(refresh.mock.calls).toEqual([[true], [false]]);
    expect(toasts.map((t) => t.text)).toEqual(said);
  });

  it("locks the actions while Stage all runs and frees them with its answer, asking for no other status", async () => {
    const after = status({ staged: [file("a.ts"), file("b.ts")] });
    let answerWith: (s: GitStatus) => void = () => {};
    host.gitStage.mockReturnValueOnce(new Promise<GitStatus>((resolve) => (answerWith = resolve)));
    const { rerender } = render(<ChangesView {...props(status({ unstaged: [file("a.ts"), file("b.ts")] }))} />);
    await flush();
    const saveNow = () => screen.getByRole("button", { name: /Save now/ }).hasAttribute("disabled");
    fireEvent.click(screen.getByRole("button", { name: "Stage all" }));
    await flush();
    expect(saveNow()).toBe(true);
    await act(async () => answerWith(after));
    expect(answer).toHaveBeenCalledWith("/p", after);
    rerender(<ChangesView {...props(after)} />);
    await flush();
    expect(screen.getByText("STAGED · 2")).toBeTruthy();
    expect(saveNow()).toBe(false);
    expect(refresh.mock.calls).toEqual([[true]]);
  });

  it("settles: polls that bring an equal status neither reload the diff nor refresh again", async () => {
    const renders = { n: 0 };
    const Counted = (p: ChangesViewProps) => {
      renders.n++;
      return <ChangesView {...p} />;
    };
    const fields = () => ({ unstaged: [file("src/a.ts"), file("b.ts", "untracked")] });
    const { rerender } = render(<Counted {...props(status(fields()))} />);
    await flush();
    for (let i = 0; i < 5; i++) {
      rerender(<Counted {...props(status(fields()))} />);
      await flush();
    }
    expect(host.gitDiff).toHaveBeenCalledTimes(1);
    expect(refresh.mock.calls).toEqual([[true]]);
    expect(renders.n).toBe(6);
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

  it("commits only what is staged, and keeps each project's unsent message", async () => {
    host.gitCommit.mockResolvedValue("def5678");
    const st = status({ staged: [file("a.ts"), file("b.ts")], unstaged: [file("c.ts"), file("d.ts"), file("e.ts", "untracked")] });
    const { rerender } = render(<ChangesView key="/p" {...props(st)} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Commit message" }), { target: { value: "Half done" } });
    rerender(<ChangesView key="/q" {...props(st, { root: "/q" })} />);
    expect((screen.getByRole("textbox", { name: "Commit message" }) as HTMLTextAreaElement).value).toBe("");
    rerender(<ChangesView key="/p" {...props(st)} />);
    expect((screen.getByRole("textbox", { name: "Commit message" }) as HTMLTextAreaElement).value).toBe("Half done");
    fireEvent.click(screen.getByRole("button", { name: /Commit 2 staged/ }));
    await flush();
    expect(host.gitCommit).toHaveBeenCalledWith("/p", "Half done", false);
    expect(toasts.map((t) => t.text)).toContain("Committed 2 files as def5678");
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

  // jsdom does not scroll: the list is as high as its items, and a scroll
  // request moves the offset and tells the list.
  function scrollingLists() {
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("changes-virtual-item") ? 28 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return parseFloat((this.firstElementChild as HTMLElement | null)?.style.height ?? "") || 0;
    });
    Object.defineProperty(HTMLElement.prototype, "scrollTo", {
      configurable: true,
      value(this: HTMLElement, options?: ScrollToOptions | number) {
        if (typeof options === "object" && options.top !== undefined) {
          Object.defineProperty(this, "scrollTop", { configurable: true, value: options.top });
          // As a browser does: the scroll event comes after the call.
          setTimeout(() => this.dispatchEvent(new Event("scroll")), 0);
        }
      },
    });
    onTestFinished(() => void delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo);
  }

  it("keeps only the rows in view of a thousand changes, and the keys move through all of them", async () => {
    scrollingLists();
    const many = Array.from({ length: 1000 }, (_, i) => file(`src/f${i}.ts`));
    render(<ChangesView {...props(status({ unstaged: many }))} />);
    await flush();
    const box = screen.getByRole("listbox", { name: "Changed files" });
    expect(within(box).getAllByRole("option").length).toBeLessThan(60);
    fireEvent.keyDown(box, { key: "End" });
    // The list scrolls over a few frames as it measures what comes into view.
    await act(() => new Promise((r) => setTimeout(r, 200)));
    const selected = within(box).getByRole("option", { selected: true });
    expect(selected.getAttribute("title")).toBe("src/f999.ts");
    expect(box.getAttribute("aria-activedescendant")).toBe(selected.id);
    expect(within(box).getAllByRole("option").length).toBeLessThan(60);
  });

  it("draws the rows where the selection has gone only, when a bulk stage moves it far down", async () => {
    scrollingLists();
    const many = Array.from({ length: 1000 }, (_, i) => file(`src/f${String(i).padStart(3, "0")}.ts`));
    const last = file("src/zz.ts");
    const { rerender } = render(<ChangesView {...props(status({ staged: [last], unstaged: many }))} />);
    await flush();
    const box = screen.getByRole("listbox", { name: "Changed files" });
    expect(within(box).getByRole("option", { selected: true }).getAttribute("title")).toBe("src/zz.ts");
    const before = new Set(box.querySelectorAll(".changes-virtual-item"));
    const dropped: Element[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) for (const n of r.removedNodes) if (n instanceof HTMLElement && n.matches(".changes-virtual-item")) dropped.push(n);
    });
    watch.observe(box, { childList: true, subtree: true });
    onTestFinished(() => watch.disconnect());

    // Everything staged: the selected file is now the last of a thousand.
    rerender(<ChangesView {...props(status({ staged: [...many, last] }))} />);
    await act(() => new Promise((r) => setTimeout(r, 200)));
    const selected = within(box).getByRole("option", { selected: true });
    expect(selected.getAttribute("title")).toBe("src/zz.ts");
    expect(box.getAttribute("aria-activedescendant")).toBe(selected.id);
    // Rows made for the old place and taken away again did not show.
    expect(dropped.filter((n) => !before.has(n)).map((n) => n.textContent)).toEqual([]);
  });

  it("makes at opening only the rows that show", async () => {
    // A row made and then taken away again before the first paint did not show.
    const dropped: Element[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) for (const n of r.removedNodes) if (n instanceof HTMLElement && n.matches(".changes-virtual-item")) dropped.push(n);
    });
    watch.observe(document.body, { childList: true, subtree: true });
    onTestFinished(() => watch.disconnect());
    const many = Array.from({ length: 1000 }, (_, i) => file(`src/f${i}.ts`));
    render(<ChangesView {...props(status({ unstaged: many }))} />);
    await flush();
    const shown = screen.getByRole("listbox", { name: "Changed files" }).querySelectorAll(".changes-virtual-item").length;
    // The 560 px list holds twenty rows, and a few are drawn beyond its edge.
    expect(shown).toBeGreaterThan(20);
    expect(shown).toBeLessThan(30);
    expect(dropped).toEqual([]);
  });

  it("gives a row its actions once it is hovered or selected, and keeps an armed discard as the pointer leaves", async () => {
    render(<ChangesView {...props(status({ unstaged: [file("a.ts"), file("b.ts"), file("c.ts")] }))} />);
    await flush();
    const row = (name: string) => screen.getByRole("option", { name: new RegExp(name) });
    // The selected row has them; the others open with their text alone.
    expect(screen.getByRole("button", { name: "Stage a.ts" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stage b.ts" })).toBeNull();

    fireEvent.mouseEnter(row("b.ts"));
    fireEvent.click(screen.getByRole("button", { name: "Stage b.ts" }));
    await flush();
    expect(host.gitStage).toHaveBeenCalledWith("/p", ["b.ts"], true);

    fireEvent.mouseEnter(row("c.ts"));
    fireEvent.click(screen.getByRole("button", { name: "Discard c.ts" }));
    fireEvent.mouseLeave(row("c.ts"));
    fireEvent.mouseEnter(row("c.ts"));
    fireEvent.click(screen.getByRole("button", { name: "Discard?" }));
    await flush();
    expect(host.gitDiscard).toHaveBeenCalledWith("/p", ["c.ts"]);
    // Neither action selected its row.
    expect(row("a.ts").getAttribute("aria-selected")).toBe("true");
  });

  it("keeps the keyboard in the list when a row's action moves the row", async () => {
    const { rerender } = render(<ChangesView {...props(status({ unstaged: [file("a.ts"), file("b.ts")] }))} />);
    await flush();
    const stageButton = screen.getByRole("button", { name: "Stage a.ts" });
    stageButton.focus();
    fireEvent.click(stageButton);
    await flush();
    rerender(<ChangesView {...props(status({ staged: [file("a.ts")], unstaged: [file("b.ts")] }))} />);
    await flush();
    expect(document.activeElement).toBe(screen.getByRole("listbox", { name: "Changed files" }));
  });

  it("keeps the focus on the file's own Stage button as it turns into Unstage", async () => {
    const { rerender } = render(<ChangesView {...props(status({ unstaged: [file("a.ts")] }))} />);
    await flush();
    const button = screen.getByRole("button", { name: "Stage" });
    button.focus();
    fireEvent.click(button);
    await flush();
    rerender(<ChangesView {...props(status({ staged: [file("a.ts")] }))} />);
    await flush();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Unstage" }));
  });

  it("diffs a staged rename with its old name", async () => {
    const moved: ChangedFile = { ...file("docs/new.md", "renamed"), from: "old.md" };
    render(<ChangesView {...props(status({ staged: [moved] }))} />);
    await flush();
    expect(host.gitDiff).toHaveBeenLastCalledWith("/p", "docs/new.md", "index", "old.md");
  });

  it.each<[string, Partial<ChangesViewProps>, string]>([
    ["no project", { root: null }, "Open a project to review changes, rewind agent sessions and give each agent its own branch."],
    ["no repository", { git: { status: status({ repo: false }), statusError: null, worktrees: [], checkpoints: [], changeCount: 0, refresh: vi.fn(), answer: vi.fn() } }, "Initialize repository"],
    [
      "a repository git refuses to read",
      { git: { status: null, statusError: "detected dubious ownership in repository at '/p'", worktrees: [], checkpoints: [], changeCount: 0, refresh: vi.fn(), answer: vi.fn() } },
      "Git can't read this repository: detected dubious ownership in repository at '/p'",
    ],
  ])("shows the empty state for %s", (_name, extra, text) => {
    render(<ChangesView {...props(status({}), extra)} />);
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
  });

  const refusal =
    "detected dubious ownership in repository at '/p' To add an exception for this directory, call: git config --global --add safe.directory /p";
  it.each<[string, string | null, string]>([
    ["a repository git refuses to read", refusal, `Git can't read this repository: ${refusal}`],
    // A large repository's first status can take a while.
    ["a repository whose first status has not come yet", null, "Reading repository…"],
  ])("claims nothing about %s", (_name, statusError, shown) => {
    const git = { status: null, statusError, worktrees: [], checkpoints: [], changeCount: 0, refresh: vi.fn(), answer: vi.fn() };
    render(<ChangesView {...props(status({}), { git })} />);
    expect(screen.getByText(shown)).toBeTruthy();
    // No file list, commit box or checkpoint link that reads as a clean repository.
    for (const text of ["No changes. Edits from you and your agents appear here live.", "Nothing to commit", "Save now"])
      expect(screen.queryByText(text, { exact: false })).toBeNull();
    expect(screen.queryByRole("textbox", { name: "Commit message" })).toBeNull();
  });
});

describe("review pane", () => {
  const wt = (over: Partial<Worktree> = {}): Worktree => ({
    name: "codex-1", agent: "Codex", branch: "quorv/codex-1", path: "/wt/codex-1", base: "abcdef123456", fromBranch: "main",
    created: 0, commits: 0, files: [file("src/a.ts")], adds: 2, dels: 1, merged: false, missing: false, shared: [], ...over,
  });
  const review = (st: GitStatus, w: Worktree, extra: Partial<ChangesViewProps> = {}) =>
    props(st, { focusRequest: { name: w.name, n: 1 }, ...extra }, [w]);

  it("labels the merge with the checked-out branch and warns when the worktree came from another", async () => {
    render(<ChangesView {...review(status({ branch: "feature" }), wt())} />);
    await flush();
    expect(screen.getByRole("button", { name: "Merge into feature" })).toBeTruthy();
    expect(screen.getByText("Made from main, but feature is checked out now. Merging brings the work into feature.")).toBeTruthy();
    expect(screen.getByText("quorv/codex-1 · from main @ abcdef1")).toBeTruthy();
    expect(host.gitDiff).toHaveBeenLastCalledWith("/p", "src/a.ts", "wt:codex-1", null);
    expect(screen.getByRole("table", { name: "Changes in src/a.ts" })).toBeTruthy();
  });

  it("its file list takes the keyboard and the arrow keys pick the files", async () => {
    render(<ChangesView {...review(status({}), wt({ files: [file("src/a.ts"), file("src/b.ts"), file("c.ts")] }))} />);
    await flush();
    const files = screen.getByRole("listbox", { name: "Files changed by the agent" });
    expect(files.tabIndex).toBe(0);
    fireEvent.keyDown(files, { key: "ArrowDown" });
    await flush();
    expect(host.gitDiff).toHaveBeenLastCalledWith("/p", "src/b.ts", "wt:codex-1", null);
    fireEvent.keyDown(files, { key: "End" });
    await flush();
    expect(within(files).getByRole("option", { selected: true }).getAttribute("title")).toBe("c.ts");
    expect(files.getAttribute("aria-activedescendant")).toBe(within(files).getByRole("option", { selected: true }).id);
  });

  it("shows no warning when the worktree came from the checked-out branch", async () => {
    render(<ChangesView {...review(status({}), wt())} />);
    await flush();
    expect(screen.getByRole("button", { name: "Merge into main" })).toBeTruthy();
    expect(screen.queryByText(/checked out now/)).toBeNull();
  });

  it("a conflicting merge names the files and asks the agent to resolve them; a clean one clears it", async () => {
    host.gitWorktreeMerge.mockResolvedValueOnce({ merged: false, conflicts: ["src/a.ts", "b.ts"], message: "These files were changed in both places" });
    const panes = { "codex-1": { key: "k1", status: "waiting" as const } };
    render(<ChangesView {...review(status({ branch: "feature" }), wt(), { panes })} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Merge into feature" }));
    await flush();
    expect(host.gitWorktreeMerge).toHaveBeenCalledWith("/p", "codex-1", "");
    expect(screen.getByRole("alert").textContent).toBe(
      "Can't merge cleanly. You and Codex both changed these files: src/a.ts, b.ts. Nothing was changed.Ask Codex to resolve",
    );
    fireEvent.click(screen.getByRole("button", { name: "Ask Codex to resolve" }));
    expect(terminals.type).toHaveBeenCalledWith(
      "k1",
      "Merge the latest feature into this branch (git merge feature), resolve the conflicts in src/a.ts, b.ts, run the checks, and commit.",
    );

    host.gitWorktreeMerge.mockResolvedValueOnce({ merged: true, conflicts: [], message: "Merged" });
    fireEvent.click(screen.getByRole("button", { name: "Merge into feature" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(toasts.map((t) => t.text)).toContain("Merged Codex's work into feature");
    expect(refresh).toHaveBeenLastCalledWith(true);
  });

  it("removes after closing the worktree's terminal, and says where unmerged work is kept", async () => {
    const order: string[] = [];
    terminals.close.mockImplementation((key) => void order.push(`close ${key}`));
    host.gitWorktreeRemove.mockImplementation(async (_root, name) => {
      order.push(`remove ${name}`);
      return null;
    });
    const panes = { "codex-1": { key: "k1", status: "idle" as const } };
    render(<ChangesView {...review(status({}), wt({ commits: 2 }), { panes })} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove worktree?" }));
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(order).toEqual(["close k1", "remove codex-1"]);
    expect(toasts.map((t) => t.text)).toContain("Removed codex-1. Its unmerged work is kept in git under refs/quorvallen/discarded.");
  });

  it.each<[string, Partial<Worktree>, boolean]>([
    ["with changed files", {}, false],
    ["with commits only", { files: [], commits: 1 }, false],
    ["with nothing to merge", { files: [] }, true],
    ["already merged", { merged: true }, true],
  ])("the merge button %s is disabled: %s", async (_name, over, disabled) => {
    render(<ChangesView {...review(status({}), wt(over))} />);
    await flush();
    const button = screen.getByRole("button", { name: over.merged ? "Merged" : "Merge into main" }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
  });
});
