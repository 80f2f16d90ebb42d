// Terminal panes in the real window: a shell pane takes typing and shows its
// output, and closing it ends its process.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Session } from "./webdriver.mjs";

const work = process.env.QV_E2E_WORK;

async function openProject(project) {
  const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  // The low tier draws terminals with the DOM renderer, whose rows can be read.
  await s.reloadAfter(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.tierOverride', 'low');
     localStorage.setItem('quorvallen.project', arguments[0]);`,
    [project],
  );
  return s;
}

const screenText = "return [...document.querySelectorAll('.xterm-rows')].map((r) => r.textContent).join('\\n')";

async function typeInto(s, text) {
  const areas = await s.findAll(".xterm-helper-textarea");
  await s.sendKeys(areas[areas.length - 1], text);
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

test("a shell pane runs what is typed, and closing it ends the process", async () => {
  const project = path.join(work, "project-shell");
  fs.mkdirSync(project, { recursive: true });
  const pidFile = path.join(work, "shell.pid");
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor("return document.querySelectorAll('.xterm-rows').length === 1");
    await s.waitFor(`${screenText}.includes('#') || ${screenText.slice(7)}.includes('$')`);
    await typeInto(s, `echo hi-from-$((40+2)); echo $$ > ${pidFile}\uE007`);
    try {
      await s.waitFor(`return (${screenText.slice(7)}).includes('hi-from-42')`);
    } catch (e) {
      throw new Error(`${e.message}; the screen shows: ${await s.execute(screenText)}`);
    }
    const readPid = () => (fs.existsSync(pidFile) ? Number(fs.readFileSync(pidFile, "utf8").trim()) : 0);
    for (let i = 0; i < 50 && !readPid(); i++) await new Promise((r) => setTimeout(r, 100));
    const pid = readPid();
    assert.ok(alive(pid), "the shell runs");
    // Its folder is the project.
    assert.equal(fs.readlinkSync(`/proc/${pid}/cwd`), project);

    await s.clickWhenReady("button[aria-label^='Close ']");
    await s.waitFor("return document.querySelectorAll('.xterm-rows').length === 0");
    for (let i = 0; i < 50 && alive(pid); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(alive(pid), false, "the shell's process ended with its pane");
  } finally {
    await s.close();
  }
});
