// The organizer through the real window: a scan of this project's own
// repository, then a scanned batch applied to a small repository of real
// files and undone, leaving every byte and git's index as they were.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { snapshot } from "./panes.mjs";
import { Session } from "./webdriver.mjs";

const exe = process.env.QV_EXE;
const driver = process.env.QV_DRIVER;
const work = process.env.QV_E2E_WORK;

const who = {
  ...process.env,
  GIT_AUTHOR_NAME: "E",
  GIT_AUTHOR_EMAIL: "e@example.com",
  GIT_COMMITTER_NAME: "E",
  GIT_COMMITTER_EMAIL: "e@example.com",
};
const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { env: who, encoding: "utf8" });

test("organizer scan, apply and undo through the window", async () => {
  const s = await Session.start(driver, exe);
  try {
    await s.waitFor("return document.readyState === 'complete'");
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
    assert.deepEqual(undone, { ok: true, value: scan.value.ops.length });
    assert.deepEqual(snapshot(root), before);
    assert.equal(git(root, "ls-files", "-s"), index);
    assert.deepEqual(await s.invoke("organizer_undo", { root }), { ok: false, error: "Nothing to undo" });
  } finally {
    await s.close();
  }
});
