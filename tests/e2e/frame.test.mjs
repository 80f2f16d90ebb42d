// The page frame in the real window: the first start's Machine screen, the
// project that survives a restart, and the command palette.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { freshWindow, restartWindow } from "./panes.mjs";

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
