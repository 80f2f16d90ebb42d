// The project map in the real window: the Map view shows a project's files
// and draws them; breaking an import in a file turns that file red on the
// canvas; the side panel of the Terminals view hides, shows and remembers;
// Ctrl+K and a file name open the file.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openProject } from "./panes.mjs";
import { countColour, decodePng } from "./png.mjs";

const work = process.env.QV_E2E_WORK;
const BROKEN = [0xb3, 0x39, 0x2c];
const UNCHECKED_RING = [0x8a, 0x84, 0x78];

function mapProject(name) {
  const project = path.join(work, name);
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(path.join(project, "src", "app.ts"), 'import { util } from "./util";\nimport { view } from "./view";\nexport const app = util + view;\n');
  fs.writeFileSync(path.join(project, "src", "util.ts"), "export const util = 1;\n");
  fs.writeFileSync(path.join(project, "src", "view.ts"), 'import { util } from "./util";\nexport const view = util * 2;\n');
  return project;
}

// Counts the pixels of a colour inside an element of the window.
async function pixelsOf(s, selector, colour) {
  const rect = await s.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: r.x, y: r.y, width: r.width, height: r.height, scale: window.devicePixelRatio || 1 };`,
    [selector],
  );
  const image = decodePng(await s.screenshot());
  return countColour(image, rect, colour, 12, rect.scale);
}

async function waitForPixels(s, selector, colour, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const n = await pixelsOf(s, selector, colour);
    if (n > 0) return n;
    if (Date.now() > until) throw new Error(`no pixels of ${colour} in ${selector}`);
    await new Promise((r) => setTimeout(r, 100));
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
  } finally {
    await s.close();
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
    await s.close();
  }
});

test("Ctrl+K and a file name open that file", async () => {
  const project = mapProject("project-map-palette");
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
  } finally {
    await s.close();
  }
});
