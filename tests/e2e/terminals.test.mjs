// Terminal panes in the real window: a shell pane takes typing and shows its
// output, closing it ends its process, and what a shell left running in the
// background ends with the application, however the application ends. Idle
// agents stay Idle as the focus moves between their panes.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fakeAgent, newRepository, openProject, typeInto } from "./panes.mjs";
import { appProcess, endApplication, parentOf, running, writtenPids } from "./processes.mjs";

const work = process.env.QV_E2E_WORK;

const screenText = "return [...document.querySelectorAll('.xterm-rows')].map((r) => r.textContent).join('\\n')";

test("a shell pane runs what is typed, shows text past ASCII as printed, and closing it ends the process", async () => {
  const project = path.join(work, "project-shell");
  fs.mkdirSync(project, { recursive: true });
  const pidFile = path.join(work, "shell.pid");
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor("return document.querySelectorAll('.xterm-rows').length === 1");
    await s.waitFor(`${screenText}.includes('#') || ${screenText.slice(7)}.includes('$')`);
    // The printed bytes are UTF-8 for "café → 🚀", typed as octal escapes.
    await typeInto(
      s,
      `echo hi-from-$((40+2)); printf 'caf\\303\\251 \\342\\206\\222 \\360\\237\\232\\200 ok\\n'; echo $$ > ${pidFile}\uE007`,
    );
    try {
      await s.waitFor(`return (${screenText.slice(7)}).includes('hi-from-42')`);
      await s.waitFor(`const t = ${screenText.slice(7)}; return t.includes('café → ') && t.includes('\u{1F680}') && t.includes(' ok')`);
    } catch (e) {
      throw new Error(`${e.message}; the screen shows: ${await s.execute(screenText)}`);
    }
    const readPid = () => (fs.existsSync(pidFile) ? Number(fs.readFileSync(pidFile, "utf8").trim()) : 0);
    for (let i = 0; i < 50 && !readPid(); i++) await new Promise((r) => setTimeout(r, 100));
    const pid = readPid();
    assert.ok(running(pid), "the shell runs");
    // Its folder is the project.
    assert.equal(fs.readlinkSync(`/proc/${pid}/cwd`), project);

    await s.clickWhenReady("button[aria-label^='Close ']");
    await s.waitFor("return document.querySelectorAll('.xterm-rows').length === 0");
    for (let i = 0; i < 50 && running(pid); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(running(pid), false, "the shell's process ended with its pane");
  } finally {
    await s.release();
  }
});

test("an agent started on its own branch runs in a new worktree, and closing its pane ends it", async () => {
  const project = path.join(work, "project-agent");
  const git = newRepository(project);

  // A stand-in for the Codex CLI on the user's PATH.
  const pidFile = path.join(work, "agent.pid");
  fakeAgent("codex", `#!/bin/sh\necho $$ > ${pidFile}\necho "fake codex in $(pwd)"\nexec sleep 600\n`);

  const s = await openProject(project, "low", "localStorage.setItem('quorvallen.isolate', '1')");
  try {
    await s.clickWhenReady("[data-testid=agent-picker]");
    // The switch shows once git reports a repository with a commit.
    await s.waitFor("return document.querySelector('[role=menuitemcheckbox]')?.getAttribute('aria-checked') === 'true'");
    await s.clickWhenReady("[data-testid=pick-codex]");
    await s.waitFor(`return (${screenText.slice(7)}).includes('fake codex in ')`, { timeout: 20000 });

    const branches = git("branch", "--list", "quorv/*").trim();
    assert.match(branches, /quorv\//);
    const worktrees = git("worktree", "list", "--porcelain");
    const folders = [...worktrees.matchAll(/^worktree (.+)$/gm)].map((m) => m[1]).filter((w) => w !== project);
    assert.equal(folders.length, 1, worktrees);
    const screen = await s.execute(screenText);
    assert.ok(screen.includes(`fake codex in ${folders[0]}`), screen);

    const pid = Number(fs.readFileSync(pidFile, "utf8").trim());
    assert.ok(running(pid));
    await s.clickWhenReady("button[aria-label^='Close ']");
    for (let i = 0; i < 50 && running(pid); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(running(pid), false, "the agent's process ended with its pane");
  } finally {
    await s.release();
  }
});

for (const [end, name] of [["its Close button", "close"], ["SIGKILL", "kill"], ["SIGKILL of its guard", "guard"]]) {
  test(`what a shell left running in the background ends when the application ends by ${end}`, async () => {
    const project = path.join(work, `project-background-${name}`);
    fs.mkdirSync(project, { recursive: true });
    const pidsFile = path.join(project, "pids");
    const s = await openProject(project);
    let pids = [];
    try {
      await s.clickWhenReady("[data-testid=agent-picker]");
      await s.clickWhenReady("[data-testid=pick-shell]");
      await s.waitFor(`${screenText}.includes('#') || ${screenText.slice(7)}.includes('$')`);
      // A server in a session of its own, one kept from the hang-up, one that
      // ignores it and SIGTERM, all dropped from the shell's jobs, and a
      // daemon in a session of its own that cleared its environment (it
      // writes its own id: setsid forks when the job leads its group).
      await typeInto(
        s,
        `setsid sleep 777 & echo $! >> pids; nohup sleep 778 >/dev/null 2>&1 & echo $! >> pids; ` +
          `(trap '' HUP TERM; exec sleep 779) & echo $! >> pids; ` +
          `setsid env -i sh -c 'echo $$ >> pids; trap "" HUP TERM; exec sleep 780' & disown -a\uE007`,
      );
      pids = await writtenPids(pidsFile, 4, 10000);
      assert.equal(pids.length, 4, "the shell did not start them");
      await endApplication(s, appProcess(), end, pids);
    } finally {
      for (const pid of pids.filter(running)) process.kill(pid, "SIGKILL");
      await s.close();
    }
  });
}

test("idle agents that redraw when their pane gains or loses the focus stay Idle as the person clicks between them", async () => {
  const project = path.join(work, "project-focus");
  fs.mkdirSync(project, { recursive: true });
  // As Claude Code and Gemini CLI do: asks to be told of focus changes and
  // redraws its prompt on each.
  fakeAgent(
    "codex",
    `#!/usr/bin/env node
process.stdout.write("\\x1b[?1004hready\\r\\n> ");
process.stdin.setRawMode(true);
process.stdin.on("data", (d) => {
  if (/\\x1b\\[[IO]/.test(d.toString())) process.stdout.write("\\r\\x1b[K> ");
});
`,
  );
  const s = await openProject(project);
  try {
    for (let i = 1; i <= 2; i++) {
      await s.clickWhenReady("[data-testid=agent-picker]");
      await s.clickWhenReady("[data-testid=pick-codex]");
      await s.waitFor(`return document.querySelectorAll('.pane-pill').length === ${i}`);
    }
    await s.waitFor("return [...document.querySelectorAll('.pane-pill')].every((p) => p.textContent === 'Idle')", { timeout: 20000 });
    await s.execute(`window.__pills = [];
      new MutationObserver(() => window.__pills.push([...document.querySelectorAll('.pane-pill')].map((p) => p.textContent).join())).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const screens = await s.findAll(".xterm-screen");
    for (let k = 0; k < 4; k++) {
      await s.click(screens[k % 2]);
      await new Promise((r) => setTimeout(r, 400));
    }
    await new Promise((r) => setTimeout(r, 2500));
    const seen = await s.execute("return window.__pills");
    assert.deepEqual(seen.filter((p) => p !== "Idle,Idle"), [], "a pill left Idle");
  } finally {
    await s.release();
  }
});

test("when the page's process crashes the page comes back, and the lost page's shell ends", async () => {
  const project = path.join(work, "project-page-crash");
  fs.mkdirSync(project, { recursive: true });
  const pidFile = path.join(project, "shell.pid");
  const s = await openProject(project);
  const app = appProcess();
  let shell = 0;
  try {
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor(`${screenText}.includes('#') || ${screenText.slice(7)}.includes('$')`);
    await typeInto(s, `echo $$ > ${pidFile}\uE007`);
    [shell] = await writtenPids(pidFile, 1, 10000);
    assert.ok(running(shell), "the shell runs");
    const webProcesses = () =>
      fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d) && running(Number(d))).map(Number).filter((pid) => {
        try {
          return parentOf(pid) === app && fs.readFileSync(`/proc/${pid}/cmdline`, "latin1").includes("WebKitWebProcess");
        } catch {
          return false;
        }
      });
    const [lost] = webProcesses();
    assert.ok(lost, "the page's process");
    process.kill(lost, "SIGKILL");
    // The page is loaded again in a new process; the application goes on.
    let again = [];
    for (let i = 0; i < 100 && !again.length; i++) {
      await new Promise((r) => setTimeout(r, 100));
      again = webProcesses().filter((pid) => pid !== lost);
    }
    assert.equal(again.length, 1, "no new page process");
    assert.ok(running(app), "the application ended");
    // Nothing can show or answer the lost page's shell any more.
    for (let i = 0; i < 50 && running(shell); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(running(shell), false, "the lost page's shell still runs");
  } finally {
    if (shell && running(shell)) process.kill(shell, "SIGKILL");
    // The driver's session ended with the page it drove, so the application
    // it started is ended here: the next tests must not find it.
    await s.close().catch(() => {});
    if (running(app)) process.kill(app, "SIGTERM");
    for (let i = 0; i < 100 && running(app); i++) await new Promise((r) => setTimeout(r, 100));
  }
});
