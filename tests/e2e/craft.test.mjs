// The frame as a demanding user meets it in the real window: Continue in
// view on a first start, the Machine screen's controls clear of its actions
// bar, the project's name in a narrow window, the palette keeping the
// keyboard, one focus mark, readable data text, centred Machine rows and
// column, the graphics facts, the shell hint, and shells that stay idle while
// another pane opens.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { CONTRAST, freshWindow, pressTab, RING_CUT, tabTo } from "./panes.mjs";

const TAB = "\uE004";

async function resize(s, width, height) {
  await s.request("POST", "/window/rect", { width, height });
  await s.waitFor(`return innerWidth <= ${width} && innerWidth > ${width - 40}`);
}

test("a first start keeps Continue in view at 1024x640 and 1440x900", async () => {
  const s = await freshWindow();
  try {
    for (const [w, h] of [[1024, 640], [1440, 900]]) {
      await resize(s, w, h);
      await s.waitFor("return document.querySelector('[data-testid=machine-continue]') !== null");
      const box = await s.execute(`
        const b = document.querySelector('[data-testid=machine-continue]').getBoundingClientRect();
        const bar = document.querySelector('[data-testid=statusbar]').getBoundingClientRect();
        return { top: b.top, bottom: b.bottom, barTop: bar.top };`);
      assert.ok(box.top >= 0 && box.bottom <= box.barTop, `${w}x${h}: ${JSON.stringify(box)}`);
    }
  } finally {
    await s.release();
  }
});

test("at 1024x640 every control of the Machine screen that Tab reaches shows above its actions bar", async () => {
  const s = await freshWindow();
  try {
    await resize(s, 1024, 640);
    await s.waitFor("return document.querySelectorAll('.machine-card .card-value').length === 6");
    await s.execute("document.querySelector('.machine-view').scrollIntoView(); document.querySelector('[aria-label=Close]').focus()");
    const seen = [];
    for (let i = 0; i < 12; i++) {
      await pressTab(s);
      const at = await s.execute(`
        const e = document.activeElement;
        if (!e.closest('.machine-view')) return null;
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { name: e.textContent, shown: hit !== null && (hit === e || e.contains(hit)) };`);
      if (!at) break;
      seen.push(at);
    }
    assert.ok(seen.some((c) => c.name === "Auto"), JSON.stringify(seen));
    assert.deepEqual(seen.filter((c) => !c.shown), []);
  } finally {
    await s.release();
  }
});

test("the Machine screen: rows centred, column centred when wide, graphics from the system", async () => {
  const s = await freshWindow();
  try {
    await resize(s, 1600, 900);
    await s.waitFor("return document.querySelectorAll('.agent-row').length > 0 && !document.querySelector('.shimmer')");
    const rows = await s.execute(`
      return [...document.querySelectorAll('.agent-row')].map((r) => {
        const row = r.getBoundingClientRect(), name = r.querySelector('.agent-name').getBoundingClientRect();
        return (name.top + name.bottom) / 2 - (row.top + row.bottom) / 2;
      });`);
    for (const off of rows) assert.ok(Math.abs(off) <= 1, `name off centre by ${off} px`);
    const margins = await s.execute(`
      const view = document.querySelector('.machine-view').getBoundingClientRect();
      const main = document.querySelector('.machine-main').getBoundingClientRect();
      const side = document.querySelector('.machine-side').getBoundingClientRect();
      return [main.left - view.left, view.right - side.right];`);
    assert.ok(Math.abs(margins[0] - margins[1]) <= 2, `left and right space: ${margins}`);

    // No render node here: the Machine screen says so and picks the CPU renderer.
    const text = await s.execute("return document.querySelector('.machine-view').innerText");
    assert.doesNotMatch(text, /Apple GPU/);
    assert.match(text, /No hardware graphics acceleration/);
    assert.match(text, /Terminal renderer\s+CPU \(DOM\)/);
  } finally {
    await s.release();
  }
});

test("a failed machine scan stops the placeholders, says why, and a retry reads the machine", async () => {
  const s = await freshWindow("localStorage.setItem('quorvallen.onboarded', '1')");
  try {
    // The core's answer to the scan is replaced by a failure, as when the
    // machine cannot be examined.
    await s.execute(`
      window.__failScan = (e) => {
        const call = JSON.parse(e.detail);
        if (call.cmd !== 'diagnose_machine') return;
        e.stopImmediatePropagation();
        const reply = JSON.stringify({ id: call.id, ok: false, error: 'The machine could not be examined: no threads' });
        setTimeout(() => document.dispatchEvent(new CustomEvent('__qv_reply', { detail: reply })), 0);
      };
      window.addEventListener('__qv_call', window.__failScan, true);
      document.querySelector('[aria-label=Settings]').click();`);
    await s.waitFor(`
      const machine = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Machine');
      machine?.click();
      return document.querySelector('[data-testid=view-machine]') !== null;`);
    await s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Scan again').click()");
    const alert = await s.waitFor("return document.querySelector('.machine-view [role=alert]')?.textContent");
    assert.equal(alert, "The hardware scan failed: The machine could not be examined: no threadsTry again");
    // Nothing loops on; a transition a click started may still be ending.
    const still = await s.execute(
      "return { shimmers: document.querySelectorAll('.shimmer').length, running: document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations === Infinity).map((a) => a.animationName ?? '') }",
    );
    assert.deepEqual(still, { shimmers: 0, running: [] });

    await s.execute("window.removeEventListener('__qv_call', window.__failScan, true)");
    await s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Try again').click()");
    await s.waitFor("return document.querySelectorAll('.machine-card .card-value').length === 6");
    assert.equal(await s.execute("return document.querySelector('.machine-view [role=alert]')"), null);
  } finally {
    await s.release();
  }
});

test("every focusable control shows the one accent focus mark; data text reads at 4.5:1", async () => {
  const s = await freshWindow("localStorage.setItem('quorvallen.onboarded', '1')");
  try {
    await resize(s, 1440, 900);
    const marks = new Set();
    const cuts = [];
    const names = new Set();
    for (let i = 0; i < 14; i++) {
      // Pressed where the focus is, so each press moves it on.
      await pressTab(s);
      const mark = await s.execute(`
        const e = document.activeElement;
        if (!e || e === document.body || e.classList.contains('xterm-helper-textarea')) return null;
        const st = getComputedStyle(e);
        return st.outlineStyle + ' ' + st.outlineWidth + ' ' + st.outlineColor;`);
      if (mark === null) continue;
      marks.add(mark);
      const name = await s.execute("return document.activeElement.getAttribute('aria-label') || document.activeElement.textContent");
      names.add(name);
      // The whole mark shows, also on the title bar's controls at the window's top edge.
      const cut = await s.execute(RING_CUT);
      if (cut) cuts.push(`${name}: ${cut}`);
    }
    assert.ok(names.size >= 10, `${names.size} controls reached: ${[...names].join(", ")}`);
    assert.deepEqual([...marks], ["solid 2px rgb(30, 107, 79)"]);
    assert.deepEqual(cuts, []);

    const screens = [
      ["Terminals", ""],
      ["Settings", "document.querySelector('[aria-label=Settings]').click()"],
      ["Machine", "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Machine').click()"],
      ["Palette", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }))"],
    ];
    for (const [name, show] of screens) {
      if (show) await s.execute(show);
      await new Promise((r) => setTimeout(r, 1500));
      assert.deepEqual(await s.execute(CONTRAST), [], name);
      if (name === "Settings") {
        // The text size stepper's buttons sit in a rounded box: reached by Tab, their rings show whole.
        for (const label of ["Smaller", "Larger"]) {
          await tabTo(s, `[aria-label=${label}]`);
          assert.equal(await s.execute("return document.activeElement.getAttribute('aria-label')"), label);
          assert.equal(await s.execute(RING_CUT), null, label);
        }
      }
    }
  } finally {
    await s.release();
  }
});

test("Tab stays inside the open palette", async () => {
  const s = await freshWindow("localStorage.setItem('quorvallen.onboarded', '1')");
  try {
    await s.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }))");
    // The palette opens with the page's next render, which a busy machine delays.
    await s.waitFor("return document.querySelector('[data-testid=palette-input]') !== null");
    const input = await s.find("[data-testid=palette-input]");
    for (const keys of [TAB, TAB + TAB, "\uE008" + TAB + "\uE000"]) {
      await s.sendKeys(input, keys);
      assert.equal(await s.execute("return document.activeElement?.closest('[role=dialog]') !== null"), true, JSON.stringify(keys));
    }
  } finally {
    await s.release();
  }
});

test("a narrow window names the project beside the branch; the shell hint names the shell", async () => {
  const project = path.join(process.env.QV_E2E_WORK, "narrow-project");
  fs.mkdirSync(project, { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", project, ...args], { encoding: "utf8" });
  git("init", "-q", "-b", "main");
  git("-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "first");
  const s = await freshWindow(`localStorage.setItem('quorvallen.onboarded', '1'); localStorage.setItem('quorvallen.project', ${JSON.stringify(project)})`);
  try {
    const shown = "const e = document.querySelector('[data-testid=status-project]'); return e && e.getBoundingClientRect().width > 0 ? e.textContent : null";
    await resize(s, 1300, 800);
    await s.waitFor("return document.querySelector('[data-testid=status-project]') !== null");
    assert.equal(await s.execute(shown), null);
    await resize(s, 1024, 700);
    assert.equal(await s.waitFor(shown), "narrow-project");
    assert.equal(await s.execute("return getComputedStyle(document.querySelector('[data-testid=project-chip]')).display"), "none");

    await s.execute("document.querySelector('[aria-label=Settings]').click()");
    // The login shell (/bin/bash here) and the detected one (/usr/bin/bash) are the same program.
    const hint = "return [...document.querySelectorAll('.settings-hint')].map((e) => e.textContent).find((t) => t.startsWith('Detected'))";
    await s.waitFor(`return (() => { ${hint} })() === 'Detected for this PC: Bash.'`).catch(async () => {
      assert.fail(await s.execute(hint));
    });
  } finally {
    await s.release();
  }
});

test("an idle shell stays idle while another shell opens beside it", async () => {
  const s = await freshWindow("localStorage.setItem('quorvallen.onboarded', '1')");
  const pills = "return [...document.querySelectorAll('.pane-pill')].map((p) => p.textContent.trim())";
  const newShell = "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'T', ctrlKey: true, shiftKey: true }))";
  try {
    await resize(s, 1440, 900);
    await s.execute(newShell);
    await s.waitFor(`return (() => { ${pills} })().join() === 'Idle'`, { timeout: 20000 });
    const seen = new Set();
    await s.execute(`window.__pills = []; window.__watch = setInterval(() => window.__pills.push(document.querySelector('.pane-pill')?.textContent.trim()), 20); ${newShell}`);
    await s.waitFor(`return (() => { ${pills} })().join() === 'Idle,Idle'`, { timeout: 20000 });
    for (const p of await s.execute("clearInterval(window.__watch); return window.__pills")) seen.add(p);
    assert.deepEqual([...seen], ["Idle"]);
  } finally {
    await s.release();
  }
});

test("on dark terminals, the heading of a pane whose program could not start reads at 4.5:1", async () => {
  const s = await freshWindow(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.settings', JSON.stringify({ darkTerminals: true }));`,
  );
  try {
    await resize(s, 1024, 640);
    // The shell's start is answered with the core's own failure text.
    await s.execute(`window.addEventListener("__qv_call", (e) => {
      const call = JSON.parse(e.detail);
      if (call.cmd !== "pty_spawn") return;
      e.stopImmediatePropagation();
      const error = "Could not start /bin/bash: No such file or directory (os error 2)";
      setTimeout(() => document.dispatchEvent(new CustomEvent("__qv_reply",
        { detail: JSON.stringify({ id: call.id, ok: false, error }) })));
    }, { capture: true });`);
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    const heading = await s.waitFor("return document.querySelector('.pane-error strong')?.textContent");
    assert.match(heading, /^Could not start /);
    assert.equal(await s.execute("return getComputedStyle(document.querySelector('.pane-body')).backgroundColor"), "rgb(20, 22, 28)");
    assert.deepEqual(await s.execute(CONTRAST), []);
  } finally {
    await s.release();
  }
});
