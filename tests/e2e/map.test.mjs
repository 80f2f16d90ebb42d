// The project map in the real window: the Map view shows a project's files
// and draws them; breaking an import in a file turns that file red on the
// canvas; the side panel of the Terminals view hides, shows and remembers;
// Ctrl+K and a file name open the file, also one whose name holds "%"; Fit
// frames the files shown; the inspector keeps a long path's file name in view.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { openProject, pressTab, RING_CUT, tabTo } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;
const BROKEN = [0xb3, 0x39, 0x2c];
const UNCHECKED_RING = [0x6e, 0x68, 0x5d];
const RISK = [0xb7, 0x79, 0x1f];

// The standard library of the machine's Python.
function pythonLib() {
  return execFileSync("python3", ["-c", "import sysconfig; print(sysconfig.get_paths()['stdlib'])"], { encoding: "utf8" }).trim();
}

function mapProject(name) {
  const project = path.join(work, name);
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(path.join(project, "src", "app.ts"), 'import { util } from "./util";\nimport { view } from "./view";\nexport const app = util + view;\n');
  fs.writeFileSync(path.join(project, "src", "util.ts"), "export const util = 1;\n");
  fs.writeFileSync(path.join(project, "src", "view.ts"), 'import { util } from "./util";\nexport const view = util * 2;\n');
  return project;
}

// The pixels of a colour on the canvas layers inside an element, read in the
// page: the renderer keeps its drawing buffers, and a screenshot of the whole
// window through the driver takes minutes on software GL. Answers their
// count, their box and the size of the canvas, in the canvas's own pixels
// (none while the canvas is not there yet).
async function scanPixels(s, selector, [r, g, b], tolerance = 12) {
  return s.execute(
    `const [r, g, b, tolerance] = arguments[1];
     let n = 0, x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity, width = 0, height = 0;
     // A canvas not mounted yet (its code loads on first use) has no pixels yet.
     for (const layer of document.querySelector(arguments[0])?.querySelectorAll("canvas") ?? []) {
       if (!layer.width || !layer.height) continue;
       width = layer.width;
       height = layer.height;
       const flat = document.createElement("canvas");
       flat.width = layer.width;
       flat.height = layer.height;
       const context = flat.getContext("2d");
       context.drawImage(layer, 0, 0);
       const p = context.getImageData(0, 0, flat.width, flat.height).data;
       for (let i = 0; i < p.length; i += 4) {
         if (!(p[i + 3] > 200 && Math.abs(p[i] - r) <= tolerance && Math.abs(p[i + 1] - g) <= tolerance &&
             Math.abs(p[i + 2] - b) <= tolerance)) continue;
         n++;
         const x = (i / 4) % flat.width, y = Math.floor(i / 4 / flat.width);
         x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
       }
     }
     return { n, x0, y0, x1, y1, width, height };`,
    [selector, [r, g, b, tolerance]],
  );
}

async function pixelsOf(s, selector, colour) {
  return (await scanPixels(s, selector, colour)).n;
}

// Each look reads back every canvas layer, which costs the page far more
// than drawing does, so it looks a few times a second, not ten.
async function waitForPixels(s, selector, colour, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const n = await pixelsOf(s, selector, colour);
    if (n > 0) return n;
    if (Date.now() > until) throw new Error(`no pixels of ${colour} in ${selector}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

test("the Map view draws a project's files and turns a file red once an import breaks", async () => {
  const project = mapProject("project-map");
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.waitFor("return document.querySelector('.nmap-foot')?.textContent.startsWith('3 files · 3 links')");
    const health = await s.execute(
      "return [...document.querySelectorAll('.nmap-side .nmap-row')].map((r) => r.textContent)",
    );
    assert.deepEqual(health, ["Broken0", "At risk0", "Verified0", "Unchecked3"]);
    const modules = await s.execute("return [...document.querySelectorAll('.nmap-module-name')].map((m) => m.textContent)");
    assert.deepEqual(modules, ["src"]);
    // The unchecked files are drawn as rings; nothing is red.
    await waitForPixels(s, ".nmap-stage .nmap-canvas", UNCHECKED_RING);
    assert.equal(await pixelsOf(s, ".nmap-stage .nmap-canvas", BROKEN), 0);

    // Only app.ts through the filter, so any red on the canvas is app.ts itself.
    const filterBox = await s.find(".nmap-search");
    await s.sendKeys(filterBox, "src/app.ts");
    await s.waitFor("return document.querySelector('.nmap-search').value === 'src/app.ts'");
    await waitForPixels(s, ".nmap-stage .nmap-canvas", UNCHECKED_RING);

    const started = Date.now();
    fs.writeFileSync(path.join(project, "src", "app.ts"), 'import { util } from "./util";\nimport { gone } from "./gone";\nexport const app = util + gone;\n');
    await waitForPixels(s, ".nmap-stage .nmap-canvas", BROKEN);
    console.log(`app.ts drawn red ${Date.now() - started} ms after the edit`);
    const attention = await s.waitFor(
      "const l = document.querySelector('.nmap-attention'); return l && [...l.querySelectorAll('button')].map((b) => b.title)",
    );
    assert.deepEqual(attention, ["src/app.ts"]);

    // The inspector of the broken file offers its fix brief.
    await s.clickWhenReady(".nmap-attention button[title='src/app.ts']");
    const inspector = await s.waitFor("return document.querySelector('.nmap-inspector-column [data-testid=map-inspector]')?.textContent");
    assert.match(inspector, /L2/);
    assert.match(inspector, /Send fix to agent/);
    assert.match(inspector, /IMPORTS · 2/);

    // Reached by the keyboard, the file's row shows its whole focus ring inside the scrolling list.
    await tabTo(s, ".nmap-attention button[title='src/app.ts']");
    assert.equal(await s.execute("return document.activeElement.title"), "src/app.ts");
    assert.equal(await s.execute("return getComputedStyle(document.activeElement).outlineStyle"), "solid");
    assert.equal(await s.execute(RING_CUT), null);
  } finally {
    await s.release();
  }
});

// Presses a key where the focus is, as a user would.
function press(s, key) {
  return s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }] });
}
const ENTER = "\uE007";

test("without a pointer any file can be chosen, its links followed and the inspector closed, the focus kept on the view", async () => {
  // Nothing needs attention here, so no list offers a file.
  const project = mapProject("project-map-keys");
  const s = await openProject(project);
  const focused = () => s.execute("const e = document.activeElement; return e === document.body ? 'body' : e.getAttribute('aria-label') ?? e.title;");
  const inspected = () => s.execute("return document.querySelector('.nmap-inspector-column .nmap-inspector-id')?.title ?? null");
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.waitFor("return document.querySelector('.nmap-foot')?.textContent.startsWith('3 files')");
    assert.equal(await s.execute("return document.querySelector('.nmap-attention')"), null);

    await tabTo(s, ".nmap-search");
    await s.sendKeys(await s.find(".nmap-search"), "view");
    await press(s, ENTER);
    assert.equal(await s.waitFor(`return document.querySelector('.nmap-inspector-column .nmap-inspector-id')?.title`), "src/view.ts");
    assert.equal(await focused(), "Filter files");
    // No terminal to type into: Send is left out of the Tab order, and looks it.
    const send = await s.execute(
      `const send = [...document.querySelectorAll('.nmap-inspector-column button')].find((b) => b.textContent === 'Send to agent');
       const probe = document.createElement('button');
       probe.className = 'button primary';
       send.parentElement.append(probe);
       const ready = getComputedStyle(probe).backgroundColor;
       probe.remove();
       return { disabled: send.disabled, looksReady: getComputedStyle(send).backgroundColor === ready };`,
    );
    assert.deepEqual(send, { disabled: true, looksReady: false });

    // The inspector's link to util.ts shows util.ts, which imports nothing: the link's place is gone.
    await tabTo(s, ".nmap-inspector-column .nmap-chip[title='src/util.ts']");
    await press(s, ENTER);
    await s.waitFor("return document.querySelector('.nmap-inspector-column .nmap-inspector-id')?.title === 'src/util.ts'");
    assert.equal(await focused(), "Inspector");
    assert.ok(await s.execute("return document.activeElement.parentElement.classList.contains('nmap-inspector-column')"));
    assert.equal(await s.execute("return getComputedStyle(document.activeElement).outlineStyle"), "solid");
    assert.equal(await s.execute(RING_CUT), null);
    // Tab goes on from there into the inspector.
    await pressTab(s);
    assert.equal(await focused(), "Open in the editor");

    await tabTo(s, ".nmap-inspector-column [aria-label='Close inspector']");
    await press(s, ENTER);
    await s.waitFor("return document.querySelector('.nmap-inspector-column') === null");
    assert.equal(await inspected(), null);
    assert.equal(await focused(), "Filter files");
  } finally {
    await s.release();
  }
});

// A page script: the texts inside `arguments[0]` that read under 4.5:1, with
// the opacity of every box around them taken in (a faded row fades its text).
const FADED_CONTRAST = `
  const rgb = (c) => (c.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
  const bad = [];
  for (const el of document.querySelector(arguments[0]).querySelectorAll('*')) {
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    let alpha = 1, back = null;
    for (let e = el; e; e = e.parentElement) {
      const st = getComputedStyle(e);
      alpha *= Number(st.opacity);
      const c = rgb(st.backgroundColor);
      if (!back && c.length >= 3 && (c[3] ?? 1) >= 1) back = c;
    }
    const fg = rgb(getComputedStyle(el).color);
    const a = alpha * (fg[3] ?? 1);
    const seen = back.map((v, i) => fg[i] * a + v * (1 - a));
    const x = lum(seen), y = lum(back);
    const ratio = (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
    if (ratio < 4.5) bad.push(el.textContent.trim() + ' ' + ratio.toFixed(2));
  }
  return bad;`;

test("a status hidden in HEALTH still reads at 4.5:1", async () => {
  const project = mapProject("project-map-faded");
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.waitFor("return document.querySelector('.nmap-foot')?.textContent.startsWith('3 files')");
    for (const row of await s.findAll(".nmap-side .nmap-row")) await s.click(row);
    await s.waitFor("return document.querySelectorAll('.nmap-side .nmap-row.faded').length === 4");
    assert.deepEqual(await s.execute(FADED_CONTRAST, [".nmap-side"]), []);
  } finally {
    await s.release();
  }
});

test("Fit frames the files shown, not the packages the filter hides", async () => {
  const project = path.join(work, "project-map-fit");
  fs.mkdirSync(path.join(project, "src", "ui"), { recursive: true });
  const packages = ["react", "lodash", "zod", "axios", "dayjs", "immer", "redux", "rxjs"];
  fs.writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "fit", dependencies: Object.fromEntries(packages.map((p) => [p, "1"])) }));
  for (const [i, p] of packages.entries())
    fs.writeFileSync(path.join(project, "src", "ui", `part${i}.ts`), `import x from "${p}";\nimport { core } from "../core";\nexport const part${i} = x(core);\n`);
  fs.writeFileSync(path.join(project, "src", "core.ts"), "export const core = 1;\n");
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.waitFor("return document.querySelector('.nmap-foot')?.textContent.startsWith('9 files')");
    const stage = ".nmap-stage .nmap-canvas";
    await waitForPixels(s, stage, UNCHECKED_RING);
    // Closer in, then Fit.
    await s.clickWhenReady("button[aria-label='Zoom in']");
    await s.clickWhenReady("button[aria-label='Zoom in']");
    await new Promise((r) => setTimeout(r, 800));
    await s.clickWhenReady("button[aria-label='Fit to screen']");
    await new Promise((r) => setTimeout(r, 1200));
    await waitForPixels(s, stage, UNCHECKED_RING);
    const box = await scanPixels(s, stage, UNCHECKED_RING);
    const pad = 64 * (box.width / (await s.execute(`return document.querySelector(arguments[0]).clientWidth`, [stage])));
    const fill = Math.max((box.x1 - box.x0) / (box.width - 2 * pad), (box.y1 - box.y0) / (box.height - 2 * pad));
    const off = Math.max(Math.abs((box.x0 + box.x1) / 2 - box.width / 2) / box.width, Math.abs((box.y0 + box.y1) / 2 - box.height / 2) / box.height);
    console.log(`after Fit the files fill ${(fill * 100).toFixed(0)}% of the room, ${(off * 100).toFixed(1)}% off centre`);
    assert.ok(fill > 0.85, `the files fill ${fill} of the room`);
    assert.ok(off < 0.05, `the files are ${off} off centre`);
  } finally {
    await s.release();
  }
});

test("the side map hides, shows, remembers, and draws only in the Terminals view", async () => {
  const project = mapProject("project-map-panel");
  const s = await openProject(project);
  const panelCanvas = "return document.querySelectorAll('[data-testid=map-panel] .nmap-canvas canvas').length > 0";
  const openShell = async () => {
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor("return document.querySelectorAll('.xterm-rows').length === 1");
  };
  const mapButton = "return [...document.querySelectorAll('.terminals-bar button')].find((b) => /map$/.test(b.textContent))?.textContent";
  try {
    await s.waitFor(panelCanvas);
    assert.equal(await s.execute("return document.querySelector('[data-testid=map-summary]').textContent"), "Not checked yet");
    await openShell();
    assert.equal(await s.waitFor(mapButton), "Hide map");

    await s.execute("[...document.querySelectorAll('.terminals-bar button')].find((b) => b.textContent === 'Hide map').click()");
    await s.waitFor("return document.querySelector('[data-testid=map-panel]') === null");
    assert.equal(await s.execute(mapButton), "Show map");
    assert.equal(await s.execute("return localStorage.getItem('quorvallen.mapPanel')"), "0");

    // After a restart of the page the choice holds once a pane is open again.
    await s.reloadAfter();
    await s.waitFor("return document.querySelector('[data-testid=map-panel]') !== null");
    await openShell();
    await s.waitFor("return document.querySelector('[data-testid=map-panel]') === null");
    assert.equal(await s.waitFor(mapButton), "Show map");
    await s.execute("[...document.querySelectorAll('.terminals-bar button')].find((b) => b.textContent === 'Show map').click()");
    await s.waitFor(panelCanvas);

    // The full view has the one canvas while it is shown; back in Terminals the panel draws again.
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.waitFor("return document.querySelectorAll('.nmap-stage .nmap-canvas canvas').length > 0");
    assert.equal(await s.execute(panelCanvas), false);
    await s.clickWhenReady("[data-testid=tab-terminals]");
    await s.waitFor(panelCanvas);
    assert.equal(await s.execute("return document.querySelectorAll('.nmap-canvas').length"), 1);
  } finally {
    await s.release();
  }
});

test("a file selected in the Map view stays drawn, with the rest, in the side map", async () => {
  // Python's mail package, as a project of its own: some of its files are at risk.
  const project = path.join(work, "project-map-selected");
  fs.cpSync(path.join(pythonLib(), "email"), project, { recursive: true });
  // The mid tier, where the camera glides to a selected file.
  const s = await openProject(project, "mid");
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.clickWhenReady(".nmap-attention button[title='_header_value_parser.py']");
    await s.waitFor("return document.querySelector('.nmap-inspector-column') !== null");
    // The side map is made anew with the selection already there: the first
    // framing and the glide to the file start at once.
    await s.clickWhenReady("[data-testid=tab-terminals]");
    await s.waitFor("return document.querySelector('[data-testid=map-panel] [data-testid=map-inspector]') !== null");
    // Past the glide to the file.
    await new Promise((r) => setTimeout(r, 3000));
    await waitForPixels(s, "[data-testid=map-panel] .nmap-canvas", RISK);
    await waitForPixels(s, "[data-testid=map-panel] .nmap-canvas", UNCHECKED_RING);
  } finally {
    await s.release();
  }
});

test("Ctrl+K and a file name open that file", async () => {
  const project = mapProject("project-map-palette");
  fs.writeFileSync(path.join(project, "src", "100%.ts"), "export const full = 100;\n");
  const s = await openProject(project);
  try {
    await s.waitFor("return document.querySelector('[data-testid=map-summary]') !== null");
    await s.sendKeys(await s.find("body"), "\uE009k\uE000");
    const input = await s.waitFor("return document.querySelector('[data-testid=palette-input]')");
    assert.ok(input);
    await s.sendKeys(await s.find("[data-testid=palette-input]"), "util.ts");
    const first = await s.waitFor("return document.querySelector('[role=option]')?.id");
    assert.equal(first, "cmd-file-src/util.ts");
    await s.sendKeys(await s.find("[data-testid=palette-input]"), "\uE007");
    await s.waitFor("return document.querySelector('.code-view .cm-content')?.textContent.includes('export const util = 1;')");

    // A file whose name holds "%" opens as well.
    await s.sendKeys(await s.find("body"), "\uE009k\uE000");
    await s.waitFor("return document.querySelector('[data-testid=palette-input]')");
    await s.sendKeys(await s.find("[data-testid=palette-input]"), "100%");
    const hint = await s.waitFor("return document.querySelector('[role=option]')?.textContent");
    assert.match(hint, /100%\.ts/);
    await s.sendKeys(await s.find("[data-testid=palette-input]"), "\uE007");
    await s.waitFor("return document.querySelector('.code-view .cm-content')?.textContent.includes('export const full = 100;')");
  } finally {
    await s.release();
  }
});

test("the inspector cuts a long path at its start, so the file's name stays in view", async () => {
  const project = path.join(work, "project-map-deep");
  const deep = "src/components/settings/keyboard-shortcut-editor-dialog-with-preview.ts";
  fs.mkdirSync(path.dirname(path.join(project, deep)), { recursive: true });
  fs.writeFileSync(path.join(project, deep), 'import { gone } from "./gone";\nexport const dialog = gone;\n');
  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.clickWhenReady(`.nmap-attention button[title='${deep}']`);
    await s.waitFor("return document.querySelector('.nmap-inspector-column .nmap-inspector-id') !== null");
    // The path is too long for its box, and what gives way is its start: its
    // first letter lies left of the box (as the box shows one stretch of the
    // text, the rest up to the name's end is what shows).
    const shown = await s.execute(
      `const id = document.querySelector('.nmap-inspector-column .nmap-inspector-id');
       const text = id.firstChild;
       const range = document.createRange();
       const first = text.data.indexOf('s');
       range.setStart(text, first);
       range.setEnd(text, first + 1);
       return { cut: id.scrollWidth > id.clientWidth, startShown: range.getBoundingClientRect().left >= id.getBoundingClientRect().left };`,
    );
    assert.deepEqual(shown, { cut: true, startShown: false });
  } finally {
    await s.release();
  }
});

test("at 1024x640 the side panel scrolls and its filter keeps its height", async () => {
  // Enough broken files that the side panel is taller than a short window.
  const project = path.join(work, "project-map-short");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  for (let i = 0; i < 14; i++) fs.writeFileSync(path.join(project, "src", `part${i}.ts`), `import { gone } from "./gone${i}";\nexport const part${i} = gone;\n`);
  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.waitFor("return document.querySelectorAll('.nmap-attention button').length >= 14");
    const side = await s.execute(
      `const side = document.querySelector('.nmap-side');
       return { scrolls: side.scrollHeight > side.clientHeight, filter: document.querySelector('.nmap-search').getBoundingClientRect().height };`,
    );
    assert.deepEqual(side, { scrolls: true, filter: 30 });
  } finally {
    await s.release();
  }
});
