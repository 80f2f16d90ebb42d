// The organizer through the real window: a scan of this project's own
// repository, then a scanned batch applied to a small repository of real
// files and undone, leaving every byte and git's index as they were; an
// apply of thousands of operations with the application killed midway,
// undone after a restart; and an undo killed midway, finished after a
// restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { freshWindow, restartWindow, snapshot } from "./panes.mjs";
import { appProcess } from "./processes.mjs";

const work = process.env.QV_E2E_WORK;

const who = {
  ...process.env,
  GIT_AUTHOR_NAME: "E",
  GIT_AUTHOR_EMAIL: "e@example.com",
  GIT_COMMITTER_NAME: "E",
  GIT_COMMITTER_EMAIL: "e@example.com",
};
const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { env: who, encoding: "utf8" });

// Files and links with their modes, for a comparison that sees a changed
// mode or a link turned into a file.
function tree(root) {
  const out = {};
  const visit = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name === ".git") continue;
      const p = path.join(dir, e.name);
      const st = fs.lstatSync(p);
      if (e.isDirectory()) visit(p);
      else if (e.isSymbolicLink()) out[path.relative(root, p)] = `-> ${fs.readlinkSync(p)}`;
      else out[path.relative(root, p)] = `${(st.mode & 0o7777).toString(8)} ${fs.readFileSync(p).toString("base64")}`;
    }
  };
  visit(root);
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test("organizer scan, apply and undo through the window", async () => {
  const s = await freshWindow();
  try {
    const own = await s.invoke("organizer_scan", { root: process.cwd() });
    assert.equal(own.ok, true, own.error);
    assert.equal(own.value.git, true);
    // A worktree's ".git" is a file, a clone's a folder: either way it is listed.
    assert.ok(own.value.entries.some((e) => e.name === ".git"));
    assert.ok(own.value.entries.some((e) => e.name === "src" && e.isDir));
    assert.ok(own.value.score >= 0 && own.value.score <= 100);

    const root = path.join(work, "tidy");
    fs.mkdirSync(root, { recursive: true });
    git(root, "init", "-q");
    const real = path.join(process.cwd(), "ui", "node_modules", "react", "package.json");
    fs.copyFileSync(real, path.join(root, "package.json"));
    fs.copyFileSync(real, path.join(root, "package (1).json"));
    fs.copyFileSync(path.join(process.cwd(), ".clang-format"), path.join(root, "style.txt"));
    fs.writeFileSync(path.join(root, ".env"), "API_TOKEN=abc123\n");
    fs.writeFileSync(path.join(root, "npm-debug.log"), "debug\n");
    git(root, "add", "-A");
    git(root, "commit", "-q", "-m", "first");
    const before = snapshot(root);
    const index = git(root, "ls-files", "-s");

    const scan = await s.invoke("organizer_scan", { root });
    assert.equal(scan.ok, true, scan.error);
    assert.deepEqual(scan.value.stacks, ["node"]);
    assert.ok(!JSON.stringify(scan.value).includes("abc123"));
    const kinds = scan.value.ops.map((op) => op.type);
    for (const kind of ["untrack", "create", "bin", "move"]) assert.ok(kinds.includes(kind), kind);

    const applied = await s.invoke("organizer_apply", { root, ops: scan.value.ops });
    assert.deepEqual(applied, { ok: true, value: { applied: scan.value.ops.length, failed: [] } });
    assert.equal(fs.readFileSync(path.join(root, ".env.example"), "utf8"), "API_TOKEN=\n");
    assert.ok(fs.existsSync(path.join(root, "docs", "style.txt")));
    assert.equal(git(root, "ls-files", ".env"), "");
    const again = await s.invoke("organizer_scan", { root });
    assert.equal(again.value.canUndo, true);

    const undone = await s.invoke("organizer_undo", { root });
    assert.deepEqual(undone, { ok: true, value: { undone: scan.value.ops.length, failed: [] } });
    assert.deepEqual(snapshot(root), before);
    assert.equal(git(root, "ls-files", "-s"), index);
    assert.deepEqual(await s.invoke("organizer_undo", { root }), { ok: false, error: "Nothing to undo" });
  } finally {
    await s.release();
  }
});

test("a cleanup applied by one path to the project is offered for undo and undone by another", async () => {
  const root = path.join(work, "tidy-by-link");
  fs.mkdirSync(root, { recursive: true });
  git(root, "init", "-q");
  fs.cpSync(path.join(process.cwd(), "ui", "node_modules", "dequal"), root, { recursive: true });
  fs.writeFileSync(path.join(root, "yarn-error.log"), "error\n");
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "first");
  const link = path.join(work, "tidy-link");
  fs.symlinkSync(root, link);
  const before = snapshot(root);
  const s = await freshWindow();
  try {
    for (const [by, other] of [
      [root, `${link}/`],
      [link, `${root}/../tidy-by-link`],
    ]) {
      const scan = await s.invoke("organizer_scan", { root: by });
      const applied = await s.invoke("organizer_apply", { root: by, ops: scan.value.ops });
      assert.deepEqual(applied.value.failed, []);
      assert.equal((await s.invoke("organizer_scan", { root: other })).value.canUndo, true, `${by} then ${other}`);
      const undone = await s.invoke("organizer_undo", { root: other });
      assert.deepEqual(undone, { ok: true, value: { undone: scan.value.ops.length, failed: [] } });
      assert.deepEqual(snapshot(root), before);
      assert.equal((await s.invoke("organizer_scan", { root: by })).value.canUndo, false);
    }
  } finally {
    await s.release();
  }
});

// An npm package made into a repository, with 2,000 of its own files
// copied to the root as logs (each a bin operation), a committed secret
// and loose documents; with its files and git's index as they are.
function manyOperations(name) {
  const root = path.join(work, name);
  const pkg = path.join(process.cwd(), "ui", "node_modules", "typescript");
  fs.cpSync(pkg, root, { recursive: true, filter: (src) => !src.includes(`${path.sep}lib${path.sep}`) });
  const sources = fs.readdirSync(path.join(pkg, "lib")).filter((n) => n.endsWith(".d.ts"));
  for (let i = 0; i < 2000; i++) {
    const target = path.join(root, `trace-${String(i).padStart(4, "0")}.log`);
    fs.copyFileSync(path.join(pkg, "lib", sources[i % sources.length]), target);
    fs.chmodSync(target, [0o644, 0o666, 0o600, 0o755][i % 4]);
  }
  fs.writeFileSync(path.join(root, ".env"), "API_TOKEN=abc123\n");
  fs.writeFileSync(path.join(root, "notes.md"), "# notes\n");
  git(root, "init", "-q");
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "first");
  return { root, before: tree(root), index: git(root, "ls-files", "-s") };
}

// After a restart the scan offers Undo, and the undo takes back what is
// left: every file and git's index as they were, and nothing more to undo.
async function undoneAfterRestart(root, before, index) {
  const s = await restartWindow();
  try {
    const again = await s.invoke("organizer_scan", { root });
    assert.equal(again.value.canUndo, true);
    const undone = await s.invoke("organizer_undo", { root });
    assert.equal(undone.ok, true, undone.error);
    assert.deepEqual(undone.value.failed, []);
    assert.ok(undone.value.undone > 0);
    assert.deepEqual(tree(root), before);
    assert.equal(git(root, "ls-files", "-s"), index);
    assert.deepEqual(await s.invoke("organizer_undo", { root }), { ok: false, error: "Nothing to undo" });
  } finally {
    await s.release();
  }
}

test("an apply killed midway is undone after a restart, every file and git's index as they were", async () => {
  const { root, before, index } = manyOperations("killed");
  const s = await freshWindow();
  let ops;
  try {
    const scan = await s.invoke("organizer_scan", { root });
    assert.equal(scan.ok, true, scan.error);
    ops = scan.value.ops;
    assert.ok(ops.filter((op) => op.type === "bin").length >= 2000);
    const pid = appProcess();
    const pending = s.invoke("organizer_apply", { root, ops }).catch(() => null);
    // Killed a moment after the first file went to the bin.
    const first = path.join(root, "trace-0000.log");
    const until = Date.now() + 20000;
    while (fs.existsSync(first) && Date.now() < until) await sleep(1);
    await sleep(Math.floor(Math.random() * 40));
    process.kill(pid, "SIGKILL");
    await pending;
  } finally {
    await s.close();
  }
  const moved = tree(root);
  assert.notDeepEqual(moved, before, "the kill came after some operations ran");

  await undoneAfterRestart(root, before, index);
});

test("an undo killed midway is finished after a restart, every file and git's index as they were", async () => {
  const { root, before, index } = manyOperations("killed-undo");
  // An undo that ended before the kill landed leaves the project as it was:
  // it is applied and undone again, in a new window, until a kill cuts one off.
  let s = await freshWindow();
  for (let attempt = 0; ; attempt++) {
    try {
      const scan = await s.invoke("organizer_scan", { root });
      assert.equal(scan.ok, true, scan.error);
      const applied = await s.invoke("organizer_apply", { root, ops: scan.value.ops });
      assert.deepEqual(applied.value.failed, []);
      const pid = appProcess();
      const pending = s.invoke("organizer_undo", { root }).catch(() => null);
      // Killed as soon as the first file came back from the bin (the last binned comes first).
      const first = path.join(root, "trace-1999.log");
      const until = Date.now() + 20000;
      while (!fs.existsSync(first) && Date.now() < until) await sleep(1);
      process.kill(pid, "SIGKILL");
      await pending;
    } finally {
      await s.close();
    }
    if (attempt === 4) assert.notDeepEqual(tree(root), before, "a kill came before the undo ended");
    if (JSON.stringify(tree(root)) !== JSON.stringify(before)) break;
    s = await restartWindow();
    // Cut off after its last file but before its run folder went: taken back with nothing left to do.
    if ((await s.invoke("organizer_scan", { root })).value.canUndo) {
      assert.deepEqual((await s.invoke("organizer_undo", { root })).value.failed, []);
      assert.deepEqual(tree(root), before);
    }
  }

  await undoneAfterRestart(root, before, index);
});
