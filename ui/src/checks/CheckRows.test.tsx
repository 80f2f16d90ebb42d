import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CheckResult, CheckSpec } from "../host/commands";
import type { CheckEntry } from "./checksStore";
import { CheckRows, RunChecksButton } from "./CheckRows";
import { resultAge } from "./checkRows";

const NOW = 1_000_000;
const info = (id: string, label: string, kind: CheckSpec["kind"]): CheckSpec => ({ id, label, kind, command: `${id} --run` });
const result = (id: string, r: Partial<CheckResult> = {}): CheckResult => ({
  id,
  ok: true,
  durationMs: 12_345,
  summary: "No errors in 12 files",
  diagnostics: [],
  verified: [],
  passedTests: [],
  failedTests: [],
  error: null,
  rawTokens: 0,
  ...r,
});
const entry = (spec: CheckSpec, e: Partial<CheckEntry> = {}): CheckEntry => ({
  info: spec,
  running: false,
  result: null,
  at: null,
  stale: false,
  ...e,
});

const TSC = info("tsc:tsconfig.json", "TypeScript", "typecheck");
const VITEST = info("vitest", "Vitest", "test");
const CARGO = info("cargo:", "cargo check", "build");
const PYTEST = info("pytest", "pytest", "test");

afterEach(cleanup);

describe("check rows", () => {
  it("show each check's state, what it found, its age and duration", () => {
    const checks = [
      entry(TSC, { result: result(TSC.id), at: NOW - 75_000 }),
      entry(VITEST),
      entry(CARGO, { result: result(CARGO.id, { ok: false, error: "Timed out after 600s" }), at: NOW - 3_000 }),
      entry(PYTEST, { running: true, result: result(PYTEST.id, { ok: false, summary: "2 failed" }), at: NOW }),
      entry(info("go", "Other", "build")),
    ];
    render(<CheckRows checks={checks} running run={() => {}} now={NOW} />);
    const rows = Array.from(screen.getByTestId("check-rows").querySelectorAll<HTMLButtonElement>(".check-row"));
    expect(rows.map((r) => [r.dataset.state, r.textContent, r.title, r.disabled])).toEqual([
      ["pass", "✓TypeScriptNo errors in 12 files · 1m ago12.3s", "tsc:tsconfig.json --run", false],
      ["never", "·VitestTests run only when you ask", "vitest --run", false],
      ["error", "!cargo checkCould not run · just now12.3s", "Timed out after 600s", false],
      ["running", "pytestRunning…", "pytest --run", true],
      ["never", "·OtherNot run yet", "go --run", false],
    ]);
  });

  it("say which tool is missing, and that a result is stale and why", () => {
    const missing = { ...TSC, missing: "tsc was not found in the project's node_modules/.bin. Run npm install." };
    const stale = { result: result(TSC.id, { ok: false, summary: "1 error" }), at: NOW - 120_000, stale: true };
    const rows = (checks: CheckEntry[], autoChecks: boolean) => {
      cleanup();
      render(<CheckRows checks={checks} running={false} run={() => {}} autoChecks={autoChecks} now={NOW} />);
      return Array.from(screen.getByTestId("check-rows").querySelectorAll<HTMLButtonElement>(".check-row")).map((r) => [
        r.dataset.state,
        r.querySelector(".check-detail")?.textContent,
        r.title,
      ]);
    };
    expect(rows([entry(missing)], true)).toEqual([["missing", "Not installed", missing.missing]]);
    expect(rows([entry(TSC, stale), entry(PYTEST, { ...stale, result: result(PYTEST.id) })], false)).toEqual([
      ["fail", "1 error · 2m ago · stale, automatic checks paused", TSC.command],
      ["pass", "No errors in 12 files · 2m ago · files changed since", PYTEST.command],
    ]);
    expect(rows([entry(TSC, stale)], true)).toEqual([["fail", "1 error · 2m ago · files changed since", TSC.command]]);
  });

  it.each([
    [null, "never"],
    [NOW - 9_400, "just now"],
    [NOW - 59_000, "59s ago"],
    [NOW - 150_000, "3m ago"],
    [NOW - 3_600_000 * 2.6, "3h ago"],
  ])("age of a result from %s", (at, text) => expect(resultAge(at, NOW)).toBe(text));

  it("run their own check alone, and the button runs all", () => {
    const run = vi.fn();
    const checks = [entry(TSC), entry(VITEST)];
    render(<CheckRows checks={checks} running={false} run={run} now={NOW} />);
    fireEvent.click(screen.getByText("Vitest"));
    const all = screen.getByRole("button", { name: "Run checks (TypeScript, Vitest)" });
    expect([all.title, all.textContent]).toEqual(["Run TypeScript, Vitest", "Run checks"]);
    fireEvent.click(all);
    expect(run.mock.calls).toEqual([[["vitest"]], [[]]]);
  });

  it("the button says the checks are running and waits; nothing shows without checks", () => {
    const { container, rerender } = render(
      <RunChecksButton checks={[entry(TSC, { running: true })]} running run={() => {}} />,
    );
    const button = screen.getByRole("button", { name: "Checks running" });
    expect([button.title, button.hasAttribute("disabled"), button.textContent]).toEqual(["Running…", true, ""]);
    rerender(<RunChecksButton checks={[]} running={false} run={() => {}} />);
    expect(container.innerHTML).toBe("");
  });
});
