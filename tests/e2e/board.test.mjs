// The Board in the real window: a task written on the board runs as a fake
// agent in a worktree of its own, moves to Review when the agent has
// finished its turn, merges into the project's branch, and the board is
// still there after a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { CONTRAST, fakeAgent, freshWindow, newRepository, openProject, pressTab, restartWindow, RING_CUT, tabTo } from "./panes.mjs";
import { alive, appProcess } from "./processes.mjs";

const work = process.env.QV_E2E_WORK;

// A script that is true once the column shows the text.
const inColumn = (id, text) =>
  `return (document.querySelector('[data-column=${id}]')?.textContent ?? '').includes(${JSON.stringify(text)})`;

test("a board task runs in its own worktree, reaches review, merges, and survives a restart", async () => {
  const project = path.join(work, "project-board");
  const git = newRepository(project);

  // A stand-in for the Aider CLI: it shows a prompt, reads the brief typed in
  // for it, writes a file in its folder and waits at its prompt again.
  const briefFile = path.join(work, "board-brief.txt");
  fakeAgent(
    "aider",
    `#!/bin/bash\necho "fake aider ready"\nread -r line\nprintf '%s' "$line" > ${briefFile}\n` +
      `echo "working on it"\necho "made by the agent" > done.txt\necho "finished"\nexec sleep 600\n`,
  );

  // Other test files of this run may have left agents of their own on the
  // PATH: the board remembers Aider, as after a task run with it.
  let s = await openProject(project, "low", "localStorage.setItem('quorvallen.board.agent', 'aider')");
  try {
    await s.clickWhenReady("[data-testid=tab-board]");
    await s.clickWhenReady("input[aria-label='What should an agent do?']");
    await s.waitFor("return document.querySelector('[role=radio][aria-checked=true]')?.textContent.includes('Aider')", {
      timeout: 20000,
    });
    await s.sendKeys(await s.find("input[aria-label='What should an agent do?']"), "Write the done file");
    await s.clickWhenReady("button[title^='Ctrl+Enter']");

    // It runs on a branch of its own, with its brief typed in once the agent is ready.
    await s.waitFor(inColumn("running", "Write the done file"), { timeout: 20000 });
    for (let i = 0; i < 200 && !fs.existsSync(briefFile); i++) await new Promise((r) => setTimeout(r, 100));
    const brief = fs.readFileSync(briefFile, "utf8");
    assert.match(brief, /^Write the done file\. You're on branch quorv\/\S+ in your own git worktree/);
    const worktrees = git("worktree", "list", "--porcelain");
    const folders = [...worktrees.matchAll(/^worktree (.+)$/gm)].map((m) => m[1]).filter((w) => w !== project);
    assert.equal(folders.length, 1, worktrees);
    assert.equal(fs.readFileSync(path.join(folders[0], "done.txt"), "utf8"), "made by the agent\n");

    // Once the agent has worked and then idled, the task waits in Review.
    await s.waitFor(inColumn("review", "Write the done file"), { timeout: 45000 });
    await s.waitFor(inColumn("review", "1 file"), { timeout: 20000 });
    // Reached by Tab, the card at the top of its scrolling column shows its whole focus ring.
    await tabTo(s, "[data-column=review] .board-card");
    assert.ok(await s.execute("return document.activeElement.matches('[data-column=review] .board-card')"));
    assert.equal(await s.execute(RING_CUT), null);
    // The header's key hint on the green "New task" button, and all other text, reads at 4.5:1.
    assert.deepEqual(await s.execute(CONTRAST), []);
    await s.clickWhenReady("[data-column=review] button.primary");
    await s.waitFor(inColumn("done", "Merged just now"), { timeout: 30000 });
    assert.equal(fs.readFileSync(path.join(project, "done.txt"), "utf8"), "made by the agent\n");
    assert.equal(git("worktree", "list", "--porcelain").match(/^worktree /gm).length, 1);
    // The board's save goes out 300 ms after the last change.
    await new Promise((r) => setTimeout(r, 800));
  } finally {
    await s.release();
  }

  s = await restartWindow();
  try {
    await s.clickWhenReady("[data-testid=tab-board]");
    await s.waitFor(inColumn("done", "Write the done file"));
  } finally {
    await s.release();
  }
});

test("a task added just before the window closes, or the process is ended, is on the board at the next start", async () => {
  const project = path.join(work, "project-board-close");
  newRepository(project);
  fakeAgent("aider", "#!/bin/bash\nexec sleep 600\n");
  for (const [how, close] of [
    ["closed", (s) => s.invoke("plugin:window|close").catch(() => {})],
    ["SIGTERM", () => process.kill(appProcess(), "SIGTERM")],
  ]) {
    const title = `Added, then ${how}`;
    let s = await openProject(project);
    const pid = appProcess();
    try {
      await s.clickWhenReady("[data-testid=tab-board]");
      await s.clickWhenReady("[data-column=todo] .board-new, input[aria-label='What should an agent do?']");
      await s.waitFor("return document.querySelector('[role=radio][aria-checked=true]') !== null", { timeout: 20000 });
      // Typed and added with Enter, and the window ends well within the save's delay.
      await s.sendKeys(await s.find("input[aria-label='What should an agent do?']"), `${title}\uE007`);
      await s.waitFor(inColumn("todo", title));
      await close(s);
      for (let i = 0; i < 100 && alive(pid); i++) await new Promise((r) => setTimeout(r, 100));
      assert.equal(alive(pid), false, `${how}: the application ended`);
    } finally {
      await s.close();
    }
    s = await restartWindow();
    try {
      await s.clickWhenReady("[data-testid=tab-board]");
      await s.waitFor(inColumn("todo", title));
    } finally {
      await s.release();
    }
  }
});

test("closing the composer with Esc, or a card's edit with Enter or Esc, leaves the focus on the board", async () => {
  const project = path.join(work, "project-board-focus");
  newRepository(project);
  fakeAgent("aider", "#!/bin/bash\nexec sleep 600\n");
  const s = await openProject(project, "low", "localStorage.setItem('quorvallen.board.agent', 'aider')");
  const focused = () => s.execute("const e = document.activeElement; return e === document.body ? 'body' : e.className.split(' ')[0] + ' ' + (e.getAttribute('aria-label') ?? e.textContent.trim())");
  const key = (value) => s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] });
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    await s.clickWhenReady("[data-testid=tab-board]");
    await s.clickWhenReady("input[aria-label='What should an agent do?']");
    await s.waitFor("return document.querySelector('[role=radio][aria-checked=true]') !== null", { timeout: 20000 });
    // The first task turns the board into columns, the column's composer focused.
    await s.sendKeys(await s.find("input[aria-label='What should an agent do?']"), "Tidy the readme\uE007");
    await s.waitFor(inColumn("todo", "Tidy the readme"));
    await s.waitFor("return document.activeElement.matches('[data-column=todo] .board-composer input')");
    await key("\uE00C");
    await s.waitFor("return !document.querySelector('.board-composer')");
    assert.equal(await focused(), "board-new + New task");
    assert.equal(await s.execute(RING_CUT), null);

    for (const [how, keys] of [["Enter", " again\uE007"], ["Esc", " not kept\uE00C"]]) {
      await tabTo(s, "[data-column=todo] .board-card-actions > :nth-child(2)");
      assert.equal(await s.execute("return document.activeElement.textContent"), "Edit");
      await key("\uE007");
      await s.waitFor("return document.activeElement.matches('.board-card.editing input')");
      await s.sendKeys(await s.find(".board-card.editing input"), keys);
      await s.waitFor("return !document.querySelector('.board-card.editing')");
      assert.equal(await focused(), "board-card Tidy the readme again", how);
    }

    // Run, Stop and Discard each send the card to another column: the
    // focus goes with it, and the next action is a Tab away.
    const card = "board-card Tidy the readme again";
    await tabTo(s, "[data-column=todo] .board-card-actions > :nth-child(3)");
    assert.equal(await s.execute("return document.activeElement.textContent"), "Run");
    await key("\uE007");
    await s.waitFor(inColumn("running", "Tidy the readme again"), { timeout: 20000 });
    assert.equal(await focused(), card, "after Run");
    await tabTo(s, "[data-column=running] .board-card-actions > :nth-child(1)");
    await key("\uE007");
    await key("\uE007");
    await s.waitFor(inColumn("review", "Tidy the readme again"), { timeout: 20000 });
    assert.equal(await focused(), card, "after Stop");
    await tabTo(s, "[data-column=review] .board-card-actions > :nth-child(1)");
    await key("\uE007");
    await key("\uE007");
    await s.waitFor(inColumn("todo", "Tidy the readme again"), { timeout: 20000 });
    assert.equal(await focused(), card, "after Discard");

    // A To do column longer than the window scrolls: each card reached by
    // Tab, the lower ones too, shows its whole focus ring.
    await s.clickWhenReady(".board-new");
    const title = await s.find("[data-column=todo] .board-composer input");
    for (let i = 1; i <= 7; i++) await s.sendKeys(title, `Task number ${i}\uE007`);
    await key("\uE00C");
    await s.waitFor("return document.querySelectorAll('[data-column=todo] article[data-task]').length === 8");
    const cut = [];
    for (let i = 0; i < 8 * 4; i++) {
      await pressTab(s);
      if (await s.execute("return document.activeElement.matches('article[data-task]')")) cut.push(await s.execute(RING_CUT));
    }
    assert.equal(cut.length, 8);
    assert.deepEqual(cut.filter(Boolean), []);
  } finally {
    await s.release();
  }
});

test("the board and the agents' worktrees are the same whichever path opens the project", async () => {
  // A link to the project, as a recent-projects entry or the folder chooser may give.
  const project = path.join(work, "project-by-link");
  newRepository(project);
  const link = path.join(work, "link-to-project");
  fs.symlinkSync(project, link);
  const task = (title) => ({
    id: title, title, notes: "", agent: "aider", status: "todo", worktree: null, created: 1, updated: 1,
  });
  const others = [`${project}/`, link, `${link}/`, `${project}/../project-by-link`];
  let s = await freshWindow();
  try {
    const created = await s.invoke("git_worktree_create", { root: project, agent: "aider", label: "by-link" });
    assert.equal(created.ok, true, JSON.stringify(created));
    const names = async (root) => (await s.invoke("git_worktrees", { root })).value.map((w) => w.name);
    for (const other of others) assert.deepEqual(await names(other), await names(project), other);
    // Saved by one path, the board is read by every other, both ways round.
    for (const other of others) {
      for (const [by, readBy] of [[project, other], [other, project]]) {
        const board = { tasks: [task(`saved by ${by}`)] };
        assert.deepEqual(await s.invoke("board_save", { root: by, board }), { ok: true, value: null });
        const read = await s.invoke("board_load", { root: readBy });
        assert.deepEqual(read, { ok: true, value: board }, `${by} then ${readBy}`);
      }
    }
    const board = { tasks: [task("Saved by the real path")] };
    assert.deepEqual(await s.invoke("board_save", { root: project, board }), { ok: true, value: null });
  } finally {
    await s.release();
  }
  // The window opened by the link shows it.
  s = await openProject(link);
  try {
    await s.clickWhenReady("[data-testid=tab-board]");
    await s.waitFor(inColumn("todo", "Saved by the real path"), { timeout: 20000 });
  } finally {
    await s.release();
  }
});
