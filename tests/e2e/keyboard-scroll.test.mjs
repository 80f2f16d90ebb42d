// Boxes that scroll, in the real window at 1024x640: the keyboard reaches
// each one whose content runs past its edge (the box is a tab stop, or holds
// one from which the keys scroll it), and reading keys scroll it.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { newRepository, openProject, pressTab, RING_CUT, tabTo } from "./panes.mjs";

// The scrolling boxes of the shown view whose content overflows while no tab
// stop is in them, named by their first class.
const OUT_OF_REACH = `
  const stops = 'button:not([disabled]), a[href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable=true]';
  const out = [];
  for (const el of document.querySelectorAll('.view:not([hidden]) *')) {
    if (el.closest('.xterm, .cm-editor')) continue;
    const st = getComputedStyle(el);
    const over = (/auto|scroll/.test(st.overflowY) && el.scrollHeight > el.clientHeight + 1) ||
      (/auto|scroll/.test(st.overflowX) && el.scrollWidth > el.clientWidth + 1);
    if (!over || el.getBoundingClientRect().height === 0) continue;
    if (el.matches(stops) || [...el.querySelectorAll(stops)].some((e) => e.offsetParent !== null)) continue;
    out.push(String(el.className).split(' ')[0] || el.tagName.toLowerCase());
  }
  return out;`;

// A project whose README has a long diff with a wide line, and whose root
// holds more files than the Tidy view's trees show at once.
function project() {
  const root = path.join(process.env.QV_E2E_WORK, "scrolling-boxes");
  const git = newRepository(root);
  for (let i = 0; i < 40; i++) fs.writeFileSync(path.join(root, `notes-${String(i).padStart(2, "0")}.txt`), `${i}\n`);
  git("add", "-A");
  git("commit", "-q", "-m", "notes");
  const lines = Array.from({ length: 120 }, (_, i) => `line ${i} `.repeat(i === 3 ? 40 : 1));
  fs.writeFileSync(path.join(root, "README.md"), `${lines.join("\n")}\n`);
  return root;
}

test("the keyboard reaches and scrolls the Changes diff and the Tidy trees", async () => {
  const s = await openProject(project());
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth <= 1024 && innerHeight <= 640");
    // [tab, the box, what shows it filled]
    const boxes = [
      ["source", ".changes-diff", "document.querySelectorAll('.changes-diff tr').length > 30"],
      ["organizer", "[data-tree=before] .tidy-rows", "document.querySelectorAll('[data-tree=before] .tidy-row').length > 40"],
    ];
    for (const [tab, box, filled] of boxes) {
      await s.clickWhenReady(`[data-testid=tab-${tab}]`);
      await s.waitFor(`return ${filled}`, { timeout: 30000 });
      assert.deepEqual(await s.execute(OUT_OF_REACH), [], tab);
      await tabTo(s, box);
      assert.equal(await s.execute(`return document.activeElement === document.querySelector(${JSON.stringify(box)})`), true, box);
      assert.equal(await s.execute(RING_CUT), null, box);
      await s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE00F" }, { type: "keyUp", value: "\uE00F" }] }] });
      await s.waitFor(`return document.querySelector(${JSON.stringify(box)}).scrollTop > 0`);
      // The next Tab leaves the box for the view's next control.
      await pressTab(s);
      assert.notEqual(await s.execute("return document.activeElement === document.body"), true, `${box}: Tab out`);
    }
  } finally {
    await s.release();
  }
});

test("the keyboard reaches and scrolls the Savings view's figures at 1024x640", async () => {
  // A log of a few weeks of calls, so that the figures, the chart, the tool
  // table and the estimate of the page's own views run past the window.
  const project = path.join(process.cwd(), "ui", "src", "views");
  const data = path.join(process.env.XDG_DATA_HOME, "dev.quorvallen.app");
  fs.mkdirSync(data, { recursive: true });
  const tools = ["overview", "search", "outline", "read_symbol", "read_lines", "problems", "impact", "context", "changes", "check"];
  const lines = tools.flatMap((tool, i) =>
    Array.from({ length: 3 }, (_, k) => JSON.stringify({ t: Date.now() - k * 86_400_000, root: project, tool, out: 50 + i, base: 900 + 40 * i }) + "\n"),
  );
  const log = path.join(data, "usage.jsonl");
  fs.writeFileSync(`${log}.new`, lines.join(""));
  fs.renameSync(`${log}.new`, log);
  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.clickWhenReady("[data-testid=tab-savings]");
    await s.waitFor("return document.querySelectorAll('[data-testid=savings-tools] tr').length === 10 && document.querySelector('[data-testid=savings-estimate]') !== null", { timeout: 30000 });
    const main = ".savings-main";
    assert.equal(await s.execute(`const m = document.querySelector('${main}'); return m.scrollHeight > m.clientHeight`), true);
    assert.deepEqual(await s.execute(OUT_OF_REACH), []);
    await tabTo(s, main);
    assert.equal(await s.execute(`return document.activeElement === document.querySelector('${main}')`), true);
    assert.equal(await s.execute(RING_CUT), null);
    await s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE00F" }, { type: "keyUp", value: "\uE00F" }] }] });
    await s.waitFor(`return document.querySelector('${main}').scrollTop > 0`);
  } finally {
    await s.release();
  }
});
