import { describe, expect, it } from "vitest";
import { OutputText } from "../lib/outputText";
import { holdsReportWord, RuntimeErrorDetector, type FoundError } from "./detector";
import { projectFileResolver } from "./resolver";

const FILES = new Set(["src/app.ts", "src/util/math.ts", "tools/run.py", "web/main.js", "a/index.ts", "b/index.ts"]);
const ROOT = "/home/ann/proj";

type Feed = "text" | "bytes";

// What the detector finds in output arriving in `chunks`, handed over as
// text, or as bytes (a chunk that is an array is its bytes, cut anywhere).
function detectBy(by: Feed, chunks: (string | number[])[]): FoundError[] {
  const found: FoundError[] = [];
  const d = new RuntimeErrorDetector(projectFileResolver(ROOT, FILES), (f) => found.push(f));
  const bytes = chunks.map((c) => (typeof c === "string" ? new TextEncoder().encode(c) : new Uint8Array(c)));
  if (by === "text") {
    const decoder = new TextDecoder();
    for (const b of bytes) d.feed(decoder.decode(b, { stream: true }));
  } else {
    const output = new OutputText();
    for (const b of bytes) {
      output.message(b);
      d.feedOutput(output);
    }
  }
  return found;
}

const lines = (...l: string[]) => l.join("\n") + "\n";

const utf8 = (text: string) => [...new TextEncoder().encode(text)];

describe.each<Feed>(["text", "bytes"])("RuntimeErrorDetector fed %s", (by) => {
  const detect = (...chunks: (string | number[])[]) => detectBy(by, chunks);
  it.each<[string, (string | number[])[], FoundError[]]>([
    ["tsc parenthesised", [lines("src/app.ts(12,5): error TS2322: Type mismatch")],
      [{ path: "src/app.ts", line: 12, message: "Type mismatch" }]],
    ["tsc pretty", [lines("src/app.ts:12:5 - error TS2322: Type mismatch")],
      [{ path: "src/app.ts", line: 12, message: "Type mismatch" }]],
    ["colour sequences around the error", [lines("\x1b[96msrc/app.ts\x1b[0m:\x1b[93m3\x1b[0m:\x1b[93m1\x1b[0m - \x1b[91merror\x1b[0m TS1005: ';' expected.")],
      [{ path: "src/app.ts", line: 3, message: "';' expected." }]],
    // A search that prints the column (git grep --column, rg --vimgrep): the
    // line found is source text, here a field named error.
    ["a search hit on an indented error field",
      [lines("\x1b[35msrc/app.ts\x1b[m\x1b[36m:\x1b[m156\x1b[36m:\x1b[m3\x1b[36m:\x1b[m  \x1b[1;31merror\x1b[m: string | null;",
        'src/util/math.ts:9:5:    error("not a compiler: TS2322");')], []],
    ["compiler error outside the project", [lines("lib/other.ts:1:1 - error TS1: nope")], []],
    ["python traceback, innermost project frame",
      [lines(
        "Traceback (most recent call last):",
        '  File "/home/ann/proj/tools/run.py", line 40, in <module>',
        "    main()",
        '  File "/usr/lib/python3/json/__init__.py", line 7, in loads',
        "ValueError: bad value",
      )],
      [{ path: "tools/run.py", line: 40, message: "ValueError: bad value" }]],
    // Python names an exception of any module but builtins with its module.
    ["python traceback ending in a module's exception",
      [lines(
        "Traceback (most recent call last):",
        '  File "/home/ann/proj/tools/run.py", line 2, in <module>',
        '    json.loads("{bad")',
        '  File "/usr/lib/python3.11/json/decoder.py", line 353, in raw_decode',
        "    obj, end = self.scan_once(s, idx)",
        "               ^^^^^^^^^^^^^^^^^^^^^^",
        "json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)",
        "ValueError: a later log line",
      )],
      [{ path: "tools/run.py", line: 2,
        message: "json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)" }]],
    // Python 3.11 prints an exception group's traceback behind a "|" margin.
    ["python exception group",
      [lines(
        "  + Exception Group Traceback (most recent call last):",
        '  |   File "/home/ann/proj/tools/run.py", line 4, in <module>',
        "  |     check()",
        '  |   File "/home/ann/proj/tools/run.py", line 2, in check',
        '  |     raise ExceptionGroup("checks failed", [ValueError("bad size"), TypeError("bad kind")])',
        "  | ExceptionGroup: checks failed (2 sub-exceptions)",
        "  +-+---------------- 1 ----------------",
        "    | ValueError: bad size",
        "    +---------------- 2 ----------------",
        "    | TypeError: bad kind",
        "    +------------------------------------",
      )],
      [{ path: "tools/run.py", line: 2, message: "ValueError: bad size" }]],
    // A traceback ends at its first line that is not indented; a later
    // program's error is not the interrupted one's.
    ["python traceback ending in an interrupt, then a node error",
      [lines(
        "Traceback (most recent call last):",
        '  File "/home/ann/proj/tools/run.py", line 5, in serve',
        "    time.sleep(0.1)",
        "KeyboardInterrupt",
        "node:internal/modules/cjs/loader:1210",
        "  throw err;",
        "  ^",
        "Error: Cannot find module '/home/ann/other.js'",
        "    at Module._resolveFilename (node:internal/modules/cjs/loader:1207:15)",
      )], []],
    ["python traceback outside the project",
      [lines('  File "/usr/lib/python3/json/__init__.py", line 7, in loads', "ValueError: bad value")], []],
    ["script exception with a stack",
      [lines(
        "TypeError: x is not a function",
        "    at run (/home/ann/proj/node_modules/lib/index.js:3:9)",
        "    at main (file:///home/ann/proj/web/main.js:22:7)",
      )],
      [{ path: "web/main.js", line: 22, message: "TypeError: x is not a function" }]],
    ["uncaught exception, frame split across output messages",
      ["Uncaught Error: boom\n    at go (src/util/ma", "th.ts:5:2)\n"],
      [{ path: "src/util/math.ts", line: 5, message: "Error: boom" }]],
    ["exception name alone", [lines("RangeError", "  at f (src/app.ts:9:1)")],
      [{ path: "src/app.ts", line: 9, message: "RangeError" }]],
    ["frame more than 30 lines after the exception",
      [lines("TypeError: late", ...Array.from({ length: 30 }, (_, i) => `line ${i}`), "    at f (src/app.ts:1:1)")], []],
    ["frame exactly 30 lines after the exception",
      [lines("TypeError: near", ...Array.from({ length: 29 }, (_, i) => `line ${i}`), "    at f (src/app.ts:1:1)")],
      [{ path: "src/app.ts", line: 1, message: "TypeError: near" }]],
    ["ambiguous bare name", [lines("index.ts:3:1 - error TS1: x")], []],
    ["empty message", [lines("src/app.ts(1,1): error")], [{ path: "src/app.ts", line: 1, message: "Error" }]],
    ["carriage returns end lines", ["src/app.ts(2,1): error TS1: cr\r"], [{ path: "src/app.ts", line: 2, message: "cr" }]],
    ["unfinished line is not examined", ["src/app.ts(2,1): error TS1: pending"], []],
    // The first piece holds no word a report needs: its unfinished line must
    // still be carried into the next.
    ["compiler error word split across output messages",
      ["y\ny\nsrc/app.ts(4,2): err", "or TS1: split\n"], [{ path: "src/app.ts", line: 4, message: "split" }]],
    ["exception name split across output messages, after ordinary output",
      [lines(...Array.from({ length: 50 }, (_, i) => `ok ${i}`)) + "TypeErr", "or: late\n    at f (src/app.ts:6:1)\n"],
      [{ path: "src/app.ts", line: 6, message: "TypeError: late" }]],
    ["python frame split across output messages",
      ['  Fi', 'le "/home/ann/proj/tools/run.py", line 8, in <module>\nKeyError: k\n'],
      [{ path: "tools/run.py", line: 8, message: "KeyError: k" }]],
    ["a word cut across three messages, in capitals",
      ["ok\nsrc/app.ts(7,1): ER", "R", "OR TS1: shout\n"], [{ path: "src/app.ts", line: 7, message: "shout" }]],
    ["a word joined by removing a colour sequence",
      ["src/app.ts(5,1): err\x1b[1mor TS1: joined\n"], [{ path: "src/app.ts", line: 5, message: "joined" }]],
    ["a colour sequence cut across messages joins the word",
      ["src/app.ts(5,2): err\x1b[", "1mor TS1: cut\n"], [{ path: "src/app.ts", line: 5, message: "cut" }]],
    ["a link cut before its closing ESC \\",
      ["src/app.ts(5,3): \x1b]8;;file:///x\x1b", "\\error TS1: link\n"], [{ path: "src/app.ts", line: 5, message: "link" }]],
    ["a character cut across messages inside the message",
      [utf8("src/app.ts(3,1): error TS1: caf").concat(0xc3), [0xa9, 0x0a]],
      [{ path: "src/app.ts", line: 3, message: "café" }]],
    ["a four-byte character across three messages ends a line",
      [utf8("y\n"), [0xf0, 0x9f], [0x9a], [0x80, ...utf8("\nsrc/app.ts(9,1): error TS1: rocket\n")]],
      [{ path: "src/app.ts", line: 9, message: "rocket" }]],
  ])("%s", (_name, chunks, expected) => {
    expect(detect(...chunks)).toEqual(expected);
  });

  // Output as a terminal shows it, recorded from tsc --pretty and node (which
  // greys the working folder in its frames); the output may be cut anywhere,
  // also inside a colour sequence.
  it.each<[string, string, FoundError]>([
    ["tsc --pretty",
      "\x1b[96msrc/app.ts\x1b[0m:\x1b[93m4\x1b[0m:\x1b[93m7\x1b[0m - \x1b[91merror\x1b[0m\x1b[90m TS2322: \x1b[0mType 'string' is not assignable to type 'number'.\r\n\r\n",
      { path: "src/app.ts", line: 4, message: "Type 'string' is not assignable to type 'number'." }],
    ["node, uncaught",
      "/home/ann/proj/web/main.js:2\r\n  return x.foo.bar;\r\n               ^\r\n\r\n" +
        "TypeError: Cannot read properties of undefined (reading 'bar')\r\n" +
        "    at parse \x1b[90m(/home/ann/proj/\x1b[39mweb/main.js:2:16\x1b[90m)\x1b[39m\r\n" +
        "    at Object.<anonymous> \x1b[90m(/home/ann/proj/\x1b[39mweb/main.js:4:1\x1b[90m)\x1b[39m\r\n" +
        "\x1b[90m    at Module._compile (node:internal/modules/cjs/loader:1521:14)\x1b[39m\r\n",
      { path: "web/main.js", line: 2, message: "TypeError: Cannot read properties of undefined (reading 'bar')" }],
  ])("%s output cut in two anywhere reports the same", (_name, output, expected) => {
    for (let at = 0; at <= output.length; at++)
      expect([at, detect(output.slice(0, at), output.slice(at))]).toEqual([at, [expected]]);
  });

  // Node prints an ES module's frames as file URLs, with the folder's
  // spaces and other letters percent-encoded.
  it("reads a frame's file URL as the path it encodes", () => {
    const found: FoundError[] = [];
    const d = new RuntimeErrorDetector(projectFileResolver("/home/ann/my proj/ü", FILES), (f) => found.push(f));
    d.feed(
      "RangeError: index out of range\r\n    at go (file:///home/ann/my%20proj/%C3%BC/web/main.js:2:9)\r\n" +
        "TypeError: bad\r\n    at f (file:///home/ann/my%20proj/%E0%A4/web/main.js:3:1)\r\n",
    );
    expect(found).toEqual([{ path: "web/main.js", line: 2, message: "RangeError: index out of range" }]);
  });

  it("cuts long messages and drops an overlong partial line", () => {
    const [found] = detect(lines(`src/app.ts(1,1): error ${"m".repeat(300)}`));
    expect(found.message).toHaveLength(240);
    expect(detect("x".repeat(2001), "src/app.ts(1,1): error TS1: lost\n")).toEqual([
      { path: "src/app.ts", line: 1, message: "lost" },
    ]);
    expect(detect("x".repeat(10), "src/app.ts(1,1): error TS1: joined\n")).toEqual([]);
  });

  // The partial line's limit counts characters, not bytes; a line kept
  // prefixes the report's line, which then names no file.
  it.each<[string, string[], number]>([
    ["one message", ["y\n" + "é".repeat(2000)], 0],
    ["one message, a character over", ["y\n" + "é".repeat(2001)], 1],
    ["several messages", ["y\n" + "é".repeat(1000), "€".repeat(999), "x"], 0],
    ["several messages, a character over", ["y\n" + "é".repeat(1000), "€".repeat(1000), "x"], 1],
  ])("keeps an unfinished line of up to 2000 characters: %s", (_name, chunks, found) => {
    expect(detect(...chunks, "src/app.ts(1,1): error TS1: tail\n")).toHaveLength(found);
  });
});

describe("holdsReportWord", () => {
  it.each<[string, boolean]>([
    ["no report here", false],
    ["an Error", true],
    ["ERROR", true],
    ["eRrOr", true],
    ["an exception", true],
    ["ExCePtIoN", true],
    ['File "x.py"', true],
    ['FILE "x.py"', true],
    ["File x.py", false],
    ['File"', false],
    ["erro", false],
    ["exceptio", false],
    ["ends with err", false],
    ["\u00c9rror", false],
  ])("%j -> %s", (text, holds) => {
    expect(holdsReportWord(new TextEncoder().encode(text))).toBe(holds);
  });
});

describe("projectFileResolver", () => {
  const resolve = projectFileResolver("/home/Ann/Proj/", new Set(["src/app.ts", "lib/app.ts", "web/main.js"]));
  it.each<[string, string | null]>([
    ["src/app.ts", "src/app.ts"],
    ["./src/app.ts", "src/app.ts"],
    ["/home/ann/proj/src/app.ts", "src/app.ts"],
    ["\\home\\ANN\\proj\\src\\app.ts", "src/app.ts"],
    ["file:///home/Ann/Proj/web/main.js", "web/main.js"],
    ["main.js", "web/main.js"],
    ["app.ts", null],
    ["Src/App.ts", null],
    ["/home/Ann/Other/src/app.ts", null],
    ["/home/Ann/Proj/Src/app.ts", null],
  ])("%s -> %s", (text, id) => {
    expect(resolve(text)).toBe(id);
  });

  it("resolves nothing without files, and ids exactly without a root", () => {
    expect(projectFileResolver("/p", new Set())("src/app.ts")).toBeNull();
    expect(projectFileResolver(null, new Set(["src/app.ts"]))("/p/src/app.ts")).toBeNull();
    expect(projectFileResolver(null, new Set(["src/app.ts"]))("src/app.ts")).toBe("src/app.ts");
  });
});
