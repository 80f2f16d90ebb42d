// The Changes view in the real window on a temporary repository: a long diff
// opens without blocking the page, files are staged and committed, a discard
// is saved in a checkpoint first and restored from it (byte for byte, also
// where git would change line endings), a move stages and unstages whole,
// the keyboard stays in the file list, and a fake agent's work on its own
// branch is reviewed and merged into the checked-out branch.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { CONTRAST, fakeAgent, newRepository, openProject, pressTab, RING_CUT } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;
const sideText = (text) =>
  `return (document.querySelector('.changes-side')?.textContent ?? '').includes(${JSON.stringify(text)})`;
const mainText = (text) =>
  `return (document.querySelector('.changes-main')?.textContent ?? '').includes(${JSON.stringify(text)})`;
const toastSays = (text) => `return document.body.textContent.includes(${JSON.stringify(text)})`;

// Discards a file from its row (two clicks), waits for `discarded` on disk
// and the safety checkpoint, then restores that checkpoint from its card.
async function discardThenRestore(s, file, discarded) {
  await s.clickWhenReady(`[role=option][title='${path.basename(file)}']`);
  await s.clickWhenReady(`button[aria-label='Discard ${path.basename(file)}']`);
  await s.clickWhenReady("button[aria-label='Discard?']");
  await waitForFile(file, discarded);
  await s.waitFor(sideText(`Before discarding ${path.basename(file)}`));
  await s.clickWhenReady(".changes-checkpoint");
  await s.waitFor(mainText("Since then 1 file has changed"));
  await s.clickWhenReady(".changes-card button.button");
  await s.clickWhenReady(".changes-card button.changes-armed");
}

async function waitForFile(file, content) {
  for (let i = 0; i < 150; i++) {
    if (fs.existsSync(file) && fs.readFileSync(file, "utf8") === content) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(fs.existsSync(file) ? fs.readFileSync(file, "utf8") : null, content);
}

test("a long diff, stage, commit, and a discard restored from its checkpoint", async () => {
  const project = path.join(work, "project-changes");
  const git = newRepository(project);
  const long = Array.from({ length: 7000 }, (_, i) => `line ${i + 1} of a long file`).join("\n");
  fs.writeFileSync(path.join(project, "README.md"), `${long}\n`);
  fs.writeFileSync(path.join(project, "new.txt"), "new\n");

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    // The first file's 6,000-line diff is drawn as far as it shows, and the page answers.
    await s.waitFor("return document.querySelectorAll('.changes-diff tr').length > 10", { timeout: 30000 });
    const drawn = await s.execute("return document.querySelectorAll('.changes-diff tr').length");
    assert.ok(drawn < 200, `${drawn} rows in the document`);
    await s.execute("const d = document.querySelector('.changes-diff'); d.scrollTop = d.scrollHeight");
    await s.waitFor(mainText("Diff cut at 6,000 lines."));

    // Stage the new file and commit it alone.
    await s.clickWhenReady("[role=option][title='new.txt']");
    await s.clickWhenReady("button[aria-label='Stage new.txt']");
    await s.waitFor(sideText("STAGED · 1"));
    assert.equal(git("diff", "--cached", "--name-only").trim(), "new.txt");
    await s.sendKeys(await s.find("textarea[aria-label='Commit message']"), "Add the new file");
    await s.waitFor(sideText("Commit 1 staged"));
    await s.clickWhenReady(".changes-commit-button");
    await s.waitFor(toastSays("Committed 1 file as "));
    assert.equal(git("log", "-1", "--format=%s").trim(), "Add the new file");
    assert.equal(git("status", "--porcelain").trim(), "M README.md");

    // Discard the long edit: two clicks, a checkpoint first, then the file
    // is back; then restore it from that checkpoint's card.
    await discardThenRestore(s, path.join(project, "README.md"), "hello\n");
    await waitForFile(path.join(project, "README.md"), `${long}\n`);
    await s.waitFor(toastSays("Restored 1 file. Your previous state is saved as a checkpoint."));
  } finally {
    await s.release();
  }
});

test("a CRLF file comes back byte for byte, a move stages and unstages whole, the keys stay in the list", async () => {
  const project = path.join(work, "project-bytes");
  const git = newRepository(project);
  fs.writeFileSync(path.join(project, ".gitattributes"), "* text=auto eol=lf\n");
  fs.writeFileSync(path.join(project, "notes.md"), "one\ntwo\n");
  fs.writeFileSync(path.join(project, "old.md"), Array.from({ length: 200 }, (_, i) => `line ${i}\n`).join(""));
  git("add", "-A");
  git("commit", "-q", "-m", "second");
  // Written by an editor that keeps CRLF; git's own form stays LF.
  const crlf = "one\r\ntwo\r\nthree\r\n";
  fs.writeFileSync(path.join(project, "notes.md"), crlf);
  git("mv", "old.md", "new.md");
  const staged = () => git("diff", "--cached", "--name-status").trim();
  const listHasFocus = "return document.activeElement?.getAttribute('aria-label') === 'Changed files'";

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    // A pure move has no content change to show.
    await s.clickWhenReady("[role=option][title='old.md → new.md']");
    await s.waitFor(mainText("No content changes (mode or rename only)."));
    // Its "Staged · Renamed" tag, and all other text of the view, reads at 4.5:1.
    assert.deepEqual(await s.execute(CONTRAST), []);

    // Unstaging the move unstages both of its names; staging everything and
    // unstaging everything leaves nothing staged.
    await s.clickWhenReady("button[aria-label='Unstage new.md']");
    await s.waitFor(sideText("CHANGES · 3"));
    assert.equal(staged(), "");
    await s.waitFor(listHasFocus);
    for (const [link, want] of [["Stage all", "STAGED · 2"], ["Unstage all", "CHANGES · 3"]]) {
      await s.execute(`[...document.querySelectorAll('.changes-link')].find((b) => b.textContent === ${JSON.stringify(link)}).click()`);
      await s.waitFor(sideText(want));
    }
    assert.equal(staged(), "");

    // The keys move through the list and Space stages; the keyboard stays there.
    await s.execute("document.querySelector('[aria-label=\"Changed files\"]').focus()");
    const box = await s.find("[aria-label='Changed files']");
    await s.sendKeys(box, "\uE011");
    await s.waitFor("return document.querySelector('[role=option][aria-selected=true]')?.getAttribute('title') === 'notes.md'");
    // The focus ring clears the group heads' first letters, which sit at the list's edge.
    const clearance = await s.execute(
      `const list = document.querySelector('[aria-label="Changed files"]');
       const st = getComputedStyle(list);
       const ringInner = list.getBoundingClientRect().left - parseFloat(st.outlineOffset);
       const range = document.createRange();
       range.selectNodeContents(list.querySelector('.changes-group-head span'));
       return { outline: st.outlineStyle, gap: range.getBoundingClientRect().left - ringInner };`,
    );
    assert.equal(clearance.outline, "solid");
    assert.ok(clearance.gap >= 1, `the ring ends ${-clearance.gap} px inside the heads' text`);
    // The next stop is the head's link at the list's top right corner: its ring shows whole.
    await pressTab(s);
    assert.equal(await s.execute("return document.activeElement.textContent"), "Stage all");
    assert.equal(await s.execute(RING_CUT), null);
    await s.sendKeys(box, " ");
    await s.waitFor(sideText("STAGED · 1"));
    assert.equal(staged(), "M\tnotes.md");
    await s.waitFor(listHasFocus);
    await s.sendKeys(box, " ");
    await s.waitFor(sideText("CHANGES · 3"));
    assert.equal(staged(), "");

    // Left for another view, the list keeps its rows but takes neither the
    // keyboard nor a click meant for the view in front.
    await s.clickWhenReady("[data-testid=tab-terminals]");
    await s.waitFor("return document.querySelector('[data-view=source]').hidden");
    const reach = await s.execute(
      `const view = document.querySelector('[data-view=source]');
       const r = view.querySelector('[role=option]').getBoundingClientRect();
       return { rows: view.querySelectorAll('[role=option]').length, focused: view.contains(document.activeElement),
         hit: view.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)) };`,
    );
    assert.deepEqual(reach, { rows: 3, focused: false, hit: false });
    await s.clickWhenReady("[data-testid=tab-source]");

    // Discarded, then restored from the checkpoint saved first: the CRLF bytes come back.
    await discardThenRestore(s, path.join(project, "notes.md"), "one\ntwo\n");
    await s.waitFor(toastSays("Restored 1 file."));
    assert.equal(fs.readFileSync(path.join(project, "notes.md"), "latin1"), crlf);
  } finally {
    await s.release();
  }
});

test("an agent's own branch is reviewed and merged into the checked-out branch", async () => {
  const project = path.join(work, "project-review");
  const git = newRepository(project);
  // A stand-in for the Aider CLI: it writes two files in its folder and
  // waits. The second line of one is wider than the review's diff at 1024
  // pixels; the other's name is wider than the review's file list.
  const agentText = `made by the agent\n${"wide ".repeat(60).trimEnd()}\n`;
  const longName = "a11y/keyboard-shortcut-editor-dialog-with-preview.tsx";
  fakeAgent(
    "aider",
    `#!/bin/bash\necho "fake aider ready"\nmkdir -p a11y && echo 'export {};' > ${longName}\nprintf '%s' '${agentText}' > agent.txt\nexec sleep 600\n`,
  );

  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.waitFor(sideText("AGENT WORKTREES"));
    // Start it on its own branch from the palette, once the agent and git are known.
    const input = await (async () => {
      for (let i = 0; ; i++) {
        await s.sendKeys(await s.find("body"), "\uE009k\uE000");
        await s.waitFor("return document.querySelector('[data-testid=palette-input]') !== null");
        const field = await s.find("[data-testid=palette-input]");
        await s.sendKeys(field, "Start Aider on its own branch");
        const found = await s.execute(
          "return [...document.querySelectorAll('[role=option]')].some((o) => o.textContent.includes('Start Aider on its own branch'))",
        );
        if (found) return field;
        await s.sendKeys(field, "\uE00C");
        if (i > 40) throw new Error("the palette never offered Aider on its own branch");
        await new Promise((r) => setTimeout(r, 500));
      }
    })();
    await s.sendKeys(input, "\uE007");
    await s.waitFor(toastSays("Aider is on its own branch. Review and merge it in Source control."), { timeout: 20000 });

    const folders = () =>
      [...git("worktree", "list", "--porcelain").matchAll(/^worktree (.+)$/gm)].map((m) => m[1]).filter((w) => w !== project);
    for (let i = 0; i < 100 && !(folders().length === 1 && fs.existsSync(path.join(folders()[0], "agent.txt"))); i++)
      await new Promise((r) => setTimeout(r, 100));
    assert.equal(fs.readFileSync(path.join(folders()[0], "agent.txt"), "utf8"), agentText);

    // The user has moved to another branch meanwhile: the merge goes there, and says so.
    git("checkout", "-q", "-b", "feature");
    await s.clickWhenReady("[data-testid=tab-source]");
    await s.waitFor(sideText("feature"));
    await s.clickWhenReady(".changes-worktree");
    await s.waitFor(mainText("Made from main, but feature is checked out now."), { timeout: 20000 });
    await s.clickWhenReady("[aria-label='Files changed by the agent'] [title='agent.txt']");
    await s.waitFor("return document.querySelector('table[aria-label=\"Changes in agent.txt\"]') !== null");
    // At 1024x640 the wide line scrolls inside the diff; the view itself stays the window's width.
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return innerWidth === 1024");
    const widths = await s.execute(
      `const view = document.querySelector('[data-view=source]');
       const diff = document.querySelector('.changes-review .changes-diff');
       return { view: view.scrollWidth - view.clientWidth, diffScrolls: diff.scrollWidth > diff.clientWidth };`,
    );
    assert.deepEqual(widths, { view: 0, diffScrolls: true });
    // The long name stays on its row's one line, cut with an ellipsis, and
    // leaves room for the end of its folder.
    const rows = await s.execute(
      `return Object.fromEntries([...document.querySelectorAll('[aria-label="Files changed by the agent"] [role=option]')].map((r) => {
         const name = r.querySelector('.changes-name');
         return [r.title, { height: name.getBoundingClientRect().height, cut: name.scrollWidth > name.clientWidth,
           folder: r.querySelector('.changes-folder').getBoundingClientRect().width > 20 }];
       }))`,
    );
    assert.deepEqual(rows[longName], { height: rows["agent.txt"].height, cut: true, folder: true });
    // The review's file list takes the keyboard.
    const files = await s.find("[aria-label='Files changed by the agent']");
    await s.execute("document.querySelector('[aria-label=\"Files changed by the agent\"]').focus()");
    assert.equal(await s.execute("return document.activeElement?.getAttribute('aria-label')"), "Files changed by the agent");
    await s.sendKeys(files, "\uE011");
    await s.waitFor(`return document.querySelector('[aria-label="Files changed by the agent"] [aria-selected=true]')?.getAttribute('title') === '${longName}'`);
    await s.sendKeys(files, "\uE010");
    await s.waitFor("return document.querySelector('[aria-label=\"Files changed by the agent\"] [aria-selected=true]')?.getAttribute('title') === 'agent.txt'");
    await s.clickWhenReady(".changes-review-head button.primary");
    await s.waitFor(toastSays("Merged Aider's work into feature"), { timeout: 30000 });
    assert.equal(fs.readFileSync(path.join(project, "agent.txt"), "utf8"), agentText);
    assert.equal(git("rev-parse", "--abbrev-ref", "HEAD").trim(), "feature");
    assert.match(git("log", "-1", "--format=%s", "feature"), /^Merge Aider/);
    assert.equal(git("log", "-1", "--format=%s", "main").trim(), "first");
    await s.waitFor("return document.querySelector('.changes-review-head button.primary')?.textContent === 'Merged'");
  } finally {
    await s.release();
  }
});
