import { describe, expect, it } from "vitest";
import { addPageError, errorMessage, errorTotal, locateError, PAGE_ERRORS_KEPT, type PageError } from "./pageErrors";

// The project's files as the map knows them; a path resolves when it is one
// of them or the unique file ending with it.
const FILES = ["src/App.tsx", "src/lib/util.ts", "src/Card.vue"];
const resolve = (path: string) => FILES.find((f) => f === path || f.endsWith(`/${path}`)) ?? null;

describe("locating a page error", () => {
  it.each([
    {
      name: "a WebKit frame with a query the dev server added",
      stack: "render@http://127.0.0.1:40111/src/App.tsx?t=1712:14:9",
      found: { file: "src/App.tsx", line: 14 },
    },
    {
      name: "a V8 frame in parentheses",
      stack: "Error: x\n    at f (http://localhost:5173/src/lib/util.ts:3:1)",
      found: { file: "src/lib/util.ts", line: 3 },
    },
    {
      name: "dependencies and virtual modules are passed over for the project's file",
      stack:
        "a@http://h:1/node_modules/.vite/deps/react.js:10:2\nb@http://h:1/@vite/client:5:1\nc@http://h:1/src/Card.vue:7:3",
      found: { file: "src/Card.vue", line: 7 },
    },
    {
      name: "the first place that is not a project file is skipped",
      stack: "a@http://h:1/elsewhere/other.js:1:1\nb@http://h:1/src/App.tsx:2:1",
      found: { file: "src/App.tsx", line: 2 },
    },
    { name: "only dependencies", stack: "a@http://h:1/node_modules/x/index.js:1:1\nb@http://h:1/@id/y.mjs:2:2", found: null },
    { name: "no address at all", stack: "at eval (eval code)", found: null },
  ])("$name", ({ stack, found }) => {
    expect(locateError(stack, "boom", resolve)).toEqual(found);
  });

  it("finds the place in the message when the stack has none", () => {
    expect(locateError("", "failed at http://h:1/src/App.tsx:40", resolve)).toEqual({ file: "src/App.tsx", line: 40 });
  });

  it("drops the browser's Uncaught prefix only at the start", () => {
    expect(errorMessage("Uncaught  TypeError: x is undefined")).toBe("TypeError: x is undefined");
    expect(errorMessage("Caught Uncaught")).toBe("Caught Uncaught");
  });
});

describe("the page errors list", () => {
  const at = { file: "src/App.tsx", line: 3 };

  it("counts a repeat in place and keeps a new error first", () => {
    let list: PageError[] = [];
    for (let i = 0; i < 5; i++) list = addPageError(list, "boom", at, 100 + i);
    list = addPageError(list, "other", null, 200);
    list = addPageError(list, "boom", at, 300);
    expect(list).toEqual([
      { message: "other", file: null, line: null, at: 200, count: 1 },
      { message: "boom", file: "src/App.tsx", line: 3, at: 300, count: 6 },
    ]);
    expect(errorTotal(list)).toBe(7);
  });

  it("tells the same message in another file apart, and unlocated ones count together", () => {
    let list: PageError[] = [];
    list = addPageError(list, "boom", at, 1);
    list = addPageError(list, "boom", { file: "src/lib/util.ts", line: 9 }, 2);
    list = addPageError(list, "boom", null, 3);
    list = addPageError(list, "boom", null, 4);
    expect(list.map((e) => [e.file, e.count])).toEqual([
      [null, 2],
      ["src/lib/util.ts", 1],
      ["src/App.tsx", 1],
    ]);
  });

  it("keeps the newest 40 of 45 different errors", () => {
    let list: PageError[] = [];
    for (let i = 0; i < 45; i++) list = addPageError(list, `error ${i}`, null, i);
    expect(list).toHaveLength(PAGE_ERRORS_KEPT);
    expect(list[0].message).toBe("error 44");
    expect(list[39].message).toBe("error 5");
  });
});
