import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OrganizerOp, OrganizerScan } from "../../host/commands";
import { FakeHost } from "../../test/fakeHost";
import { TidyView } from "./TidyView";

const ops: OrganizerOp[] = [
  { type: "untrack", id: "untrack-1", path: ".env", reason: "holds secrets" },
  { type: "create", id: "create-2", path: ".env.example", content: "A=\n", reason: "names the keys" },
  { type: "bin", id: "bin-3", path: "npm-debug.log", bytes: 6, reason: "a log" },
  { type: "move", id: "move-4", from: "notes.txt", to: "docs/notes.txt", reason: "loose" },
];

function scanOf(fields: Partial<OrganizerScan> = {}): OrganizerScan {
  return {
    score: 50,
    entries: [
      { name: ".git", isDir: true },
      { name: "src", isDir: true },
      { name: ".env", isDir: false },
      { name: "notes.txt", isDir: false },
      { name: "npm-debug.log", isDir: false },
    ],
    findings: [
      { id: "secret:.env", severity: "critical", title: "Secret file committed", detail: ".env is tracked", weight: 30, ops: ["untrack-1", "create-2"], optIn: false },
      { id: "junk", severity: "info", title: "Junk files", detail: "1 file", weight: 2, ops: ["bin-3"], optIn: false },
      { id: "loose", severity: "info", title: "Loose files", detail: "1 file", weight: 2, ops: ["move-4"], optIn: false },
      { id: "big", severity: "warn", title: "Very large file", detail: "keep it out of git", weight: 5, ops: [], optIn: false },
    ],
    ops,
    git: true,
    canUndo: false,
    stacks: [],
    ...fields,
  };
}

let host: FakeHost;
const toast = vi.fn();
const flush = () => act(async () => {});

beforeEach(() => {
  host = new FakeHost();
  toast.mockReset();
});
afterEach(() => {
  cleanup();
  host.dispose();
});

const show = (root: string | null = "/p/shop", onOpenProject = () => {}) =>
  render(<TidyView root={root} projectName={root?.split("/").pop() ?? null} onOpenProject={onOpenProject} toast={toast} />);

const tree = (side: "before" | "after") =>
  Array.from(document.querySelectorAll(`[data-tree=${side}] .tidy-row`)).map((r) => r.textContent);

describe("Tidy view", () => {
  it("without a project offers to open one", () => {
    const open = vi.fn();
    show(null, open);
    fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
    expect(open).toHaveBeenCalled();
    expect(host.callsOf("organizer_scan")).toEqual([]);
  });

  it("starts fully ticked and follows the ticks in score, trees and the bar", async () => {
    host.on("organizer_scan", () => scanOf());
    show();
    await flush();
    expect(screen.getByText("FOUND · 4")).toBeTruthy();
    expect(screen.getByTestId("tidy-score").textContent).toContain("50→84");
    expect(screen.getByTestId("tidy-selected").textContent).toBe("4 changes selected · reversible");
    expect(tree("before")).toEqual(["▸src/", ".envtracked by git", "notes.txtmoves", "npm-debug.log"]);
    expect(tree("after")).toEqual(["+docs/", "→notes.txt", "▸src/", ".envuntracked · kept on disk", "+.env.example"]);

    // Unticking one of the secret's two operations leaves its box indeterminate and its weight out.
    fireEvent.click(screen.getByRole("button", { name: /Secret file committed/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: /Create \.env\.example/ }));
    const box = screen.getByRole<HTMLInputElement>("checkbox", { name: "Fix: Secret file committed" });
    expect([box.checked, box.indeterminate]).toEqual([false, true]);
    expect(screen.getByTestId("tidy-score").textContent).toContain("50→54");
    expect(screen.getByTestId("tidy-apply").textContent).toBe("Apply 3 changes");

    for (const name of ["Fix: Secret file committed", "Fix: Secret file committed", "Fix: Junk files", "Fix: Loose files"])
      fireEvent.click(screen.getByRole("checkbox", { name }));
    expect(screen.getByTestId("tidy-score").textContent).toContain("Nothing selected");
    expect(screen.getByTestId("tidy-selected").textContent).toBe("No changes selected · reversible");
    expect((screen.getByTestId("tidy-apply") as HTMLButtonElement).disabled).toBe(true);
    expect(tree("after")).toEqual(["▸src/", ".env", "notes.txt", "npm-debug.log"]);
  });

  it("applies what is ticked, reports it, rescans and ticks everything again", async () => {
    let scans = 0;
    host.on("organizer_scan", () => (++scans === 1 ? scanOf() : scanOf({ score: 80, canUndo: true })));
    host.on("organizer_apply", (args) => ({ applied: (args.ops as unknown[]).length, failed: [] }));
    show();
    await flush();
    fireEvent.click(screen.getByRole("checkbox", { name: "Fix: Junk files" }));
    fireEvent.click(screen.getByTestId("tidy-apply"));
    await flush();
    expect(host.callsOf("organizer_apply")).toEqual([{ root: "/p/shop", ops: [ops[0], ops[1], ops[3]] }]);
    expect(toast).toHaveBeenCalledWith("Tidied shop: 3 changes. Undo anytime.", "success");
    expect(scans).toBe(2);
    expect(screen.getByTestId("tidy-selected").textContent).toBe("4 changes selected · reversible");
    expect(screen.getByRole("button", { name: "Undo last cleanup" })).toBeTruthy();
  });

  it("reports failures in toasts and notices without losing the scan", async () => {
    let failScan = false;
    host.on("organizer_scan", () => {
      if (failScan) throw new Error("/p/shop is not a folder");
      return scanOf({ canUndo: true });
    });
    host.on("organizer_apply", () => ({ applied: 2, failed: ["npm-debug.log: busy", "notes.txt: busy"] }));
    host.on("organizer_undo", () => {
      throw new Error("nothing to undo");
    });
    show();
    await flush();

    fireEvent.click(screen.getByTestId("tidy-apply"));
    await flush();
    expect(toast).toHaveBeenLastCalledWith("2 changes applied, 2 skipped: npm-debug.log: busy", "warn");

    fireEvent.click(screen.getByRole("button", { name: "Undo last cleanup" }));
    await flush();
    expect(toast).toHaveBeenLastCalledWith("Couldn't undo: nothing to undo", "warn");
    expect(host.callsOf("organizer_scan")).toHaveLength(2);

    failScan = true;
    fireEvent.click(screen.getByRole("button", { name: "Rescan" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("/p/shop is not a folder");
    expect(document.querySelector("[data-tree]")).toBeNull();
    expect(screen.getByText("FOUND · 4")).toBeTruthy();
  });

  it("undoes the last batch and hides Undo once nothing is left", async () => {
    let canUndo = true;
    host.on("organizer_scan", () => scanOf({ canUndo }));
    host.on("organizer_undo", () => {
      canUndo = false;
      return { undone: 4, failed: [] };
    });
    show();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Undo last cleanup" }));
    await flush();
    expect(toast).toHaveBeenCalledWith("Undid the last cleanup (4 changes restored)", "success");
    expect(screen.queryByRole("button", { name: "Undo last cleanup" })).toBeNull();
  });

  it("has the frame read git's status again after an apply and after an undo, not after a rescan", async () => {
    host.on("organizer_scan", () => scanOf({ canUndo: true }));
    host.on("organizer_apply", (args) => ({ applied: (args.ops as unknown[]).length, failed: [] }));
    host.on("organizer_undo", () => ({ undone: 4, failed: [] }));
    const changed = vi.fn();
    render(<TidyView root="/p/shop" projectName="shop" onOpenProject={() => {}} toast={toast} onChanged={changed} />);
    await flush();
    fireEvent.click(screen.getByTestId("tidy-rescan"));
    await flush();
    expect(changed).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("tidy-apply"));
    await flush();
    expect(changed).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Undo last cleanup" }));
    await flush();
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it("says what a partial or an empty undo left, in the failure tone", async () => {
    const failed = [
      "x.log could not come back from the bin: Operation not permitted (os error 1). It stays at /d/bin/x.log",
      "README.md could not be removed: Operation not permitted (os error 1)",
    ];
    const answers = [
      { undone: 1, failed },
      { undone: 0, failed: [] },
    ];
    host.on("organizer_scan", () => scanOf({ canUndo: true }));
    host.on("organizer_undo", () => answers.shift());
    show();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Undo last cleanup" }));
    await flush();
    expect(toast).toHaveBeenLastCalledWith(`1 changes restored, 2 not: ${failed[0]}`, "warn");
    const report = screen.getByRole("region", { name: "Not taken back by the undo" });
    expect(within(report).getAllByRole("listitem").map((li) => li.textContent)).toEqual(failed);
    // The batch is still there to be undone once the cause is gone.
    expect(screen.getByRole("button", { name: "Undo last cleanup" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Undo last cleanup" }));
    await flush();
    expect(toast).toHaveBeenLastCalledWith("Undid the last cleanup (0 changes restored)", "warn");
    expect(screen.queryByRole("region", { name: "Not taken back by the undo" })).toBeNull();
  });

  it("shows the exact lines a create or an append writes, and leaves opt-in findings unticked", async () => {
    const fixture = { type: "untrack", id: "untrack-5", path: "tests/.env", reason: "r" } as const;
    const fixtureIgnore = { type: "append", id: "gitignore-6", path: ".gitignore", content: "\n/tests/.env\n", reason: "r" } as const;
    host.on("organizer_scan", () =>
      scanOf({
        ops: [...ops, fixture, fixtureIgnore],
        findings: [
          ...scanOf().findings,
          { id: "secret:tests/.env", severity: "warn", title: "tests/.env is committed to git", detail: "fixture", weight: 0, ops: ["untrack-5", "gitignore-6"], optIn: true },
        ],
      }),
    );
    show();
    await flush();
    expect(screen.getByTestId("tidy-selected").textContent).toBe("4 changes selected · reversible");
    expect(screen.getByRole<HTMLInputElement>("checkbox", { name: "Fix: tests/.env is committed to git" }).checked).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: /Secret file committed/ }));
    expect(screen.getByLabelText("Lines it writes to .env.example").textContent).toBe("A=\n");
    fireEvent.click(screen.getByRole("button", { name: /tests\/\.env is committed/ }));
    expect(screen.getByLabelText("Lines it writes to .gitignore").textContent).toBe("\n/tests/.env\n");
    fireEvent.click(screen.getByRole("checkbox", { name: "Fix: tests/.env is committed to git" }));
    expect(screen.getByTestId("tidy-selected").textContent).toBe("6 changes selected · reversible");
  });

  it("shows a clean project as clean", async () => {
    host.on("organizer_scan", () => scanOf({ score: 100, findings: [], ops: [], git: false }));
    show();
    await flush();
    expect(screen.getByText(/Nothing to tidy\. Secrets, ignores, README, junk and duplicates all look right\./)).toBeTruthy();
    expect(within(screen.getByTestId("tidy-score")).getByText("Clean")).toBeTruthy();
    expect(screen.getByText("Not a git repo: changes are still journaled for undo.")).toBeTruthy();
    expect((screen.getByTestId("tidy-apply") as HTMLButtonElement).disabled).toBe(true);
  });

  it("drops a scan that answers after the project changed", async () => {
    host.on("organizer_scan", (args) => {
      if (args.root === "/p/new") throw new Error("/p/new is not a folder");
      return scanOf({ score: 11 });
    });
    const { rerender } = show("/p/old");
    rerender(<TidyView root="/p/new" projectName="new" onOpenProject={() => {}} toast={toast} />);
    await flush();
    expect(host.callsOf("organizer_scan")).toEqual([{ root: "/p/old" }, { root: "/p/new" }]);
    expect(screen.getByRole("alert").textContent).toBe("/p/new is not a folder");
    expect(screen.queryByTestId("tidy-score")).toBeNull();
    expect(screen.getByText("SCANNING")).toBeTruthy();
  });
});
