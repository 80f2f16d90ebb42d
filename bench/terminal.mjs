// Terminal output in the real window, under Xvfb through WebKitWebDriver.
// Run through bench/terminal.sh.
//
// 1. Throughput: the same fast producer (build/pty_stream_bench) read by a
//    bare loop on a terminal of its own, then streamed through a session to
//    a channel tap in the page (window.__qv_deliver, where the page's channel
//    stream hands over the envelopes it made of the host's frames: output as
//    bytes in pooled buffers, as a pane gets it), which gives each buffer back
//    and acknowledges what it received in steps as a pane does (on the
//    channel stream; with pty_ack calls on a build without that). Several
//    runs side by side after one uncounted pair; medians. The web process's
//    memory is sampled throughout.
// 2. A flood in one shell pane (`yes`, then `cat` of a big file) while
//    words are typed into a second pane: for every key, how long from its
//    keydown in the page to the frame that shows its echo in the second
//    pane, and apart from that the driver's own way from its send to the
//    keydown; then the web process's memory every second over a long flood.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Session } from "../tests/e2e/webdriver.mjs";
import { TICKS, cpuTicks, median, parentOf, residentMiB, sampleMemory, webProcess } from "./web_process.mjs";

const producer = path.resolve("build/pty_stream_bench");
const MEGABYTES = Number(process.env.QV_BENCH_MB ?? 200);
const RUNS = Number(process.env.QV_BENCH_RUNS ?? 5);
const FLOOD_MS = Number(process.env.QV_FLOOD_MS ?? 20000);
const SAMPLES = Number(process.env.QV_BENCH_WORDS ?? 16);
// How long `yes` floods for the memory series; 0 leaves the series out.
const MEMORY_SECS = Number(process.env.QV_MEMORY_SECS ?? 75);
// QV_BENCH_PARTS=throughput or =flood runs one part only.
const parts = (process.env.QV_BENCH_PARTS ?? "throughput,flood").split(",");
const work = process.env.QV_E2E_WORK;

const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (x, digits = 0) => x.toFixed(digits);

// Streams the producer through a session to a tap; answers seconds.
const tapScript = `
  const [program, args, done] = arguments;
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = 1e9 + Math.floor(Math.random() * 1e9);
    const on = (e) => {
      const r = JSON.parse(e.detail);
      if (r.id !== id) return;
      document.removeEventListener("__qv_reply", on);
      r.ok ? resolve(r.value) : reject(r.error);
    };
    document.addEventListener("__qv_reply", on);
    document.dispatchEvent(new CustomEvent("__qv_call", { detail: JSON.stringify({ id, cmd, args }) }));
  });
  const channel = 4000000000 + Math.floor(Math.random() * 1e8);
  // As a pane does: the total received goes back each time a step more has
  // come, on the channel stream where it takes it (a build without that
  // sends pty_ack calls), one acknowledgement in flight, sent again if its
  // reply is overdue.
  let session = null, acked = 0, acking = null, bytes = 0;
  const entry = window.__qv_channels;
  const ack = () => {
    if (acking !== null || session === null || bytes - acked < 262144) return;
    if (typeof entry?.acknowledgeChannel === "function" && entry.acknowledgeChannel(channel, bytes)) {
      acked = bytes;
      return;
    }
    const total = bytes, mine = {};
    acking = mine;
    const next = () => { if (acking === mine) { clearTimeout(overdue); acking = null; ack(); } };
    const overdue = setTimeout(next, 5000);
    call("pty_ack", { id: session, total }).then(() => { acked = Math.max(acked, total); next(); }, () => {});
  };
  const prev = window.__qv_deliver;
  const t0 = performance.now();
  window.__qv_deliver = (batch) => {
    const rest = [];
    for (const [cid, env] of batch) {
      if (cid !== channel) { rest.push([cid, env]); continue; }
      const m = env.message;
      if (m && m.type === "data") { bytes += m.bytes.length; m.release(); ack(); }
      if (m && m.type === "exit") {
        window.__qv_deliver = prev;
        acking = {};  // no more acknowledgements for an ended session
        done({ secs: (performance.now() - t0) / 1000, bytes, code: m.code });
      }
    }
    if (rest.length && prev) prev(rest);
  };
  call("pty_spawn", { program, args, cwd: null, cols: 200, rows: 50, onEvent: "__CHANNEL__:" + channel })
    .then((id) => { session = id; ack(); }, (error) => done({ error: String(error) }));`;

async function throughput(s, pid) {
  console.log(`throughput: ${MEGABYTES} MiB of mixed text, raw output, ${RUNS} runs (load ${load()})`);
  const bare = [], page = [], ratios = [], memory = [];
  // CPU time per megabyte of each process on the way to the page: unlike
  // the rates, it hardly moves with the machine's load.
  const app = parentOf(pid), appCpu = [], webCpu = [];
  const bareRun = () =>
    execFileSync(producer, ["--bare", String(MEGABYTES), "raw"], { encoding: "utf8" }).trim().split(" ").map(Number);
  const pageRun = () => s.executeAsync(tapScript, [producer, ["--produce", String(MEGABYTES), "raw"]]);
  const ended = (r) => {
    if (r.error || r.code !== 0) throw new Error(`session run failed: ${JSON.stringify(r)}`);
    return r;
  };
  // One pair first that is not counted: the first bare run of a set is
  // slower than the rest (caches are cold), which would make the first ratio
  // of every set look far better than the others.
  {
    const [secs, bytes] = bareRun();
    const r = ended(await pageRun());
    console.log(`  warm-up, not counted: bare ${fmt(bytes / secs / 1e6)} MB/s, to the page ${fmt(bytes / r.secs / 1e6)} MB/s`);
  }
  for (let run = 0; run < RUNS; run++) {
    const [secs, bytes] = bareRun();
    const stop = sampleMemory(pid);
    const [app0, web0] = [cpuTicks(app), cpuTicks(pid)];
    const r = await pageRun();
    const samples = stop();
    appCpu.push(((cpuTicks(app) - app0) / TICKS / (bytes / 1e6)) * 1000);
    webCpu.push(((cpuTicks(pid) - web0) / TICKS / (bytes / 1e6)) * 1000);
    ended(r);
    const b = bytes / secs / 1e6, p = bytes / r.secs / 1e6;
    bare.push(b);
    page.push(p);
    ratios.push(p / b);
    memory.push(...samples);
    console.log(
      `  run ${run + 1}: bare ${fmt(b)} MB/s, to the page ${fmt(p)} MB/s (${fmt((p / b) * 100)}%); ` +
        `web process ${fmt(samples[0])} -> max ${fmt(Math.max(...samples))} -> ${fmt(samples.at(-1))} MiB; ` +
        `CPU per MB: application ${fmt(appCpu.at(-1), 1)} ms, web process ${fmt(webCpu.at(-1), 1)} ms`,
    );
  }
  // The bare reader's rate swings far more from run to run than the page's
  // (the two run one after the other): the ratio of the two medians as well.
  console.log(
    `  median: bare ${fmt(median(bare))} MB/s, to the page ${fmt(median(page))} MB/s, ` +
      `ratio ${fmt(median(ratios) * 100)}% (aim 90%; of the two medians ${fmt((median(page) / median(bare)) * 100)}%); ` +
      `web process max ${fmt(Math.max(...memory))} MiB; ` +
      `CPU per MB: application ${fmt(median(appCpu), 1)} ms, web process ${fmt(median(webCpu), 1)} ms (load ${load()})`,
  );
}

// The visible text of the pane at `index`, rows joined as a wrapped line is.
const rowsOf = (index) => `[...document.querySelectorAll('.xterm-rows')[${index}].children].map((r) => r.textContent).join('')`;

async function openShell(s, count) {
  await s.clickWhenReady("[data-testid=agent-picker]");
  await s.clickWhenReady("[data-testid=pick-shell]");
  await s.waitFor(`return document.querySelectorAll('.xterm-rows').length === ${count}`);
  await s.waitFor(`const t = ${rowsOf(count - 1)}; return t.includes('#') || t.includes('$')`);
}

// Clicks into the pane at `index` and types there.
async function typeIn(s, index, text) {
  const terms = await s.findAll(".pane-term");
  await s.click(terms[index]);
  await sleep(300);
  const areas = await s.findAll(".xterm-helper-textarea");
  if (text) await s.sendKeys(areas[index], text);
}

// One key to the focused element, as a keyboard sends it. Sending keys to an
// element has the driver check the element (there, visible, interactable)
// before every key, which no user's typing waits for: its way from the
// send to the page's keydown was 5-13 ms (median) that way, 1-2 ms this way.
const pressKey = (s, key) =>
  s.request("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const spread = (values) =>
  `median ${fmt(median(values))} ms, 95th ${fmt(quantile(values, 0.95))}, worst ${fmt(Math.max(...values))}`;

// Watches the second pane: each key's keydown (its event time and when the
// page's listener ran) and the moment its echo is in the pane's rows, which
// the terminal rewrites in the frame that draws them.
const watchKeys = `
  const area = document.querySelectorAll('.xterm-helper-textarea')[1];
  const rows = document.querySelectorAll('.xterm-rows')[1];
  const text = () => ${rowsOf(1)};
  const w = (window.__keys = { line: "", pending: [], done: [] });
  const keydown = (e) => {
    if (e.key.length !== 1 || e.ctrlKey) return;
    w.line += e.key;
    w.pending.push({ key: e.key, expect: w.line, stamp: e.timeStamp, seen: performance.now(), arrived: null });
  };
  area.addEventListener("keydown", keydown, true);
  // When the echo reaches the page: the first short output after the key
  // that holds its character (the flood comes in large messages).
  const pageDeliver = window.__qv_deliver;
  window.__qv_deliver = (batch) => {
    const now = performance.now();
    for (const [, env] of batch) {
      const m = env.message;
      if (!m || m.type !== "data" || m.bytes.length > 64) continue;
      const text = new TextDecoder().decode(m.bytes);
      const k = w.pending.find((p) => p.arrived === null && text.includes(p.key));
      if (k) k.arrived = now;
    }
    pageDeliver(batch);
  };
  const observer = new MutationObserver(() => {
    if (w.pending.length === 0) return;
    const now = performance.now(), shown = text();
    while (w.pending.length > 0 && shown.includes(w.pending[0].expect)) w.done.push({ ...w.pending.shift(), shown: now });
  });
  observer.observe(rows, { childList: true, subtree: true, characterData: true });
  window.__keysStop = () => {
    area.removeEventListener("keydown", keydown, true);
    observer.disconnect();
    window.__qv_deliver = pageDeliver;
  };`;

// Types SAMPLES short words into the second pane, one key per driver
// request, while the first pane floods (with no command, both panes quiet:
// what the machine's load alone costs). For every key: from its keydown
// event's time to the frame that shows its echo (what a user sees), and
// from the driver's send to that keydown (the driver's own way in, which
// waits for the page to take the key).
async function echoUnderFlood(s, pid, label, command) {
  if (command) await typeIn(s, 0, `${command}\uE007`);
  // The flood is under way once the first pane's screen fills.
  await sleep(2000);
  await typeIn(s, 1, "");
  const stop = sampleMemory(pid, 500);
  // The flood's own rate first, with nobody typing.
  const alone = await s.executeAsync(`
    const done = arguments[0];
    let bytes = 0;
    const deliver = window.__qv_deliver;
    window.__qv_deliver = (batch) => {
      for (const [, env] of batch) if (env.message && env.message.type === "data") bytes += env.message.bytes.length;
      deliver(batch);
    };
    setTimeout(() => { window.__qv_deliver = deliver; done(bytes / 3); }, 3000);`);
  const start = Date.now();
  await s.execute(`
    window.__echo = { bytes: 0 };
    const deliver = window.__qv_deliver;
    window.__echoRestore = () => { window.__qv_deliver = deliver; };
    window.__qv_deliver = (batch) => {
      for (const [, env] of batch) if (env.message && env.message.type === "data") window.__echo.bytes += env.message.bytes.length;
      deliver(batch);
    };
    // The page's frames meanwhile: how long the window goes without one.
    window.__frames = [];
    let last = performance.now();
    const frame = (now) => {
      if (window.__frames === null) return;
      window.__frames.push(now - last);
      last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    ${watchKeys}`);
  const origin = await s.execute("return performance.timeOrigin");
  const sent = [];
  let typed = 0;
  for (let i = 0; i < SAMPLES; i++) {
    const begun = Date.now();
    const word = `w${i.toString(36)}k${String.fromCharCode(97 + i)}`;
    for (const key of word) {
      sent.push(Date.now() - origin);
      await pressKey(s, key);
    }
    typed += word.length;
    try {
      await s.waitFor(`return window.__keys.done.length === ${typed}`, { timeout: 60000, interval: 20 });
    } catch (e) {
      console.log("quiet pane shows:", await s.execute(`return ${rowsOf(1)}`).catch(String));
      console.log("flooding pane shows:", (await s.execute(`return ${rowsOf(0)}`).catch(String)).slice(-300));
      throw e;
    }
    await sleep(Math.max(0, FLOOD_MS / SAMPLES - (Date.now() - begun)));
  }
  const keys = await s.execute("window.__keysStop(); return window.__keys.done");
  const bytes = await s.execute("window.__echoRestore(); return window.__echo.bytes");
  const gaps = await s.execute("const f = window.__frames; window.__frames = null; return f");
  const secs = (Date.now() - start) / 1000;
  const samples = stop();
  if (command) {
    await typeIn(s, 0, "\uE009c");
    await s.waitFor(`return /\\^C/.test(${rowsOf(0)})`, { timeout: 60000 });
  }
  await typeIn(s, 1, "\uE009u");
  const echo = keys.map((k) => k.shown - Math.min(k.stamp, k.seen));
  const listener = keys.map((k) => k.seen - Math.min(k.stamp, k.seen));
  const driver = keys.map((k, i) => Math.min(k.stamp, k.seen) - sent[i]);
  const way = keys.filter((k) => k.arrived !== null);
  console.log(
    `  ${label}: flood ${fmt(alone / 1e6, 1)} MB/s into the page alone, ` +
      `${fmt(bytes / secs / 1e6, 1)} while the other pane is typed in (load ${load()})\n` +
      `    echo of each of ${keys.length} keys there, from its keydown: ${spread(echo)} (aim 100 ms)\n` +
      `    of which the keydown's event time to its listener: ${spread(listener)}; ` +
      `the listener to the echo's output in the page: ${spread(way.map((k) => k.arrived - k.seen))}; ` +
      `that output to the frame: ${spread(way.map((k) => k.shown - k.arrived))}\n` +
      `    the driver's send to the keydown: ${spread(driver)}\n` +
      `    frames every ${fmt(median(gaps))} ms (median), longest gap ${fmt(Math.max(...gaps))} ms; ` +
      `web process ${fmt(samples[0])} -> max ${fmt(Math.max(...samples))} -> ${fmt(samples.at(-1))} MiB`,
  );
}

// With QV_SCRIPT_HEAP=1 the window runs with the engine's collector log
// (JSC_logGC), which the web process writes to the driver's log: each
// collection's script heap before it and what it kept.
const collectorLog = process.env.JSC_logGC ? path.join(work, "driver.log") : null;
const logSize = () => (collectorLog ? fs.statSync(collectorLog).size : 0);
function collections(from, to) {
  const fd = fs.openSync(collectorLog, "r");
  const text = Buffer.alloc(to - from);
  fs.readSync(fd, text, 0, to - from, from);
  fs.closeSync(fd);
  // A collection that runs beside the page's script is logged in several
  // records; its end is the first "=> ...kb, p=" before the next start. The
  // page's heap is the one collected most (workers have heaps of their own).
  const record = /GC<(\w+)>: START \w+ (\d+)kb => (\w+)Collection(?:(?!START )[\s\S])*?=> (\d+)kb, p=/g;
  const heaps = new Map();
  for (const m of text.toString("latin1").matchAll(record)) {
    if (!heaps.has(m[1])) heaps.set(m[1], []);
    heaps.get(m[1]).push({ full: m[3] === "Full", before: m[2] / 1024, kept: m[4] / 1024 });
  }
  return [...heaps.values()].reduce((most, found) => (found.length > most.length ? found : most), []);
}

// Peaks of consecutive quarters of `values`: still rising, or level.
const quarterPeaks = (values) =>
  [0, 1, 2, 3]
    .map((i) => values.slice((i * values.length) >> 2, ((i + 1) * values.length) >> 2))
    .filter((quarter) => quarter.length > 0)
    .map((quarter) => Math.max(...quarter));

// The web process's memory over a long flood, sampled every second: at its
// start, over its second half (steady), its peak in each quarter, and 10 s
// after it was stopped (after `secs`).
async function memoryOverFlood(s, pid, label, command, secs) {
  await sleep(3000);
  const series = [];
  const timer = setInterval(() => series.push(residentMiB(pid)), 1000);
  series.push(residentMiB(pid));
  const logStart = logSize();
  const start = Date.now();
  await typeIn(s, 0, `${command}\uE007`);
  await sleep(secs * 1000);
  await typeIn(s, 0, "\uE009c");
  await s.waitFor(`return /\\^C/.test(${rowsOf(0)})`, { timeout: 60000 });
  const floodSecs = (Date.now() - start) / 1000;
  const during = series.length;
  const logEnd = logSize();
  await sleep(10000);
  clearInterval(timer);
  const flood = series.slice(1, during);
  const steady = flood.slice(flood.length >> 1);
  console.log(
    `  ${label}, ${fmt(floodSecs)} s: web process ${fmt(series[0])} MiB before, ` +
      `steady (second half) ${fmt(Math.min(...steady))}-${fmt(Math.max(...steady))} (median ${fmt(median(steady))}), ` +
      `peak ${fmt(Math.max(...flood))} (by quarter ${quarterPeaks(flood).map((m) => fmt(m)).join(" / ")}), ` +
      `${fmt(series.at(-1))} MiB 10 s after (load ${load()})\n` +
      `    every 5 s: ${series.filter((_, i) => i % 5 === 0).map((m) => fmt(m)).join(" ")}`,
  );
  if (!collectorLog) return;
  const found = collections(logStart, logEnd);
  if (found.length === 0) {
    console.log("    script heap: no collections in the driver's log");
    return;
  }
  const before = found.map((c) => c.before), kept = found.map((c) => c.kept);
  console.log(
    `    script heap: ${found.length} collections (${found.filter((c) => c.full).length} full), ` +
      `${fmt(median(before))} MB at the median one (most ${fmt(Math.max(...before))}; by quarter ` +
      `${quarterPeaks(before).map((m) => fmt(m)).join(" / ")}), kept ${fmt(Math.min(...kept))}-${fmt(Math.max(...kept))} MB ` +
      `(by quarter ${quarterPeaks(kept).map((m) => fmt(m)).join(" / ")})`,
  );
}

// Throughput is measured on the first-run screen, before a project's map,
// polls and panes share the machine; the flood with its panes comes after.
const s0 = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
try {
  await s0.request("POST", "/timeouts", { script: 600000 });
  await s0.request("POST", "/window/rect", { width: 1440, height: 900 });
  await s0.waitFor("return document.querySelector('[data-testid=app]') !== null", { timeout: 60000 });
  const pid = webProcess();
  console.log(`web process ${pid}: ${fmt(residentMiB(pid))} MiB after start`);
  if (parts.includes("throughput")) await throughput(s0, pid);
  if (parts.includes("flood")) {
    const project = path.join(work, "project-bench");
    fs.mkdirSync(project, { recursive: true });
    execFileSync("bash", ["-c", `seq 1 40000000 > ${project}/big.txt`]);
    await s0.reloadAfter(
      `localStorage.setItem('quorvallen.onboarded', '1');
       localStorage.setItem('quorvallen.tierOverride', 'low');
       localStorage.setItem('quorvallen.project', arguments[0]);`,
      [project],
    );
    await openShell(s0, 1);
    await openShell(s0, 2);
    console.log(`flood in one pane, ${SAMPLES} words typed into the other over ${FLOOD_MS / 1000} s:`);
    await echoUnderFlood(s0, pid, "no flood", null);
    await echoUnderFlood(s0, pid, "yes", "yes");
    await echoUnderFlood(s0, pid, "cat of a 349 MB file", "cat big.txt");
    if (MEMORY_SECS > 0) {
      console.log(`the web process's memory over a long flood:`);
      await memoryOverFlood(s0, pid, "yes", "yes", MEMORY_SECS);
      await memoryOverFlood(s0, pid, "cat of a 349 MB file", "cat big.txt", MEMORY_SECS);
    }
  }
} finally {
  await s0.close();
}
