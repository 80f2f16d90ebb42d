// The Changes view on a big change set in the real window. A repository of
// real source files (copied from the page's node_modules, with binary fonts)
// is laid out twice: a clean copy, and one with 1,000 changed files (edits
// spread over the tree, deleted files, changed and new binaries, a staged
// pure rename). Printed: the time from the tab's click to the view showing
// its list, then its first diff, and the longest main-thread stall
// meanwhile, on the clean copy and on the changed one, for a first opening
// (a fresh page) and a reopening;
// then "Stage all" and "Unstage all" beside `git add -A` and `git reset` on an
// identical copy. Run through bench/changes_view.sh. QV_SETTLE_MS (3000 by
// default) is how long a project is left to open before the view is timed:
// longer, and the view is timed apart from the project's own start.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Session } from "../tests/e2e/webdriver.mjs";
import { loadAverage, median } from "./web_process.mjs";

const FILES = 3000;
const EDITED = 960;
const DELETED = 20;
const BINARIES = 12;
const NEW_BINARIES = 7;
const ROUNDS = Number(process.env.QV_ROUNDS ?? 3);

const work = process.env.QV_E2E_WORK;
const from = path.resolve(import.meta.dirname, "../ui/node_modules");

function realFiles(dir, want, accept) {
  const out = [];
  const visit = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      if (out.length >= want) return;
      const p = path.join(d, e.name);
      if (e.isDirectory()) visit(p);
      else if (e.isFile() && accept(p)) out.push(p);
    }
  };
  visit(dir);
  return out;
}

const sources = realFiles(from, FILES, (p) => /\.(js|ts|mjs|cjs|md)$/.test(p) && fs.statSync(p).size < 256 * 1024 && fs.statSync(p).size > 0);
const fonts = realFiles(from, BINARIES + NEW_BINARIES, (p) => p.endsWith(".woff2"));
if (sources.length < FILES || fonts.length < BINARIES + NEW_BINARIES) throw new Error("too few real files under ui/node_modules");

const run = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { encoding: "utf8", maxBuffer: 1 << 28 });
const base = path.join(work, "bench-base");
for (const p of sources) {
  const to = path.join(base, "src", path.relative(from, p));
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(p, to);
}
const binaries = fonts.slice(0, BINARIES).map((p, i) => {
  const to = path.join(base, "assets", `font-${i}.woff2`);
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(p, to);
  return to;
});
run(base, "init", "-q", "-b", "main");
run(base, "config", "user.name", "Bench");
run(base, "config", "user.email", "bench@example.com");
run(base, "add", "-A");
run(base, "-c", "gc.auto=0", "commit", "-q", "-m", "real sources");
run(base, "gc", "-q");

const copy = (name) => {
  const to = path.join(work, name);
  execFileSync("cp", ["-a", base, to]);
  return to;
};
const clean = copy("clean");
const changed = copy("changed");

// The changes: edits spread over the tree, deletions, binaries, a staged rename.
const tracked = run(changed, "ls-files", "-z", "src").split("\0").filter(Boolean);
const step = Math.floor(tracked.length / (EDITED + DELETED + 1));
const picked = tracked.filter((_, i) => i % step === 0).slice(0, EDITED + DELETED + 1);
for (const rel of picked.slice(0, EDITED)) {
  const p = path.join(changed, rel);
  let text = fs.readFileSync(p, "utf8");
  const mid = text.indexOf("\n", text.length >> 1);
  if (mid >= 0) text = `${text.slice(0, mid)} // edited${text.slice(mid)}`;
  fs.writeFileSync(p, `${text}\n// one more line\n`);
}
for (const rel of picked.slice(EDITED, EDITED + DELETED)) fs.rmSync(path.join(changed, rel));
const moved = picked[EDITED + DELETED];
run(changed, "mv", moved, `${moved}.moved`);
for (const b of binaries) fs.appendFileSync(path.join(changed, path.relative(base, b)), Buffer.from([0, 1, 2, 3]));
fonts.slice(BINARIES).forEach((p, i) => fs.copyFileSync(p, path.join(changed, "assets", `new-${i}.woff2`)));
const changedCount = EDITED + DELETED + 1 + BINARIES + NEW_BINARIES;
// A copy of the changed tree for the git commands alone. Copies get new
// inodes: a first status refreshes each index so git need not read every file.
const gitCopy = path.join(work, "changed-git");
execFileSync("cp", ["-a", changed, gitCopy]);
for (const p of [clean, changed, gitCopy]) run(p, "status", "--porcelain");

const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);

// Opens the Changes view and times it in the page: from the click to the
// frame after `shown` first holds (the list, or the clean state), to the one
// after `ready` holds (the first file's diff as well), with the longest gap
// between the ticks of a 1 ms timer meanwhile (a stall of the main thread).
async function timeOpen(shown, ready) {
  return s.executeAsync(
    `const [shown, ready, done] = arguments;
     // The clean copy has no diff to wait for: its one state is both.
     const checks = shown === ready ? [new Function(shown)] : [new Function(shown), new Function(ready)];
     let last = performance.now(), stall = 0;
     const beat = setInterval(() => { const t = performance.now(); stall = Math.max(stall, t - last); last = t; }, 1);
     const start = performance.now();
     const at = [];
     document.querySelector('[data-testid=tab-source]').click();
     const poll = () => {
       if (!checks[at.length]()) return setTimeout(poll, 5);
       requestAnimationFrame(() => {
         // What holds as the frame begins is drawn by it, also when it came
         // after the poll that saw the first.
         let held = 1;
         while (at.length + held < checks.length && checks[at.length + held]()) held++;
         setTimeout(() => {
           const t = performance.now() - start;
           for (let i = 0; i < held; i++) at.push(t);
           if (at.length < checks.length) return poll();
           clearInterval(beat);
           done({ shown: at[0], ms: at[at.length - 1], stall: Math.max(stall, performance.now() - last), rows: document.querySelectorAll('.changes-lists [role=option]').length });
         }, 0);
       });
     };
     poll();`,
    [shown, ready],
  );
}

async function openProject(project) {
  await s.reloadAfter(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.tierOverride', 'high');
     localStorage.setItem('quorvallen.project', arguments[0]);`,
    [project],
  );
  // The poller's first status of the project has come.
  await s.waitFor("return document.querySelector('[data-testid=tab-terminals]') !== null");
  await new Promise((r) => setTimeout(r, Number(process.env.QV_SETTLE_MS ?? 3000)));
}

async function leave() {
  await s.execute("document.querySelector('[data-testid=tab-terminals]').click()");
  await new Promise((r) => setTimeout(r, 1500));
}

const head = (text) => `[...document.querySelectorAll('.changes-group-head')].some((h) => h.textContent.startsWith(${JSON.stringify(text)}))`;
const diffShown = "(document.querySelector('.changes-diff tr, .changes-file-body .changes-note:not(:empty)') !== null && !document.querySelector('.changes-file-body')?.textContent.includes('Loading'))";
const listChanged = `return ${head(`CHANGES · ${changedCount - 1}`)}`;
const readyChanged = `return ${head(`CHANGES · ${changedCount - 1}`)} && ${diffShown}`;
const readyClean = "return (document.querySelector('.changes-main')?.textContent ?? '').includes('Working tree')";

const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(", ")})`;
try {
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  await s.request("POST", "/window/rect", { width: 1440, height: 900 });
  const results = {};
  for (const [name, project, shown, ready] of [
    ["clean copy", clean, readyClean, readyClean],
    [`${changedCount} changed files`, changed, listChanged, readyChanged],
  ]) {
    await openProject(project);
    const list = [], first = [], again = [], firstStall = [], againStall = [];
    let rows = 0;
    for (let r = 0; r < ROUNDS; r++) {
      // A fresh page each round for the first opening; then reopenings.
      if (r > 0) await openProject(project);
      const a = await timeOpen(shown, ready);
      list.push(a.shown);
      first.push(a.ms);
      firstStall.push(a.stall);
      rows = a.rows;
      await leave();
      const b = await timeOpen(shown, ready);
      again.push(b.ms);
      againStall.push(b.stall);
      await leave();
    }
    results[name] = { list: median(list), first: median(first), again: median(again) };
    console.log(`${name}: first opening, list drawn ${fmt(list)}; with the first diff ${fmt(first)}, longest stall ${fmt(firstStall)}; ${rows} rows in the page`);
    console.log(`${name}: reopening ${fmt(again)}, longest stall ${fmt(againStall)} (load ${loadAverage()})`);
  }
  const [c, e] = Object.values(results);
  console.log(
    `open ratio, changed/clean: list drawn ${(e.list / c.first).toFixed(2)}, with the diff ${(e.first / c.first).toFixed(2)}, reopening ${(e.again / c.again).toFixed(2)}`,
  );

  // Bulk actions in the changed project, against git on its copy.
  await openProject(changed);
  await timeOpen(listChanged, readyChanged);
  const stageUi = [], unstageUi = [], addGit = [], resetGit = [];
  const clickLink = (text, ready) =>
    s.executeAsync(
      `const [text, ready, done] = arguments;
       const check = new Function(ready);
       // The group heads are at the top of the list, which draws only what is in view.
       document.querySelector('.changes-lists').scrollTop = 0;
       setTimeout(() => {
         const link = [...document.querySelectorAll('.changes-link')].find((b) => b.textContent === text);
         const start = performance.now();
         link.click();
         const poll = () => (check() ? requestAnimationFrame(() => done(performance.now() - start)) : setTimeout(poll, 5));
         poll();
       }, 300);`,
      [text, ready],
    );
  const timeGit = (...args) => {
    const t = process.hrtime.bigint();
    run(gitCopy, ...args);
    return Number(process.hrtime.bigint() - t) / 1e6;
  };
  // The commit button counts what is staged, wherever the list is scrolled.
  const commitSays = (text) => `return document.querySelector('.changes-commit-button')?.textContent.startsWith(${JSON.stringify(text)})`;
  for (let r = 0; r < ROUNDS; r++) {
    stageUi.push(await clickLink("Stage all", commitSays(`Commit ${changedCount} staged`)));
    // Unstaged, the rename is a deleted and a new file again.
    unstageUi.push(await clickLink("Unstage all", commitSays(`Commit all ${changedCount + 1}`)));
    addGit.push(timeGit("add", "-A"));
    resetGit.push(timeGit("reset", "-q"));
  }
  console.log(`Stage all: ${fmt(stageUi)}; git add -A: ${fmt(addGit)}; ratio ${(median(stageUi) / median(addGit)).toFixed(2)}`);
  console.log(`Unstage all: ${fmt(unstageUi)}; git reset: ${fmt(resetGit)}; ratio ${(median(unstageUi) / median(resetGit)).toFixed(2)} (load ${loadAverage()})`);
} finally {
  await s.close();
}
