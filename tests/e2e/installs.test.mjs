// Agents installed the way users install them on Linux, in the real window:
// with npm into nvm's default Node.js and into a global prefix set in
// ~/.npmrc. The application's own PATH names neither folder, as when it is
// started from the desktop rather than from a login shell, and it may name
// another Node.js (the system's), which the user's shell would not run.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { newRepository, openProject } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;
const home = process.env.HOME;
const screenText = "return [...document.querySelectorAll('.xterm-rows')].map((r) => r.textContent).join('\\n')";

// Installs, with the real npm, a package whose program `bin` is a script
// started through `#!/usr/bin/env node`, as npm's own shims are.
function npmInstall(prefix, bin) {
  const pkg = path.join(work, `package-${bin}`);
  fs.mkdirSync(pkg, { recursive: true });
  fs.writeFileSync(path.join(pkg, "package.json"), JSON.stringify({ name: `stand-in-${bin}`, version: "1.0.0", bin: { [bin]: "cli.js" } }));
  fs.writeFileSync(
    path.join(pkg, "cli.js"),
    `#!/usr/bin/env node\nconsole.log("${bin} stand-in runs on " + process.execPath);\nsetInterval(() => {}, 1000);\n`,
  );
  execFileSync("npm", ["install", "--global", "--offline", "--no-audit", "--no-fund", "--prefix", prefix, pkg], { stdio: "ignore" });
}

// Gemini CLI and OpenCode: agents no other test file puts on the PATH of
// the home folder the files of a run share.
test("agents installed with npm under nvm and under a prefix of ~/.npmrc are found and start", async () => {
  const version = process.version;
  const nvm = path.join(home, ".nvm");
  const nodeDir = path.join(nvm, "versions", "node", version);
  const npmGlobal = path.join(home, ".npm-global");
  // nvm's layout: the Node.js it installed, and a default alias naming the
  // major version only.
  fs.mkdirSync(path.join(nodeDir, "bin"), { recursive: true });
  const nvmNode = path.join(nodeDir, "bin", "node");
  // A node of its own, as nvm installs it: its path is the one it reports.
  try {
    fs.linkSync(fs.realpathSync(process.execPath), nvmNode);
  } catch {
    fs.copyFileSync(process.execPath, nvmNode);
    fs.chmodSync(nvmNode, 0o755);
  }
  fs.mkdirSync(path.join(nvm, "alias"), { recursive: true });
  fs.writeFileSync(path.join(nvm, "alias", "default"), `${version.slice(1).split(".")[0]}\n`);
  npmInstall(nodeDir, "gemini");
  fs.writeFileSync(path.join(home, ".npmrc"), "prefix=${HOME}/.npm-global\n");
  npmInstall(npmGlobal, "opencode");

  const project = path.join(work, "project-installs");
  newRepository(project);
  const s = await openProject(project);
  try {
    const agents = (await s.invoke("detect_agents")).value;
    const byId = Object.fromEntries(agents.map((a) => [a.id, a]));
    assert.deepEqual(
      [byId.gemini.installed, byId.gemini.path, byId.opencode.installed, byId.opencode.path, byId.kimi.installed],
      [true, path.join(nodeDir, "bin", "gemini"), true, path.join(npmGlobal, "bin", "opencode"), false],
    );

    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-gemini]");
    // On nvm's node, as in the user's terminal, not on whichever node the
    // application's own PATH names.
    await s.waitFor(`return (${screenText.slice(7)}).includes(${JSON.stringify(`gemini stand-in runs on ${nvmNode}`)})`, { timeout: 20000 });
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-opencode]");
    await s.waitFor(`return (${screenText.slice(7)}).includes(${JSON.stringify(`opencode stand-in runs on ${nvmNode}`)})`, { timeout: 20000 });
  } finally {
    await s.release();
    // Later files share this home folder.
    for (const p of [nvm, npmGlobal, path.join(home, ".npmrc")]) fs.rmSync(p, { recursive: true, force: true });
  }
});
