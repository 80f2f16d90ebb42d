// The window opens at its configured size, saves its state when it closes
// and reopens with the saved size.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Session } from "./webdriver.mjs";

const stateFile = path.join(process.env.XDG_CONFIG_HOME, "dev.quorvallen.app", ".window-state.json");

async function openApp() {
  const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
  await s.waitFor("return document.readyState === 'complete'");
  return s;
}

async function waitForFile(file, timeout = 5000) {
  const until = Date.now() + timeout;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error(`${file} was not written`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test("window size is saved on close and restored on the next start", async () => {
  fs.rmSync(stateFile, { force: true });
  let s = await openApp();
  try {
    assert.deepEqual(await s.execute("return [window.innerWidth, window.innerHeight]"), [1440, 900]);
    // The window goes away before the call can answer.
    await s.invoke("plugin:window|close").catch(() => {});
    await waitForFile(stateFile);
  } finally {
    await s.close();
  }
  const saved = JSON.parse(fs.readFileSync(stateFile, "utf8"));
  assert.equal(saved.main.width, 1440);
  assert.equal(saved.main.height, 900);
  assert.equal(saved.main.maximized, false);

  saved.main.width = 1200;
  saved.main.height = 700;
  fs.writeFileSync(stateFile, JSON.stringify(saved, null, 2));
  s = await openApp();
  try {
    assert.deepEqual(await s.execute("return [window.innerWidth, window.innerHeight]"), [1200, 700]);
  } finally {
    await s.close();
  }
});
