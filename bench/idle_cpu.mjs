// Idle processor use of the web view's process on every view of the real
// window: each view is shown with the pointer resting over it, left to
// settle, then the process's own processor time (utime + stime of
// /proc/PID/stat) is read over a quiet interval. Run through bench/idle_cpu.sh.
import { Session } from "../tests/e2e/webdriver.mjs";
import { cpuTicks, webProcess } from "./web_process.mjs";

const SETTLE_MS = 3000;
const MEASURE_MS = Number(process.env.QV_IDLE_MS ?? 10000);
const TICKS = 100; // clock ticks per second (getconf CLK_TCK)

async function rest(s) {
  // The pointer over the middle of the window, as when a user reads the view.
  await s.request("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", actions: [{ type: "pointerMove", x: 700, y: 400, origin: "viewport" }] }],
  });
}

const views = [
  ["Terminals", "document.querySelector('[data-testid=tab-terminals]').click()"],
  ["Terminals, one idle shell", "document.querySelector('[data-testid=tab-terminals]').click(); window.dispatchEvent(new KeyboardEvent('keydown', { key: 'T', ctrlKey: true, shiftKey: true }))"],
  ...["board", "code", "preview", "map", "source", "savings", "organizer"].map((id) => [
    `${id[0].toUpperCase()}${id.slice(1)}`,
    `document.querySelector('[data-testid=tab-${id}]').click()`,
  ]),
  ["Settings", "document.querySelector('[aria-label=Settings]').click()"],
  ["Machine", "document.querySelector('[aria-label=Settings]').click(); setTimeout(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Machine').click(), 50)"],
  ["Palette open", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }))"],
];

const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
try {
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  await s.reloadAfter("localStorage.setItem('quorvallen.onboarded', '1')");
  await s.request("POST", "/window/rect", { width: 1440, height: 900 });
  // Start-up work (the machine scan, the first polls) is not idle time.
  await new Promise((r) => setTimeout(r, 5000));
  const pid = webProcess();
  console.log(`web process ${pid}; idle processor use over ${MEASURE_MS / 1000} s per view (aim: under 2% of a core)`);
  for (const [name, show] of views) {
    await s.execute(show);
    await rest(s);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const before = cpuTicks(pid);
    const started = Date.now();
    await new Promise((r) => setTimeout(r, MEASURE_MS));
    const percent = ((cpuTicks(pid) - before) / TICKS / ((Date.now() - started) / 1000)) * 100;
    console.log(`${name.padEnd(28)} ${percent.toFixed(1).padStart(5)}% of a core`);
  }
} finally {
  await s.close();
}
