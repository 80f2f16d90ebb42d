import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CheckEvent, CheckResult, CheckSpec } from "../host/commands";
import { AUTO_TYPECHECK_DELAY_MS, ChecksStore } from "./checksStore";

const spec = (id: string, kind: CheckSpec["kind"]): CheckSpec => ({ id, label: id, kind, command: `run ${id}` });
const TSC = spec("tsc:tsconfig.json", "typecheck");
const PYTEST = spec("pytest", "test");
const result = (id: string, diagnostics = 0): CheckResult => ({
  id,
  ok: diagnostics === 0,
  durationMs: 1200,
  summary: "done",
  diagnostics: Array.from({ length: diagnostics }, (_, i) => ({
    file: "src/a.ts",
    line: i + 1,
    message: "bad",
    kind: "type-error" as const,
  })),
  verified: [],
  passedTests: [],
  failedTests: [],
  error: null,
  rawTokens: 0,
});

type Run = { root: string; ids: string[]; emit: (e: CheckEvent) => void; fail: (why: string) => void };

function setup(projects: Record<string, CheckSpec[]>) {
  const runs: Run[] = [];
  const reports: CheckResult[][] = [];
  const store = new ChecksStore({
    checksDetect: (root) => (root in projects ? Promise.resolve(projects[root]) : Promise.reject(new Error("no"))),
    checksRun: (root, ids, emit) =>
      new Promise((resolve, reject) => {
        runs.push({
          root,
          ids,
          emit: (e) => {
            emit(e);
            if (e.type === "done") resolve(null);
          },
          fail: (why) => reject(new Error(why)),
        });
      }),
    onResults: (r) => reports.push(r),
    now: () => 5000,
  });
  /** Lets a run finish every check it was asked for. */
  const finish = (run: Run, results: CheckResult[]) => {
    for (const r of results) {
      run.emit({ type: "started", id: r.id });
      run.emit({ type: "finished", result: r });
    }
    run.emit({ type: "done" });
  };
  return { store, runs, reports, finish };
}

const map = (...changed: string[]) => ({ changed });
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("ChecksStore", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("detects a project's checks and type-checks it once each time it becomes the open project", async () => {
    const { store, runs, finish } = setup({ "/ts": [TSC, PYTEST], "/ts2": [TSC], "/py": [PYTEST] });
    store.setAutoTypecheck(true);
    store.setRoot("/ts");
    await settle();
    expect(store.getSnapshot().checks.map((c) => [c.info.id, c.running, c.result])).toEqual([
      ["tsc:tsconfig.json", false, null],
      ["pytest", false, null],
    ]);
    expect(runs.map((r) => [r.root, r.ids])).toEqual([["/ts", ["tsc:tsconfig.json"]]]);
    finish(runs[0], [result(TSC.id)]);

    // Away to a project without a type check and back: no new first run.
    for (const root of ["/py", "/ts"]) {
      store.setRoot(root);
      await settle();
    }
    expect(runs).toHaveLength(1);
    // Away to another TypeScript project and back: one run for each.
    for (const root of ["/ts2", "/ts"]) {
      store.setRoot(root);
      await settle();
      finish(runs[runs.length - 1], [result(TSC.id)]);
    }
    expect(runs.map((r) => r.root)).toEqual(["/ts", "/ts2", "/ts"]);
  });

  it("runs nothing on its own while automatic type checks are off, and a failed detection lists nothing", async () => {
    const { store, runs } = setup({ "/ts": [TSC] });
    store.setRoot("/ts");
    await settle();
    store.setMap(map("src/a.ts"));
    await vi.advanceTimersByTimeAsync(AUTO_TYPECHECK_DELAY_MS * 2);
    expect(runs).toEqual([]);
    store.setRoot("/missing");
    await settle();
    expect(store.getSnapshot().checks).toEqual([]);
  });

  it("follows a run's events and hands the run's results over when it is done", async () => {
    const { store, runs, reports } = setup({ "/p": [TSC, PYTEST] });
    store.setRoot("/p");
    await settle();
    store.run([]);
    const run = runs[0];
    expect(run.ids).toEqual([]);
    run.emit({ type: "started", id: TSC.id });
    expect(store.getSnapshot().running).toBe(true);
    expect(store.getSnapshot().checks[0].running).toBe(true);
    run.emit({ type: "finished", result: result(TSC.id, 3) });
    const after = store.getSnapshot();
    expect(after.running).toBe(false);
    expect(after.checks[0]).toMatchObject({ running: false, at: 5000, result: { id: TSC.id } });
    expect(after.results.map((r) => r.id)).toEqual([TSC.id]);
    expect(reports).toEqual([]);
    run.emit({ type: "done" });
    expect(reports.map((r) => r.map((x) => x.diagnostics.length))).toEqual([[3]]);
  });

  it("collapses requests made during a run into one run of the latest, after the run is done", async () => {
    const { store, runs, finish } = setup({ "/p": [TSC, PYTEST] });
    store.setRoot("/p");
    await settle();
    store.run([]);
    store.run([TSC.id]);
    store.run([]);
    store.run([PYTEST.id]);
    expect(runs).toHaveLength(1);
    finish(runs[0], [result(TSC.id)]);
    expect(runs.map((r) => r.ids)).toEqual([[], [PYTEST.id]]);
    finish(runs[1], [result(PYTEST.id)]);
    expect(runs).toHaveLength(2);
  });

  it("a failed run stops every spinner and its waiting request runs after the next run", async () => {
    const { store, runs, finish } = setup({ "/p": [TSC, PYTEST] });
    store.setRoot("/p");
    await settle();
    store.run([]);
    runs[0].emit({ type: "started", id: TSC.id });
    store.run([PYTEST.id]);
    runs[0].fail("lost");
    await settle();
    expect(store.getSnapshot().running).toBe(false);
    expect(runs).toHaveLength(1);
    store.run([TSC.id]);
    expect(runs.map((r) => r.ids)).toEqual([[], [TSC.id]]);
    finish(runs[1], [result(TSC.id)]);
    expect(runs.map((r) => r.ids)).toEqual([[], [TSC.id], [PYTEST.id]]);
  });

  it("type-checks once 1,500 ms after the last of a burst of changes", async () => {
    const { store, runs } = setup({ "/p": [TSC, PYTEST] });
    store.setRoot("/p");
    await settle();
    store.setAutoTypecheck(true);
    await settle();
    runs[0].emit({ type: "done" });
    for (let i = 0; i < 3; i++) {
      store.setMap(map("src/a.ts"));
      await vi.advanceTimersByTimeAsync(400);
    }
    // A map without changes only cancels the wait.
    store.setMap(map());
    await vi.advanceTimersByTimeAsync(AUTO_TYPECHECK_DELAY_MS * 2);
    expect(runs).toHaveLength(1);
    store.setMap(map("src/a.ts"));
    await vi.advanceTimersByTimeAsync(AUTO_TYPECHECK_DELAY_MS - 1);
    expect(runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs.map((r) => r.ids)).toEqual([[TSC.id], [TSC.id]]);
    // Switching automatic checks off cancels a pending one.
    runs[1].emit({ type: "done" });
    store.setMap(map("src/b.ts"));
    store.setAutoTypecheck(false);
    await vi.advanceTimersByTimeAsync(AUTO_TYPECHECK_DELAY_MS * 2);
    expect(runs).toHaveLength(2);
  });

  it("marks a result stale once files change after its run began, until a run after the change", async () => {
    const { store, runs } = setup({ "/p": [TSC, PYTEST] });
    store.setRoot("/p");
    await settle();
    const stale = () => store.getSnapshot().checks.map((c) => c.stale);
    store.run([]);
    runs[0].emit({ type: "started", id: TSC.id });
    runs[0].emit({ type: "finished", result: result(TSC.id, 1) });
    runs[0].emit({ type: "started", id: PYTEST.id });
    // A file saved while pytest runs: its result is stale when it arrives.
    store.setMap(map("src/a.ts"));
    expect(stale()).toEqual([true, false]);
    runs[0].emit({ type: "finished", result: result(PYTEST.id) });
    runs[0].emit({ type: "done" });
    expect(stale()).toEqual([true, true]);
    store.run([TSC.id]);
    runs[1].emit({ type: "started", id: TSC.id });
    runs[1].emit({ type: "finished", result: result(TSC.id) });
    expect(stale()).toEqual([false, true]);
    // The marked map is not rebuilt for it.
    const results = store.getSnapshot().results;
    store.setMap(map("src/b.ts"));
    expect(store.getSnapshot().results).toBe(results);
  });

  it("says whether type checks run on their own, and never starts a missing checker on its own", async () => {
    const missing = { ...TSC, missing: "tsc was not found in the project's node_modules/.bin." };
    const { store, runs } = setup({ "/p": [missing, PYTEST] });
    store.setRoot("/p");
    await settle();
    expect(store.getSnapshot().autoChecks).toBe(false);
    store.setAutoTypecheck(true);
    expect(store.getSnapshot().autoChecks).toBe(true);
    store.setMap(map("src/a.ts"));
    await vi.advanceTimersByTimeAsync(AUTO_TYPECHECK_DELAY_MS * 2);
    expect(runs).toEqual([]);
    // Asked for, it runs (and answers what is missing).
    store.run([missing.id]);
    expect(runs.map((r) => r.ids)).toEqual([[missing.id]]);
  });

  it("drops the runtime errors of changed files, and all of them with the project", async () => {
    const { store } = setup({ "/p": [], "/q": [] });
    store.setRoot("/p");
    const error = (file: string, line: number) => ({ file, line, message: "boom", source: "bash", at: 1 });
    store.addRuntime(error("src/a.js", 1));
    store.addRuntime(error("src/b.js", 2));
    store.addRuntime(error("src/a.js", 7));
    store.setMap(map("src/a.js"));
    expect(store.getSnapshot().runtime.map((p) => p.file)).toEqual(["src/b.js"]);
    store.setRoot("/q");
    expect(store.getSnapshot().runtime).toEqual([]);
  });

  it("a run of a project that is no longer open changes nothing in the new one", async () => {
    const { store, runs, reports, finish } = setup({ "/a": [TSC], "/b": [TSC] });
    store.setRoot("/a");
    await settle();
    store.run([]);
    store.setRoot("/b");
    await settle();
    store.run([TSC.id]);
    finish(runs[0], [result(TSC.id, 2)]);
    expect(store.getSnapshot().checks[0].result).toBeNull();
    expect(reports).toEqual([]);
    // The request made in the new project runs once the old run is over.
    expect(runs.map((r) => r.root)).toEqual(["/a", "/b"]);
  });
});
