import { describe, expect, it, vi } from "vitest";
import { RuntimeErrors } from "../frame/runtimeErrors";
import { createErrorSink, errorSink, installErrorSink, type RuntimeProblem } from "./errorSink";

describe("errorSink", () => {
  it("does nothing until a sink is installed and takes a new one at once", () => {
    expect(errorSink.resolve("src/a.ts")).toBeNull();
    const first = { resolve: vi.fn(() => "a"), report: vi.fn() };
    const second = { resolve: vi.fn(() => "b"), report: vi.fn() };
    const removeFirst = installErrorSink(first);
    expect(errorSink.resolve("x")).toBe("a");
    const removeSecond = installErrorSink(second);
    removeFirst(); // no longer the installed one: stays
    expect(errorSink.resolve("x")).toBe("b");
    errorSink.report({ path: "b", line: 1, message: "m" }, "Shell");
    expect(second.report).toHaveBeenCalledWith({ path: "b", line: 1, message: "m" }, "Shell");
    removeSecond();
    expect(errorSink.resolve("x")).toBeNull();
  });

  it("records every report and toasts at most once in four seconds", () => {
    let now = 1_000_000;
    const problems: RuntimeProblem[] = [];
    const toast = vi.fn();
    const sink = createErrorSink({
      root: "/p",
      files: new Set(["src/app.ts", "web/main.js"]),
      addRuntime: (p) => {
        problems.push(p);
        return true;
      },
      toast,
      now: () => now,
    });
    expect(sink.resolve("/p/src/app.ts")).toBe("src/app.ts");
    sink.report({ path: "src/app.ts", line: 3, message: "Type mismatch" }, "Claude Code");
    now += 3999;
    sink.report({ path: "web/main.js", line: 9, message: "TypeError: x" }, "Dev server");
    now += 2;
    sink.report({ path: "web/main.js", line: 9, message: "TypeError: x" }, "the preview");
    expect(problems).toEqual([
      { file: "src/app.ts", line: 3, message: "Type mismatch", source: "Claude Code", at: 1_000_000 },
      { file: "web/main.js", line: 9, message: "TypeError: x", source: "Dev server", at: 1_003_999 },
      { file: "web/main.js", line: 9, message: "TypeError: x", source: "the preview", at: 1_004_001 },
    ]);
    expect(toast.mock.calls).toEqual([
      ["Error in app.ts from Claude Code, linked on the map", "warn"],
      ["Error in main.js from the preview, linked on the map", "warn"],
    ]);
  });

  // A program that prints the same error again and again (a server failing
  // every request, a crash loop) is told once while the error stays marked;
  // once the file changed and the error is gone, its return is news again.
  it("toasts an error that stays marked once, however often it is printed", () => {
    let now = 2_000_000;
    const runtime = new RuntimeErrors();
    const toast = vi.fn();
    const sink = createErrorSink({
      root: "/p",
      files: new Set(["web/main.js", "src/app.ts"]),
      addRuntime: runtime.add,
      toast,
      now: () => now,
    });
    const loop = (seconds: number, path: string, line: number) => {
      for (let t = 0; t < seconds * 10; t++) {
        sink.report({ path, line, message: `TypeError: request ${t} failed` }, "Dev server");
        now += 100;
      }
    };
    loop(60, "web/main.js", 9);
    expect(toast).toHaveBeenCalledTimes(1);
    // Two errors taking turns: each told once.
    now += 5000;
    for (let t = 0; t < 100; t++) {
      sink.report({ path: t % 2 ? "src/app.ts" : "web/main.js", line: t % 2 ? 3 : 9, message: "Error" }, "Shell");
      now += 1000;
    }
    expect(toast.mock.calls).toEqual([
      ["Error in main.js from Dev server, linked on the map", "warn"],
      ["Error in app.ts from Shell, linked on the map", "warn"],
    ]);
    runtime.removeFiles(["web/main.js"]);
    now += 5000;
    loop(10, "web/main.js", 9);
    expect(toast).toHaveBeenCalledTimes(3);
  });
});
