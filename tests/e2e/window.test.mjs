// The window opens at its configured size, saves its state when it closes
// and reopens with the saved size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Session } from "./webdriver.mjs";
import { alive, appProcess } from "./processes.mjs";
import { closeLikeWindowManager, CompositingDesktop } from "./desktop.mjs";

const stateFile = path.join(process.env.XDG_CONFIG_HOME, "dev.quorvallen.app", ".window-state.json");

async function openApp() {
  const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
  await s.waitFor("return document.readyState === 'complete'");
  return s;
}

async function until(check, timeout = 15000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 100));
  }
}

// `app`, when given, is a started process whose early end (and what it
// printed) is the reason to give.
async function waitForFile(file, timeout = 5000, app = null) {
  const until = Date.now() + timeout;
  while (!fs.existsSync(file)) {
    const ended = app && (app.exitCode ?? app.signalCode);
    if (ended !== null && ended !== undefined)
      throw new Error(`the application ended (${ended}) before writing ${file}: ${app.stderrText}`);
    if (Date.now() > until) throw new Error(`${file} was not written${app ? `; it printed: ${app.stderrText}` : ""}`);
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

// Starts the application itself (no driver), so that the test can signal it.
function startDirect() {
  const app = spawn(process.env.QV_EXE, [], { stdio: ["ignore", "ignore", "pipe"] });
  app.stderrText = "";
  app.stderr.on("data", (d) => (app.stderrText += d));
  return app;
}

test("the state is saved after a move or resize settles, and on SIGTERM, SIGINT and the window manager's close", async () => {
  for (const signal of ["SIGTERM", "SIGINT", null]) {
    fs.rmSync(stateFile, { force: true });
    const app = startDirect();
    const exited = new Promise((r) => app.on("exit", (code, sig) => r({ code, sig })));
    try {
      // The first placement of the window settles and is written without a
      // close: a start on a busy machine can take many times its usual time.
      await waitForFile(stateFile, 60000, app);
      fs.rmSync(stateFile);
      if (signal) app.kill(signal);
      else closeLikeWindowManager();
      // A close that is lost would leave the window open: said as such.
      const ended = await Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 60000))]);
      assert.deepEqual(ended, { code: 0, sig: null }, `after ${signal ?? "the window manager's close"}`);
      const saved = JSON.parse(fs.readFileSync(stateFile, "utf8"));
      assert.equal(saved.main.width, 1440, signal);
      assert.equal(saved.main.height, 900, signal);
    } finally {
      if (app.exitCode === null && app.signalCode === null) app.kill("SIGKILL");
    }
  }
});

test("the window manager's close goes on when the page does not answer", async () => {
  const s = await openApp();
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  const app = appProcess();
  // A script that never yields: the page can answer nothing, nor ask about unsaved text.
  await s.execute("setTimeout(() => { for (;;); }, 200)");
  await new Promise((r) => setTimeout(r, 600));
  closeLikeWindowManager();
  let ended = false;
  for (let waited = 0; waited < 40000 && !ended; waited += 200) {
    await new Promise((r) => setTimeout(r, 200));
    ended = !alive(app);
  }
  if (!ended) process.kill(app, "SIGKILL");
  await s.close().catch(() => {});
  assert.ok(ended, "one close from the window manager left the window of a hung page open");
});

test("the window is resized by dragging its edges", async () => {
  fs.rmSync(stateFile, { force: true });
  const s = await openApp();
  try {
    await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
    const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
    const win = xdo("search", "--onlyvisible", "--name", "^Quorvallen$").split("\n")[0];
    const geometry = Object.fromEntries(
      xdo("getwindowgeometry", "--shell", win).split("\n").map((l) => l.split("=")),
    );
    const [x, y, w, h] = ["X", "Y", "WIDTH", "HEIGHT"].map((k) => Number(geometry[k]));
    assert.deepEqual([w, h], [1440, 900]);
    // Right edge inwards by 200, then the bottom-right corner outwards.
    const drags = [
      { from: [x + w - 2, y + h / 2], by: [-200, 0], size: [1240, 900] },
      { from: [x + 1240 - 2, y + h - 2], by: [60, 40], size: [1300, 940] },
    ];
    for (const { from, by, size } of drags) {
      xdo("mousemove", String(from[0]), String(from[1]));
      xdo("mousedown", "1");
      for (let i = 1; i <= 4; i++)
        xdo("mousemove", String(from[0] + (by[0] * i) / 4), String(from[1] + (by[1] * i) / 4));
      xdo("mouseup", "1");
      await s.waitFor(`return window.innerWidth === ${size[0]} && window.innerHeight === ${size[1]}`);
    }
    // Away from the edges the page gets the pointer as before.
    xdo("mousemove", String(x + 600), String(y + 400));
    await waitForFile(stateFile);
    const until = Date.now() + 5000;
    let saved;
    do {
      saved = JSON.parse(fs.readFileSync(stateFile, "utf8")).main;
      if (saved.width === 1300) break;
      await new Promise((r) => setTimeout(r, 100));
    } while (Date.now() < until);
    assert.deepEqual([saved.width, saved.height], [1300, 940]);
  } finally {
    await s.close();
  }
});

test("where the desktop composites the window casts a shadow and keeps its size, edges and maximise", async () => {
  fs.rmSync(stateFile, { force: true });
  const desk = await CompositingDesktop.start();
  let s;
  try {
    s = await Session.start(desk.driver, process.env.QV_EXE);
    await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
    const win = Number(desk.run("xdotool", "search", "--classname", "^dev\\.quorvallen\\.app$").split("\n")[0]);
    const extents = () => {
      const m = desk.run("xprop", "-id", String(win), "_GTK_FRAME_EXTENTS").match(/= (\d+), (\d+), (\d+), (\d+)/);
      return m ? m.slice(1).map(Number) : [0, 0, 0, 0];
    };
    const geometry = () => {
      const info = desk.run("xwininfo", "-id", String(win));
      return ["Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"].map((k) =>
        Number(info.match(new RegExp(`${k}:\\s+(-?\\d+)`))[1]),
      );
    };
    const inner = () => s.execute("return [window.innerWidth, window.innerHeight]");

    // The shadow lies outside the page, which keeps its configured size.
    const [left, right, top, bottom] = extents();
    assert.ok(Math.min(left, right, top, bottom) > 0, `frame extents ${extents()}`);
    const [x, y, w, h] = geometry();
    assert.deepEqual([w - left - right, h - top - bottom], [1440, 900]);
    assert.deepEqual(await inner(), [1440, 900]);
    // Drawn by GTK into the margin: a dark, translucent band that fades
    // outwards, and the page opaque from its first column.
    const alpha = (p) => p >>> 24;
    const [outer, near, page] = desk.pixels(win, [[0, top + 450], [left - 3, top + 450], [left, top + 450]]);
    assert.equal(alpha(page), 0xff);
    assert.ok(alpha(near) > alpha(outer) && alpha(near) < 0xff, `shadow alpha ${alpha(outer)} .. ${alpha(near)}`);
    assert.ok((near & 0xffffff) < 0x404040, `shadow colour ${near.toString(16)}`);

    // The shadow's margin takes a resize grab, and so does the band inside
    // the page's right edge; the page never goes below its least size.
    const pageX = x + left;
    desk.drag([pageX - 4, y + top + 450], [-60, 0]);
    await s.waitFor("return window.innerWidth === 1500");
    desk.drag([pageX - 60 + 1500 - 2, y + top + 450], [-800, 0]);
    await s.waitFor("return window.innerWidth === 1024");
    assert.deepEqual(await inner(), [1024, 900]);

    // The saved place is the page's, as the window manager puts it back.
    const savedPlace = async () => {
      let saved;
      await until(() => {
        saved = JSON.parse(fs.readFileSync(stateFile, "utf8")).main;
        return saved.width === 1024;
      });
      return saved;
    };
    const saved = await savedPlace();
    const [gx, gy] = geometry();
    assert.deepEqual([saved.x, saved.y], [gx + extents()[0], gy + extents()[2]]);

    // Maximised: the whole screen, no shadow; restored: both come back.
    await s.invoke("plugin:window|toggle_maximize");
    await s.waitFor("return window.innerWidth === 1920 && window.innerHeight === 1080");
    assert.deepEqual(extents(), [0, 0, 0, 0]);
    await s.invoke("plugin:window|toggle_maximize");
    await s.waitFor("return window.innerWidth === 1024 && window.innerHeight === 900");
    assert.deepEqual(extents(), [left, right, top, bottom]);
  } finally {
    await s?.close().catch(() => {});
    desk.stop();
  }
});
