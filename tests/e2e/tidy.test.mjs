// The Tidy view in the real window: a temporary repository is scanned, two
// of the proposed clean-ups are applied, the score rises, and Undo puts every
// file and git's index back as they were.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { CONTRAST, newRepository, openProject, pressTab, RING_CUT, snapshot, tabTo } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;

const textOf = (css) => `(document.querySelector(${JSON.stringify(css)})?.textContent ?? '')`;
const text = (css) => `return ${textOf(css)}`;
const scoreIs = (value) =>
  `return document.querySelector('[data-testid=tidy-score] .tidy-score-value')?.textContent === ${JSON.stringify(String(value))}` +
  ` && document.querySelector('[data-testid=tidy-apply]')?.disabled === false`;
// Toasts leave after a few seconds; the page keeps a record of each one shown.
const RECORD_TOASTS = `window.__toasts = [];
  new MutationObserver(() => {
    for (const t of document.querySelectorAll('.toast')) if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
  }).observe(document.body, { childList: true, subtree: true, characterData: true });`;
const toastShown = (words) => `return window.__toasts.some((t) => t.includes(${JSON.stringify(words)}))`;

test("the Tidy view applies two clean-ups, the score rises, and undo restores the files", async () => {
  const project = path.join(work, "tidy-view");
  const git = newRepository(project);
  const real = path.join(process.cwd(), "ui", "node_modules", "react", "package.json");
  fs.copyFileSync(real, path.join(project, "package.json"));
  // A loose file whose name is wider than half the view at 1024 pixels.
  const loose = "release-checklist-for-the-desktop-builds-and-the-agent-tools-server.txt";
  fs.copyFileSync(path.join(process.cwd(), ".clang-format"), path.join(project, loose));
  fs.writeFileSync(path.join(project, ".env"), "API_TOKEN=abc123\n");
  fs.writeFileSync(path.join(project, "npm-debug.log"), "debug\n");
  git("add", "-A");
  git("commit", "-q", "-m", "second");
  const before = snapshot(project);
  const index = git("ls-files", "-s");

  const s = await openProject(project);
  try {
    await s.execute(RECORD_TOASTS);
    await s.clickWhenReady("[data-testid=tab-organizer]");
    await s.waitFor("return document.querySelector('[data-testid=tidy-score]') !== null", { timeout: 20000 });
    await s.waitFor("return document.querySelector('[data-tree=before] [data-name=\"npm-debug.log\"]') !== null");
    const start = Number(await s.execute(text("[data-testid=tidy-score] .tidy-score-value")));

    // Keep the junk and loose-file clean-ups ticked, untick every other one.
    const kept = await s.execute(`
      const keep = ['junk', 'loose'];
      const found = [];
      for (const li of document.querySelectorAll('[data-finding]')) {
        const box = li.querySelector('input[type=checkbox]');
        if (!box) continue;
        found.push(li.dataset.finding);
        if (!keep.includes(li.dataset.finding) && box.checked) box.click();
      }
      return found;`);
    for (const id of ["junk", "loose", "gitignore"]) assert.ok(kept.includes(id), `${id} in ${kept}`);
    await s.waitFor(`return ${textOf("[data-testid=tidy-selected]")} === '2 changes selected · reversible'`);
    assert.equal(await s.execute(text("[data-testid=tidy-score]")).then((t) => t.replace(/\s/g, "")), `${start}→${start + 4}`);
    assert.equal(await s.execute(text("[data-tree=before] [data-name='npm-debug.log']")), "npm-debug.log");
    // The files that stay stand in one order on both sides, case-blind (package.json before
    // README.md), whatever the locale the window runs in.
    const staying = (side) =>
      s.execute(`return [...document.querySelectorAll('[data-tree=${side}] .tidy-row')]
        .filter((r) => !['moved', 'bin', 'new'].includes(r.dataset.mark)).map((r) => r.dataset.name)`);
    assert.deepEqual(await staying("after"), await staying("before"));
    assert.deepEqual((await staying("before")).filter((n) => /^(package\.json|README\.md)$/.test(n)), ["package.json", "README.md"]);
    assert.ok(await s.execute(`return document.querySelector('[data-tree=after] [data-name="${loose}"][data-mark=moved]') !== null`));
    // At 1024x640 the long name ends in an ellipsis: the two sides stay alike and the view the window's width.
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    const widths = await s.execute(
      `const view = document.querySelector('[data-view=organizer]');
       const [a, b] = [...document.querySelectorAll('.tidy-tree')].map((t) => Math.round(t.getBoundingClientRect().width));
       return { overflow: view.scrollWidth - view.clientWidth, sides: a === b };`,
    );
    assert.deepEqual(widths, { overflow: 0, sides: true });

    await s.clickWhenReady("[data-testid=tidy-apply]");
    await s.waitFor(toastShown("Tidied tidy-view: 2 changes. Undo anytime."), { timeout: 20000 });
    await s.waitFor(scoreIs(start + 4), { timeout: 20000 });
    assert.ok(!fs.existsSync(path.join(project, "npm-debug.log")));
    assert.ok(fs.existsSync(path.join(project, "docs", loose)));
    assert.ok(fs.existsSync(path.join(project, ".env")), "unticked clean-ups are left alone");
    // The new scan starts fully ticked again.
    assert.match(await s.execute(text("[data-testid=tidy-selected]")), /^\d+ changes? selected · reversible$/);

    await s.clickWhenReady("[data-testid=tidy-undo]:not([disabled])");
    await s.waitFor(toastShown("Undid the last cleanup (2 changes restored)"), { timeout: 20000 });
    await s.waitFor(scoreIs(start), { timeout: 20000 });
    assert.deepEqual(snapshot(project), before);
    assert.equal(git("ls-files", "-s"), index);
    assert.equal(await s.execute("return document.querySelector('[data-testid=tidy-undo]')"), null);
  } finally {
    await s.release();
  }
});

test("applied and undone by the keyboard, the focus stays in the bar: Apply leads to Undo and Undo back to Apply", async () => {
  const project = path.join(work, "tidy-keys");
  const git = newRepository(project);
  fs.writeFileSync(path.join(project, "npm-debug.log"), "debug\n");
  git("add", "-A");
  git("commit", "-q", "-m", "second");
  const s = await openProject(project);
  const key = (value) => s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] });
  const focused = "return document.activeElement.dataset.testid ?? document.activeElement.tagName";
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-organizer]");
    await s.waitFor("return document.querySelector('[data-testid=tidy-apply]')?.disabled === false", { timeout: 20000 });
    await tabTo(s, "[data-testid=tidy-apply]");
    await key("\uE007");
    await s.waitFor("return document.querySelector('[data-testid=tidy-undo]')?.disabled === false", { timeout: 20000 });
    await s.waitFor(`${focused} === 'tidy-undo'`, { timeout: 3000 }).catch(() => {});
    assert.equal(await s.execute(focused), "tidy-undo");
    assert.equal(await s.execute(RING_CUT), null);
    await key("\uE007");
    await s.waitFor("return !document.querySelector('[data-testid=tidy-undo]') && document.querySelector('[data-testid=tidy-apply]')?.disabled === false", { timeout: 20000 });
    await s.waitFor(`${focused} === 'tidy-apply'`, { timeout: 3000 }).catch(() => {});
    assert.equal(await s.execute(focused), "tidy-apply");
  } finally {
    await s.release();
  }
});

test("by Tab alone at 1024x640, every stop of the Tidy view shows its whole focus ring and its text reads at 4.5:1", async () => {
  // Enough findings for the side list to scroll: secrets, ignore entries, junk, a copy, loose files.
  const project = path.join(work, "tidy-tabbing");
  const git = newRepository(project);
  fs.writeFileSync(path.join(project, ".env"), "API_TOKEN=abc123\nPORT=80\n");
  fs.mkdirSync(path.join(project, "keys"));
  fs.writeFileSync(path.join(project, "keys", "id_rsa"), "key\n");
  for (const junk of ["npm-debug.log", "notes.md~", ".DS_Store"]) fs.writeFileSync(path.join(project, junk), "junk\n");
  fs.writeFileSync(path.join(project, "report.pdf"), "pdf bytes");
  fs.writeFileSync(path.join(project, "report (1).pdf"), "pdf bytes");
  for (const loose of ["Screenshot 1.png", "plan.md", "minutes.txt"]) fs.writeFileSync(path.join(project, loose), "loose\n");
  // More top-level entries than the trees show at this size.
  for (let i = 0; i < 24; i++) fs.writeFileSync(path.join(project, `module-${i}.js`), `export const m${i} = ${i};\n`);
  git("add", "-A");
  git("commit", "-q", "-m", "second");
  const s = await openProject(project);
  const key = (value) => s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] });
  const stop = `const e = document.activeElement; const st = getComputedStyle(e);
    return { name: e.getAttribute('aria-label') ?? e.dataset.testid ?? e.textContent.trim().slice(0, 30), ring: e.matches(':focus-visible') && st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) > 0, inView: !!e.closest('[data-view=organizer]') };`;
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-organizer]");
    await s.waitFor("return document.querySelector('[data-testid=tidy-apply]')?.disabled === false", { timeout: 20000 });
    assert.ok(await s.execute("const f = document.querySelector('.tidy-findings'); return f.scrollHeight > f.clientHeight"), "the findings scroll");
    assert.deepEqual(await s.execute(CONTRAST), []);
    // From the first finding's box to Apply, then into an unfolded finding's operations.
    await tabTo(s, "[data-finding] input[type=checkbox]");
    const seen = [];
    for (let i = 0; i < 40; i++) {
      const at = await s.execute(stop);
      seen.push(at.name);
      assert.deepEqual({ ...at, cut: await s.execute(RING_CUT) }, { ...at, ring: true, inView: true, cut: null }, `stop ${i}`);
      if (at.name === "tidy-apply") break;
      await pressTab(s);
    }
    assert.equal(seen.at(-1), "tidy-apply", seen.join(" | "));
    // The trees are stops of their own, and scroll by the keyboard to the rows below the fold.
    for (const side of ["Before", "After"]) {
      assert.ok(seen.includes(side), seen.join(" | "));
      await tabTo(s, `[data-tree=${side.toLowerCase()}] .tidy-rows`);
      const rows = `document.querySelector('[data-tree=${side.toLowerCase()}] .tidy-rows')`;
      assert.ok(await s.execute(`return ${rows}.scrollHeight > ${rows}.clientHeight`), `${side} overflows`);
      await key("\uE010"); // End
      await s.waitFor(`return ${rows}.scrollTop > 0`, { timeout: 3000 }).catch(() => {});
      assert.ok(await s.execute(`return ${rows}.scrollTop > 0`), `${side} scrolled by End`);
    }
    await tabTo(s, "[data-finding=gitignore] .tidy-finding-text");
    await key("\uE007");
    await s.waitFor("return document.querySelector('[data-finding=gitignore] .tidy-op') !== null");
    assert.deepEqual(await s.execute(CONTRAST), []);
    for (let i = 0; i < 3; i++) {
      await pressTab(s);
      const at = await s.execute(stop);
      assert.deepEqual({ ...at, cut: await s.execute(RING_CUT) }, { ...at, ring: true, inView: true, cut: null }, `unfolded stop ${i}`);
    }
  } finally {
    await s.release();
  }
});

test("a long report of what the undo did not take back scrolls by the keyboard at 1024x640", async () => {
  // Thirty logs go to the bin; new files take their names before the undo, so none comes back.
  const project = path.join(work, "tidy-report");
  const git = newRepository(project);
  const logs = Array.from({ length: 30 }, (_, i) => `run-${i}.log`);
  for (const log of logs) fs.writeFileSync(path.join(project, log), "old\n");
  git("add", "-A");
  git("commit", "-q", "-m", "logs");
  const s = await openProject(project);
  const key = (value) => s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] });
  const report = "document.querySelector('.tidy-report')";
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-organizer]");
    await s.waitFor("return document.querySelector('[data-testid=tidy-apply]')?.disabled === false", { timeout: 20000 });
    await s.clickWhenReady("[data-testid=tidy-apply]");
    await s.waitFor("return document.querySelector('[data-testid=tidy-undo]')?.disabled === false", { timeout: 20000 });
    for (const log of logs) fs.writeFileSync(path.join(project, log), "new\n");
    await s.clickWhenReady("[data-testid=tidy-undo]");
    await s.waitFor(`return ${report} !== null`, { timeout: 20000 });
    assert.ok(await s.execute(`return ${report}.scrollHeight > ${report}.clientHeight`), "the report overflows");
    assert.deepEqual(await s.execute(CONTRAST), []);
    await tabTo(s, ".tidy-report");
    assert.equal(await s.execute("return document.activeElement.getAttribute('aria-label')"), "Not taken back by the undo");
    assert.equal(await s.execute(RING_CUT), null);
    await key("\uE010"); // End
    await s.waitFor(`return ${report}.scrollTop > 0`, { timeout: 3000 }).catch(() => {});
    assert.ok(await s.execute(`return ${report}.scrollTop > 0`), "scrolled by End");
    for (const log of logs) assert.equal(fs.readFileSync(path.join(project, log), "utf8"), "new\n");
  } finally {
    await s.release();
  }
});
