// The page frame in the real window: the first start's Machine screen, the
// project that survives a restart, and the command palette.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { freshWindow, newRepository, openProject, restartWindow } from "./panes.mjs";
import { alive, appProcess } from "./processes.mjs";

test("first start shows the Machine screen; Continue leads to Terminals and is remembered", async () => {
  let s = await freshWindow();
  await s.waitFor("return document.querySelector('[data-testid=machine-continue]') !== null");
  await s.clickWhenReady("[data-testid=machine-continue]");
  await s.waitFor("return document.querySelector('[data-testid=view-terminals]')?.closest('.view')?.hidden === false");
  assert.equal(await s.execute("return localStorage.getItem('quorvallen.onboarded')"), "1");
  s = await restartWindow();
  try {
    await s.waitFor("return document.querySelector('[data-testid=view-terminals]') !== null");
    assert.equal(await s.execute("return document.querySelector('[data-testid=machine-continue]')"), null);
  } finally {
    await s.release();
  }
});

test("the open project survives a restart and Ctrl+K reaches a view", async () => {
  const project = path.join(process.env.QV_E2E_WORK, "project-frame");
  fs.mkdirSync(project, { recursive: true });
  let s = await freshWindow(
    "localStorage.setItem('quorvallen.onboarded', '1'); localStorage.setItem('quorvallen.project', arguments[0])",
    [project],
  );
  await s.waitFor("return document.querySelector('[data-testid=project-chip]') !== null");
  s = await restartWindow();
  try {
    const chip = await s.waitFor(
      "const c = document.querySelector('[data-testid=project-chip]'); return c && c.textContent.includes('project-frame') && c.textContent",
    );
    assert.match(chip, /project-frame/);
    await s.sendKeys(await s.find("body"), "\uE009k\uE000");
    await s.waitFor("return document.querySelector('[data-testid=palette-input]') !== null");
    const input = await s.find("[data-testid=palette-input]");
    await s.sendKeys(input, "Source control");
    await s.sendKeys(input, "\uE007");
    await s.waitFor("return document.querySelector('[data-testid=view-source]')?.closest('.view')?.hidden === false");
  } finally {
    await s.release();
  }
});

test("at 1024x640 a long project name and branch give way in the status bar to the tokens saved", async () => {
  // A folder name near the file system's limit and a long branch.
  const project = path.join(process.env.QV_E2E_WORK, `project-${"with-a-long-name-".repeat(12)}end`);
  const git = newRepository(project);
  git("checkout", "-q", "-b", "feature/a-branch-name-long-enough-to-need-cutting-in-the-status-bar");
  const data = path.join(process.env.XDG_DATA_HOME, "dev.quorvallen.app");
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(
    path.join(data, "usage.jsonl"),
    JSON.stringify({ t: Date.now(), root: project, tool: "outline", out: 300, base: 42_800 }) + "\n",
  );
  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    const saved = await s.waitFor(
      "const b = [...document.querySelectorAll('[data-testid=statusbar] button')].find((e) => e.textContent.endsWith('tokens saved')); return b && b.getBoundingClientRect().width > 0 && b",
    );
    assert.ok(saved);
    const placed = await s.execute(
      `const bar = document.querySelector('[data-testid=statusbar]').getBoundingClientRect();
       return [...document.querySelectorAll('[data-testid=statusbar] > *')].filter((e) => e.getBoundingClientRect().width > 0)
         .map((e) => { const r = e.getBoundingClientRect(); return { text: e.textContent, inside: r.left >= bar.left && r.right <= bar.right - 14 }; });`,
    );
    assert.deepEqual(placed.filter((p) => !p.inside), []);
    // The name is cut, not dropped: its whole text stays as the tooltip.
    assert.equal(await s.execute("return document.querySelector('[data-testid=status-project]').textContent"), path.basename(project));
  } finally {
    await s.release();
  }
});

// What the person set on the Settings screen and the terminals they had open
// are kept by the page as they change: an application killed outright a
// moment later starts again with both.
test("settings and the open terminals survive the application being killed", async () => {
  const project = path.join(process.env.QV_E2E_WORK, "project-killed");
  fs.mkdirSync(project);
  let s = await openProject(project);
  const app = appProcess();
  try {
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor("return document.querySelectorAll('.pane-title').length === 1");
    await s.execute("document.querySelector('[aria-label=Settings]').click()");
    await s.clickWhenReady("[aria-label=Larger]");
    await s.clickWhenReady("[role=switch][aria-label='Dark terminals']");
    await s.waitFor("return JSON.parse(localStorage.getItem('quorvallen.settings') ?? '{}').darkTerminals === true");
    process.kill(app, "SIGKILL");
    for (let i = 0; i < 100 && alive(app); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(alive(app), false, "the application ended");
  } finally {
    await s.close();
  }
  s = await restartWindow();
  try {
    await s.execute("document.querySelector('[aria-label=Settings]').click()");
    await s.waitFor("return document.querySelector('[aria-label=Larger]') !== null");
    assert.equal(await s.execute("return document.querySelector('[data-testid=font-size]').textContent"), "13");
    assert.equal(await s.execute("return document.querySelector(\"[role=switch][aria-label='Dark terminals']\").getAttribute('aria-checked')"), "true");
    await s.clickWhenReady("[data-testid=tab-terminals]");
    await s.waitFor("return document.querySelector('[data-testid=reopen-offer]')?.textContent.includes('1 terminal') === true", { timeout: 20000 });
  } finally {
    await s.release();
  }
});
