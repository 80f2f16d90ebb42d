import { describe, expect, it } from "vitest";
import { RUNTIME_KEEP, RuntimeErrors } from "./runtimeErrors";

const problem = (file: string, line: number, message = "TypeError: boom") => ({
  file,
  line,
  message,
  source: "bash",
  at: 1,
});

describe("RuntimeErrors", () => {
  it("keeps one error per file and line, newest first, at most fifty", () => {
    const r = new RuntimeErrors();
    r.add(problem("src/app.js", 2, "first"));
    r.add(problem("src/app.js", 3));
    r.add(problem("src/app.js", 2, "again"));
    expect(r.getSnapshot().map((p) => [p.line, p.message])).toEqual([
      [2, "again"],
      [3, "TypeError: boom"],
    ]);
    for (let i = 0; i < RUNTIME_KEEP + 5; i++) r.add(problem("src/b.js", i));
    expect(r.getSnapshot()).toHaveLength(RUNTIME_KEEP);
    expect(r.getSnapshot()[0].line).toBe(RUNTIME_KEEP + 4);
    r.clear();
    expect(r.getSnapshot()).toEqual([]);
  });
});
