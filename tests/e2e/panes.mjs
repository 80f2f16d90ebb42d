// Helpers shared by the end-to-end tests: the window the tests of a file
// share, and terminal panes.
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { after } from "node:test";
import { Session } from "./webdriver.mjs";

const APP_SHOWN = "return document.querySelector('[data-testid=app]') !== null";

// The window the tests of one file share (a promise of its session), started
// (or taken from the file before) by the first test that asks for it, and
// ended or handed on after the file's last test.
// Each test gets it with a page of its own: a start costs the application,
// its web process and the driver several times what a reload does.
let shared = null;

// A run of files one after another (tests/e2e/run.sh with a queue) names a
// file here through which each test file hands the window it leaves open to
// the next, which takes it as its own: a start costs more than all the
// reloads of a file.
const handOver = process.env.QV_E2E_HANDOVER;

// Whether the window still answers, within a few seconds.
async function answers(s) {
  const late = new Promise((resolve) => setTimeout(() => resolve(false), 5000).unref());
  const shown = s.execute(APP_SHOWN).catch(() => false);
  return (await Promise.race([shown, late])) === true;
}

after(async () => {
  const s = await shared?.catch(() => null);
  shared = null;
  if (!s) return;
  await s.release();
  if (handOver && (await answers(s))) fs.writeFileSync(handOver, s.id);
  else await s.close();
});

// The window the file before left open, if it still answers; else it ends.
async function handedOver() {
  if (!handOver || !fs.existsSync(handOver)) return null;
  const id = fs.readFileSync(handOver, "utf8").trim();
  fs.rmSync(handOver);
  if (!id) return null;
  const s = new Session(process.env.QV_DRIVER, id);
  if (await answers(s)) return s;
  await s.close();
  return null;
}

async function startWindow() {
  const s = (await handedOver()) ?? (await Session.start(process.env.QV_DRIVER, process.env.QV_EXE));
  // A closed session leaves the file's next test a new window.
  const close = s.close.bind(s);
  s.close = async () => {
    if (shared && (await shared.catch(() => null)) === s) shared = null;
    await close();
  };
  await s.waitFor(APP_SHOWN);
  return s;
}

// A page script: the text the page shows that reads under 4.5:1 against
// what is behind it, with its ratio; the small capitals that head a section
// are text like any other. A control marked off is exempt.
export const CONTRAST = `
  const rgb = (c) => (c.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
  const under = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length >= 3 && (c[3] ?? 1) > 0) { layers.push(c); if ((c[3] ?? 1) >= 1) break; }
    }
    let out = [255, 255, 255];
    for (const c of layers.reverse()) { const a = c[3] ?? 1; out = out.map((v, i) => v * (1 - a) + c[i] * a); }
    return out;
  };
  const bad = [];
  for (const el of document.querySelectorAll('.app *')) {
    if (el.closest('.xterm, [hidden], button:disabled, button[aria-disabled=true]')) continue;
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const st = getComputedStyle(el);
    if (st.visibility === 'hidden' || Number(st.opacity) < 1) continue;
    const a = lum(rgb(st.color)), b = lum(under(el));
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < 4.5) bad.push(el.textContent.trim().slice(0, 30) + ' ' + ratio.toFixed(2));
  }
  return bad;`;

// A page script: where the focused element's ring is cut off, by a
// scrolling or clipping box around it or by the window's edge ("window:
// top 4" and the like), or null when the whole ring shows.
export const RING_CUT = `
  const e = document.activeElement;
  if (!e || e === document.body) return null;
  const st = getComputedStyle(e);
  const off = parseFloat(st.outlineOffset), w = parseFloat(st.outlineWidth) || 0;
  const r = e.getBoundingClientRect();
  const ring = { l: r.left - off - w, t: r.top - off - w, r: r.right + off + w, b: r.bottom + off + w };
  const cut = [];
  const against = (name, box) => {
    const sides = [];
    if (ring.l < box.l - 0.5) sides.push('left ' + Math.round(box.l - ring.l));
    if (ring.t < box.t - 0.5) sides.push('top ' + Math.round(box.t - ring.t));
    if (ring.r > box.r + 0.5) sides.push('right ' + Math.round(ring.r - box.r));
    if (ring.b > box.b + 0.5) sides.push('bottom ' + Math.round(ring.b - box.b));
    if (sides.length) cut.push(name + ': ' + sides.join(', '));
  };
  for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
    const as = getComputedStyle(a);
    if (as.overflowX === 'visible' && as.overflowY === 'visible') continue;
    const ar = a.getBoundingClientRect();
    const l = ar.left + parseFloat(as.borderLeftWidth), t = ar.top + parseFloat(as.borderTopWidth);
    against(a.className.toString().split(' ')[0] || a.tagName.toLowerCase(), { l, t, r: l + a.clientWidth, b: t + a.clientHeight });
  }
  against('window', { l: 0, t: 0, r: innerWidth, b: innerHeight });
  return cut.length ? cut.join('; ') : null;`;

// Presses Tab where the focus is, as a user would: the page sees the
// keyboard move the focus and shows its focus mark.
export function pressTab(s) {
  return s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }] }] });
}

// Reaches the element `css` names by Tab from the stop before it.
export async function tabTo(s, css) {
  await s.execute(
    `const target = document.querySelector(arguments[0]);
     const stops = [...document.querySelectorAll("button, input, select, textarea, [tabindex]")].filter((e) => !e.disabled && e.tabIndex >= 0 && e.offsetParent !== null);
     stops[stops.indexOf(target) - 1].focus();`,
    [css],
  );
  await pressTab(s);
}

// The shared window at its first size, with a new page whose local storage
// holds only what `script` (run with `args`) puts there. A window a failed
// test left unable to reload is replaced by a new one. The test ends with
// `release()`, or with `close()` when it ended the application.
export async function freshWindow(script = "", args = []) {
  const reset = async (s) => {
    await s.request("POST", "/window/rect", { width: 1440, height: 900 });
    await s.reloadAfter(`localStorage.clear(); ${script}`, args);
    await s.waitFor("return innerWidth === 1440 && innerHeight === 900");
    return s;
  };
  const s = await shared?.catch(() => null);
  if (s) {
    try {
      return await reset(s);
    } catch {
      await s.close();
    }
  }
  shared = startWindow();
  return reset(await shared);
}

// Ends the shared window (if the test has not ended it already) and starts
// it again, the page as the application shows it on a start, with what the
// last page stored.
export async function restartWindow() {
  const s = (await shared?.catch(() => null)) ?? (await handedOver());
  await s?.close();
  shared = startWindow();
  return shared;
}

// The shared window on `project`, past the first-run screen, at the low tier
// by default, whose DOM renderer draws terminal rows that can be read (the
// mid tier type-checks a project on its own when it opens); `script` stores
// more before the page loads.
export function openProject(project, tier = "low", script = "") {
  return freshWindow(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.tierOverride', arguments[1]);
     localStorage.setItem('quorvallen.project', arguments[0]); ${script}`,
    [project, tier],
  );
}

// Types into the last pane's terminal.
export async function typeInto(s, text) {
  const areas = await s.findAll(".xterm-helper-textarea");
  await s.sendKeys(areas[areas.length - 1], text);
}

// A new repository at `project` with one commit, and its git runner.
export function newRepository(project) {
  fs.mkdirSync(project, { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", project, ...args], { encoding: "utf8" });
  git("init", "-q", "-b", "main");
  git("config", "user.name", "E2E");
  git("config", "user.email", "e2e@example.com");
  fs.writeFileSync(path.join(project, "README.md"), "hello\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "first");
  return git;
}

// Puts an executable script named `name` on the user's PATH, standing in for an agent's CLI.
export function fakeAgent(name, script) {
  const bin = path.join(process.env.HOME, ".local", "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, name), script, { mode: 0o755 });
}

// Every file under `root` but git's own, by relative path, as base64 of its bytes.
export function snapshot(root) {
  const out = {};
  const visit = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name === ".git") continue;
      const p = path.join(dir, e.name);
      if (e.isDirectory()) visit(p);
      else out[path.relative(root, p)] = fs.readFileSync(p).toString("base64");
    }
  };
  visit(root);
  return out;
}

// A port on 127.0.0.1 that nothing listens on now.
export function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
