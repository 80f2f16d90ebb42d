// The processes of the application under test, found through /proc.
import assert from "node:assert/strict";
import fs from "node:fs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** True while the process runs (not gone, not a zombie). */
export function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
}

/** The process ids a test program wrote to `file`, once `count` are there or `waitMs` passed. */
export async function writtenPids(file, count, waitMs) {
  let pids = [];
  for (let waited = 0; waited < waitMs && pids.length < count; waited += 100) {
    await sleep(100);
    pids = fs.existsSync(file) ? fs.readFileSync(file, "utf8").split(/\s+/).filter(Boolean).map(Number) : [];
  }
  return pids;
}

/**
 * Ends the application `app` by "SIGKILL", by "SIGKILL of its guard" (the
 * process its starter knows) or by its Close button, and asserts that it
 * ended and that none of `pids` outlived it.
 */
export async function endApplication(s, app, end, pids) {
  if (end === "SIGKILL") process.kill(app, "SIGKILL");
  else if (end === "SIGKILL of its guard") process.kill(startedGuard(app), "SIGKILL");
  else await s.clickWhenReady("button.close[aria-label=Close]").catch(() => {});
  for (let i = 0; i < 100 && running(app); i++) await sleep(100);
  assert.equal(running(app), false, "the application did not end");
  for (let i = 0; i < 100 && pids.some(running); i++) await sleep(100);
  assert.deepEqual(pids.filter(running), [], "left running after the application ended");
}

/** Whether a process of that id is there (a zombie counts until reaped). */
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The outermost guard above the application: the process its starter started. */
export function startedGuard(app) {
  const guard = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "qv-guard";
  let outer = parentOf(app);
  while (guard(parentOf(outer))) outer = parentOf(outer);
  return outer;
}

/** The parent of a process, as /proc tells it. */
export function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/**
 * The application process the driver started on this run's display. Other
 * runs have displays of their own. The driver started the application's
 * guard, whose child the application is; a keeper the application forked
 * for a run of its own shares its program and display but has the
 * application as its parent, so it is passed over.
 */
export function appProcess() {
  const mark = `DISPLAY=${process.env.DISPLAY}\0`;
  const exe = fs.realpathSync(process.env.QV_EXE);
  const ours = (pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === exe && fs.readFileSync(`/proc/${pid}/environ`, "latin1").includes(mark);
    } catch {
      return false; // gone meanwhile, or not ours to read
    }
  };
  const guard = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "qv-guard";
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    if (!ours(pid)) continue;
    try {
      if (guard(pid)) continue;
      const parent = parentOf(pid);
      if (!ours(parent) || guard(parent)) return Number(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  throw new Error("no application process on this display");
}
