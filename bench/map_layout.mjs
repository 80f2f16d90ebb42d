// layoutMap on maps of 400 and 2,000 districts (one module each, five files a
// module, imports to the next module and to a few packages): the sizes at
// which the relaxation runs its 320 and 120 rounds. The page's own source is
// compiled with the page's TypeScript and run here; the median of 5 runs.
// Run through bench/map_layout.sh.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const ts = createRequire(path.join(repo, "ui", "package.json"))("typescript");
const source = fs.readFileSync(path.join(repo, "ui/src/views/map/layout.ts"), "utf8");
const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "qv-layout-")), "layout.mjs");
fs.writeFileSync(out, js);
const { layoutMap } = await import(pathToFileURL(out).href);

function syntheticMap(districts) {
  const nodes = [];
  const edges = [];
  for (let d = 0; d < districts; d++)
    for (let f = 0; f < 5; f++) {
      const id = `src/m${d}/f${f}.ts`;
      nodes.push({ id, kind: "file", module: `src/m${d}` });
      edges.push({ source: id, target: `src/m${(d + 1) % districts}/f${(f + 1) % 5}.ts` });
      if (f === 0) edges.push({ source: id, target: `pkg:p${d % 40}` });
    }
  for (let p = 0; p < 40; p++) nodes.push({ id: `pkg:p${p}`, kind: "package", module: "" });
  nodes.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const degrees = new Map();
  for (const e of edges) {
    degrees.set(e.source, (degrees.get(e.source) ?? 0) + 1);
    degrees.set(e.target, (degrees.get(e.target) ?? 0) + 1);
  }
  return { map: { nodes, edges }, degrees };
}

for (const districts of [400, 2000]) {
  const { map, degrees } = syntheticMap(districts);
  layoutMap(map, degrees);
  const times = [];
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    layoutMap(map, degrees);
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  console.log(`layoutMap, ${districts} districts (${map.nodes.length} nodes, ${map.edges.length} edges): median ${times[2].toFixed(1)} ms`);
}
fs.rmSync(path.dirname(out), { recursive: true, force: true });
