// Terminal drawing in the real window: with the DOM renderer (the low tier)
// box-drawing characters reach from row to row, so boxes and block logos are
// drawn joined.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openProject } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;

test("box-drawing characters fill the height of a terminal row", async () => {
  const project = path.join(work, "project-drawing");
  fs.mkdirSync(project, { recursive: true });
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor("return document.querySelector('.xterm-rows > div') !== null");
    // The vertical line's ink, in the font the rows are drawn with, against the row's height.
    const sizes = await s.execute(`
      const row = document.querySelector('.xterm-rows > div');
      const style = getComputedStyle(row);
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = style.fontSize + ' ' + style.fontFamily;
      const ink = (ch) => { const m = ctx.measureText(ch); return m.actualBoundingBoxAscent + m.actualBoundingBoxDescent; };
      return { row: row.getBoundingClientRect().height, line: ink('\\u2502'), block: ink('\\u2588') };
    `);
    assert.ok(sizes.line >= sizes.row - 0.5, JSON.stringify(sizes));
    assert.ok(sizes.block >= sizes.row - 0.5, JSON.stringify(sizes));
  } finally {
    await s.release();
  }
});
