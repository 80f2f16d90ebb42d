// Helpers shared by the end-to-end tests of terminal panes.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Session } from "./webdriver.mjs";

// Starts the application on `project`, past the first-run screen, at the low
// tier by default, whose DOM renderer draws terminal rows that can be read
// (the mid tier type-checks a project on its own when it opens).
export async function openProject(project, tier = "low") {
  const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  await s.reloadAfter(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.tierOverride', arguments[1]);
     localStorage.setItem('quorvallen.project', arguments[0]);`,
    [project, tier],
  );
  return s;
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
