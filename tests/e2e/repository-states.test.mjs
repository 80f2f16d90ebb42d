// The Changes view on repositories in the states a user's repository is often
// left in by git on the command line or by another git at work: a merge
// stopped at a conflict, untracked links, an index another git holds while
// an agent's work is merged, and a file name that is not UTF-8.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { newRepository, openProject } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;
const here = path.dirname(fileURLToPath(import.meta.url));
const sideText = (text) =>
  `return (document.querySelector('.changes-side')?.textContent ?? '').includes(${JSON.stringify(text)})`;

test("a merge stopped at a conflict on the command line is neither committed nor resolved by a commit of everything", async () => {
  const project = path.join(work, "project-merge-conflict");
  const git = newRepository(project);
  // Real code, changed on one line in both branches.
  const source = fs.readFileSync(path.join(here, "..", "..", "src", "git", "runner.cc"), "utf8");
  const lines = source.split("\n");
  const edited = (text) => lines.map((l, i) => (i === 20 ? text : l)).join("\n");
  fs.writeFileSync(path.join(project, "runner.cc"), source);
  git("add", "-A");
  git("commit", "-q", "-m", "runner");
  git("checkout", "-q", "-b", "theirs");
  fs.writeFileSync(path.join(project, "runner.cc"), edited("// theirs"));
  git("commit", "-q", "-am", "theirs");
  git("checkout", "-q", "main");
  fs.writeFileSync(path.join(project, "runner.cc"), edited("// ours"));
  git("commit", "-q", "-am", "ours");
  assert.throws(() => git("merge", "theirs"));
  const head = git("rev-parse", "HEAD");

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.waitFor(sideText("CONFLICTS · 1"));
    await s.waitFor("return document.body.textContent.includes('A merge is in progress.')");
    // A commit of everything, as a view that has not seen the merge yet sends it.
    const answer = await s.invoke("git_commit", { root: project, message: "everything", all: true });
    assert.deepEqual(answer, { ok: false, error: "Resolve the conflicts in runner.cc first" });
    assert.equal(git("rev-parse", "HEAD"), head);
    assert.equal(git("status", "--porcelain"), "UU runner.cc\n");
    await s.execute("document.querySelector('[data-testid=tab-source]').click()");
    await s.waitFor(sideText("CONFLICTS · 1"));
  } finally {
    await s.release();
  }
});

test("an untracked link is shown as git will store it: the name it points to, one line", async () => {
  const project = path.join(work, "project-links");
  newRepository(project);
  // A real file outside the project, and one inside.
  const outside = path.join(work, "outside-links", "README.md");
  fs.mkdirSync(path.dirname(outside), { recursive: true });
  fs.copyFileSync(path.join(here, "..", "..", "ui", "node_modules", "react", "README.md"), outside);
  fs.symlinkSync(outside, path.join(project, "guide.md"));
  fs.symlinkSync("README.md", path.join(project, "alias.md"));
  const row = (name) => `[role=option][title='${name}']`;

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.waitFor(sideText("CHANGES · 2"));
    for (const [name, target] of [["guide.md", outside], ["alias.md", "README.md"]]) {
      assert.equal(await s.execute(`return document.querySelector("${row(name)} .changes-badge")?.textContent`), "+1");
      await s.clickWhenReady(row(name));
      await s.waitFor(`return document.querySelector('.changes-diff')?.getAttribute('aria-label') === 'Diff of ${name}'`);
      const shown = await s.execute("return document.querySelector('.changes-main').textContent");
      assert.ok(shown.includes(target), shown);
      assert.ok(!shown.includes("outside the project"), shown);
      assert.ok(!shown.includes("react"), shown);
      assert.ok(!shown.includes("hello"), shown);
    }
  } finally {
    await s.release();
  }
});

test("an agent's work is not merged while another git holds the index, and no merge is left behind", async () => {
  const project = path.join(work, "project-locked-merge");
  const git = newRepository(project);
  const s = await openProject(project);
  try {
    const made = await s.invoke("git_worktree_create", { root: project, agent: "Aider" });
    assert.equal(made.ok, true, JSON.stringify(made));
    fs.copyFileSync(path.join(here, "..", "..", "src", "git", "worktree.cc"), path.join(made.value.path, "worktree.cc"));
    const lock = path.join(project, ".git", "index.lock");
    fs.writeFileSync(lock, "");
    const head = git("rev-parse", "HEAD");
    const answer = await s.invoke("git_worktree_merge", { root: project, name: made.value.name, message: "" });
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.match(answer.error, /index\.lock exists\), so nothing was merged/);
    assert.ok(fs.existsSync(lock));
    assert.equal(git("rev-parse", "HEAD"), head);
    assert.ok(!fs.existsSync(path.join(project, ".git", "MERGE_HEAD")));
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.waitFor(sideText("AGENT WORKTREES"));
    assert.ok(!(await s.execute("return document.body.textContent.includes('A merge is in progress.')")));

    // Once the other git is done the work merges whole.
    fs.rmSync(lock);
    const merged = await s.invoke("git_worktree_merge", { root: project, name: made.value.name, message: "" });
    assert.deepEqual(merged, { ok: true, value: { merged: true, conflicts: [], message: "Merged" } });
    assert.equal(fs.readFileSync(path.join(project, "worktree.cc"), "utf8"), fs.readFileSync(path.join(made.value.path, "worktree.cc"), "utf8"));
  } finally {
    await s.release();
  }
});

test("a file whose name is not UTF-8 shows its diff and stages from the view", async () => {
  const project = path.join(work, "project-latin1");
  const git = newRepository(project);
  // "café.js" as an old Latin-1 archive names it, holding real code.
  const name = Buffer.concat([Buffer.from("caf"), Buffer.from([0xe9]), Buffer.from(".js")]);
  const file = Buffer.concat([Buffer.from(project + path.sep), name]);
  const code = fs.readFileSync(path.join(here, "..", "..", "ui", "node_modules", "react", "index.js"), "utf8");
  fs.writeFileSync(file, code);
  git("add", "-A");
  git("commit", "-q", "-m", "latin-1 name");
  fs.writeFileSync(file, `${code}// edited\n`);
  const shown = "caf\uFFFD.js";

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.clickWhenReady(`[role=option][title='${shown}']`);
    await s.waitFor("return document.querySelector('.changes-diff')?.textContent.includes('// edited')");
    await s.clickWhenReady(`button[aria-label='Stage ${shown}']`);
    await s.waitFor(sideText("STAGED · 1"));
    assert.equal(execFileSync("git", ["-C", project, "diff", "--cached", "--name-only", "-z"]).toString("latin1"), "caf\u00e9.js\0");
  } finally {
    await s.release();
  }
});

const notRoot = process.getuid() !== 0 && "only a superuser can give the repository to another user";

test("a repository another user owns says why git refuses it and what to do, and shows no file list", { skip: notRoot }, async () => {
  const mine = path.join(work, "project-owned-source");
  newRepository(mine);
  fs.cpSync(path.join(here, "..", "..", "ui", "node_modules", "scheduler"), path.join(mine, "scheduler"), { recursive: true });
  const project = path.join(work, "project-owned");
  execFileSync("cp", ["-a", mine, project]);
  execFileSync("chown", ["-R", "1000:1000", project]);

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.waitFor("return document.querySelector('[data-testid=view-source] [role=alert]') !== null");
    const shown = await s.execute("return document.querySelector('[data-testid=view-source]').textContent");
    assert.match(shown, /dubious ownership/);
    assert.ok(shown.includes(`git config --global --add safe.directory ${project}`), shown);
    for (const claim of ["No changes", "Nothing to commit", "Save now", "Not a git"]) assert.ok(!shown.includes(claim), shown);
  } finally {
    await s.release();
  }
});

test("a worktree whose main repository has moved says so, and offers no new repository", async () => {
  const main = path.join(work, "project-moved-main");
  const git = newRepository(main);
  const project = path.join(work, "project-moved-linked");
  git("worktree", "add", "-q", project);
  fs.renameSync(main, `${main}-elsewhere`);

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.waitFor("return document.querySelector('[data-testid=view-source] [role=alert]') !== null");
    const shown = await s.execute("return document.querySelector('[data-testid=view-source]').textContent");
    assert.ok(shown.includes(`not a git repository: ${main}/.git/worktrees/project-moved-linked`), shown);
    for (const claim of ["Not a git", "Initialize repository"]) assert.ok(!shown.includes(claim), shown);
  } finally {
    await s.release();
  }
});
