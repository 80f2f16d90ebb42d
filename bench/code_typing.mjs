// The Code view in the real window: keystroke-to-paint while typing in a
// 100,000-line TypeScript file beside a small one, and per key in the file
// filter on a project of 3,000 files. The files are real source: the
// TypeScript files of ui/node_modules, joined into the large file, and 3,000
// of its files laid out as the project's tree. Each key is pressed through
// the driver (the window's own input path); the page notes the key's event
// time and the moment after the next frame is painted (a message posted from
// the frame's animation callback runs once the frame is out). Run through
// bench/code_typing.sh.
import fs from "node:fs";
import path from "node:path";
import { Session } from "../tests/e2e/webdriver.mjs";
import { loadAverage } from "./web_process.mjs";

const LINES = 100_000;
// The small file's length. At 60 lines it fills less than the editor; at 400
// (QV_SMALL_LINES=400) it fills the editor and its margins as the large one does.
const SMALL_LINES = Number(process.env.QV_SMALL_LINES ?? 60);
const TREE_FILES = 3000;
// Keys per round; the two files take turns, round after round, so that both
// meet the machine's load alike.
const KEYS = Number(process.env.QV_KEYS ?? 20);
const ROUNDS = Number(process.env.QV_ROUNDS ?? 4);
const PAUSE_MS = 150;

const modules = path.resolve("ui/node_modules");
function walk(dir, out, keep) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out, keep);
    else if (e.isFile() && keep(p)) out.push(p);
  }
  return out;
}

const project = path.join(process.env.QV_E2E_WORK, "code-typing");
fs.mkdirSync(path.join(project, "src"), { recursive: true });

// The large file: real TypeScript sources one after another, cut at 100,000 lines.
const sources = walk(modules, [], (p) => p.endsWith(".ts") && !/\.d\.[cm]?ts$/.test(p));
const lines = [];
for (const file of sources) {
  for (const line of fs.readFileSync(file, "utf8").split("\n")) lines.push(line);
  if (lines.length >= LINES) break;
}
fs.writeFileSync(path.join(project, "src", "big.ts"), `${lines.slice(0, LINES).join("\n")}\n`);
fs.writeFileSync(path.join(project, "src", "small.ts"), `${lines.slice(0, SMALL_LINES).join("\n")}\n`);

// The tree: 3,000 files of the packages, at their own paths.
const tree = walk(modules, [], () => true).slice(0, TREE_FILES - 2);
for (const file of tree) {
  const to = path.join(project, "packages", path.relative(modules, file));
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(file, to);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const show = (xs) => `median ${median(xs).toFixed(1)} ms, 95th percentile ${pct(xs, 0.95).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms`;

// Notes every key's event time and the time after the frame that shows it.
const LISTEN = `
  window.__qvLatency = [];
  if (!window.__qvListening) {
    window.__qvListening = true;
    addEventListener('keydown', (e) => {
      const t0 = e.timeStamp;
      requestAnimationFrame(() => {
        const c = new MessageChannel();
        c.port1.onmessage = () => window.__qvLatency.push(performance.now() - t0);
        c.port2.postMessage(0);
      });
    }, true);
  }`;

async function press(s, keys) {
  const actions = [];
  for (const k of keys) actions.push({ type: "keyDown", value: k }, { type: "keyUp", value: k }, { type: "pause", duration: PAUSE_MS });
  await s.request("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await new Promise((r) => setTimeout(r, 500));
  return s.execute("return window.__qvLatency");
}

// Opens a file of the tree from the filter, with the cursor on a line in its middle.
async function openAtMiddle(s, file) {
  await s.execute(
    `const f = document.querySelector('.code-filter');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, arguments[0]);
     f.dispatchEvent(new Event('input', { bubbles: true }));`,
    [file],
  );
  await s.clickWhenReady(`.code-row.file[title='${file}']`);
  await s.waitFor(`return document.querySelector('.code-status .code-path')?.textContent === '${file}'`, { timeout: 60000 });
  // The cursor on an empty line in the middle, then some rest for the parser.
  await s.execute(
    `const view = document.querySelector('.code-view .cm-content').cmTile.root.view;
     const n = Math.floor(view.state.doc.lines / 2);
     view.dispatch({ selection: { anchor: view.state.doc.line(n).to }, scrollIntoView: true });
     view.focus();`,
  );
  // Typing is timed once the syntax tree reaches the view (the editor
  // catches up while the user reads): a key then costs what it always will.
  await s.waitFor(
    `const view = document.querySelector('.code-view .cm-content').cmTile.root.view;
     const parse = view.state.values.find((v) => v && v.context && typeof v.context.treeLen === 'number');
     return !parse || parse.context.treeLen >= view.viewport.to;`,
    { timeout: 300000, interval: 500 },
  );
}

// Shows the file's tab, lets the parser rest, and types a round of keys into it.
async function typeIn(s, file) {
  await s.clickWhenReady(`.code-tab[title='${file}']`);
  await s.execute("document.querySelector('.code-view .cm-content').focus()");
  await new Promise((r) => setTimeout(r, 2000));
  await s.execute(LISTEN);
  const keys = [];
  for (let i = 0; i < KEYS; i++) keys.push(i % 12 === 11 ? " " : "abcdefghijk"[i % 11]);
  return press(s, keys);
}

const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
try {
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  await s.request("POST", "/window/rect", { width: 1440, height: 900 });
  await s.reloadAfter(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.project', arguments[0]);`,
    [project],
  );
  await s.clickWhenReady("[data-testid=tab-code]");
  await s.waitFor("return document.querySelector('.code-filter') !== null");
  await s.waitFor("return document.querySelectorAll('.code-row').length > 0", { timeout: 30000 });

  // The floor: a frame whose only change is one pixel of one field's width,
  // timed the same way, so the figures below can be read against it.
  const floor = await s.executeAsync(`
    const done = arguments[0];
    const f = document.querySelector('.code-filter');
    const times = [];
    const step = () => {
      const t0 = performance.now();
      f.style.width = times.length % 2 ? '' : 'calc(100% - 21px)';
      requestAnimationFrame(() => {
        const c = new MessageChannel();
        c.port1.onmessage = () => {
          times.push(performance.now() - t0);
          if (times.length < 40) setTimeout(step, ${PAUSE_MS}); else { f.style.width = ''; done(times); }
        };
        c.port2.postMessage(0);
      });
    };
    step();`);
  console.log(`a frame that changes one pixel: ${show(floor)} (load ${loadAverage()})`);

  await openAtMiddle(s, "src/small.ts");
  await openAtMiddle(s, "src/big.ts");
  const small = [];
  const big = [];
  for (let round = 0; round < ROUNDS; round++) {
    small.push(...(await typeIn(s, "src/small.ts")));
    big.push(...(await typeIn(s, "src/big.ts")));
  }
  console.log(`typing, small file (${SMALL_LINES} lines), ${small.length} keys: ${show(small)}`);
  console.log(`typing, ${LINES.toLocaleString("en")} lines, ${big.length} keys: ${show(big)}`);
  console.log(`large against small, medians: ${(median(big) / median(small)).toFixed(2)}x (load ${loadAverage()})`);

  // The filter, emptied first, then a broad filter and its narrowing, then back.
  await s.execute(
    `const f = document.querySelector('.code-filter');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');
     f.dispatchEvent(new Event('input', { bubbles: true }));
     f.focus();`,
  );
  await new Promise((r) => setTimeout(r, 1000));
  await s.execute(LISTEN);
  const filterKeys = ["s", "r", "c", "\uE003", "\uE003", "\uE003", "i", "n", "d", "e", "x", "\uE003", "\uE003", "\uE003", "\uE003", "\uE003"];
  const filter = await press(s, [...filterKeys, ...filterKeys]);
  const rows = await s.execute("return document.querySelectorAll('.code-row').length");
  console.log(`file filter, ${TREE_FILES.toLocaleString("en")} files, ${filter.length} keys: ${show(filter)} (${rows} rows in the page at rest; load ${loadAverage()})`);

  // The page's own work for each step of the filter: the update and its layout.
  const work = await s.executeAsync(`
    const done = arguments[0];
    const f = document.querySelector('.code-filter');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const steps = ['s', 'sr', 'src', 'sr', 's', '', 'i', 'in', 'ind', 'inde', 'index', 'inde', 'ind', 'in', 'i', ''];
    const times = [];
    const step = async () => {
      const t0 = performance.now();
      set.call(f, steps[times.length % steps.length]);
      f.dispatchEvent(new Event('input', { bubbles: true }));
      await Promise.resolve();
      document.querySelector('.code-rows').getBoundingClientRect();
      times.push(performance.now() - t0);
      if (times.length < steps.length * 2) setTimeout(step, ${PAUSE_MS}); else done(times);
    };
    step();`);
  console.log(`file filter, the page's work per key (update and layout): ${show(work)} (load ${loadAverage()})`);
} finally {
  await s.close();
}
