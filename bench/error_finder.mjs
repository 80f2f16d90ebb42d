// The terminal error finder on floods of error output: Python tracebacks
// whose frames are all outside the project (a program logging the same
// failure in a loop), node stacks ending in a project file, and grep hits
// on "error". Each is fed in 64 KiB pieces, as a pane receives output, with
// a project map of 700 and of 20,000 files; the median of 5 runs, in MB/s.
// The page's own source is compiled with the page's TypeScript and run here.
// Run through bench/error_finder.sh.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const ts = createRequire(path.join(repo, "ui", "package.json"))("typescript");
const out = fs.mkdtempSync(path.join(os.tmpdir(), "qv-errors-"));
for (const file of ["errors/detector.ts", "errors/resolver.ts", "lib/terminalText.ts"]) {
  const source = fs.readFileSync(path.join(repo, "ui/src", file), "utf8");
  const js = ts
    .transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } })
    .outputText.replace(/from "(\.{1,2}\/[^"]+)"/g, 'from "$1.mjs"');
  fs.mkdirSync(path.join(out, path.dirname(file)), { recursive: true });
  fs.writeFileSync(path.join(out, file.replace(/\.ts$/, ".mjs")), js);
}
const { RuntimeErrorDetector } = await import(pathToFileURL(path.join(out, "errors/detector.mjs")).href);
const { projectFileResolver } = await import(pathToFileURL(path.join(out, "errors/resolver.mjs")).href);
fs.rmSync(out, { recursive: true, force: true });

const ROOT = "/home/ann/proj";
const projectFiles = (n) => new Set(Array.from({ length: n }, (_, i) => `src/m${i % 100}/f${i}.${i % 2 ? "ts" : "py"}`));

const lib = "/usr/lib/python3.11";
const traceback =
  "Traceback (most recent call last):\r\n" +
  Array.from(
    { length: 30 },
    (_, i) => `  File "${lib}/site${i % 3}/mod${i}.py", line ${10 + i}, in call${i}\r\n    return call${i + 1}(request)\r\n`,
  ).join("") +
  "ConnectionResetError: [Errno 104] Connection reset by peer\r\n";
const nodeStack =
  "TypeError: Cannot read properties of undefined (reading 'id')\r\n" +
  Array.from({ length: 8 }, (_, i) => `    at step${i} (${ROOT}/node_modules/lib/i${i}.js:${i + 1}:9)\r\n`).join("") +
  `    at handle (${ROOT}/src/m1/f1.ts:3:4)\r\n`;
const grepHits = Array.from({ length: 100 }, (_, i) => `src/m1/f${i}.py:${i}:    raise Error("bad ${i}")\r\n`).join("");

const PIECE = 64 * 1024;
const TOTAL = 8 * 1024 * 1024;

function run(sample, files) {
  const text = sample.repeat(Math.ceil(TOTAL / sample.length));
  const times = [];
  let found = 0;
  for (let r = 0; r < 5; r++) {
    const d = new RuntimeErrorDetector(projectFileResolver(ROOT, files), () => found++);
    const start = performance.now();
    for (let at = 0; at < text.length; at += PIECE) d.feed(text.slice(at, at + PIECE));
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { mbs: text.length / 1e6 / (times[2] / 1000), found: found / 5 };
}

for (const n of [700, 20000]) {
  const files = projectFiles(n);
  for (const [name, sample] of [["python tracebacks outside the project", traceback], ["node stacks into the project", nodeStack], ["grep hits", grepHits]]) {
    const { mbs, found } = run(sample, files);
    console.log(`${name}, ${n} files: ${mbs.toFixed(1)} MB/s (${found} found)`);
  }
}
