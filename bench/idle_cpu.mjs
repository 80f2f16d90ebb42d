// Idle processor use of the web view's process on every view of the real
// window: each view is shown with the pointer resting over it, left to
// settle, then the process's own processor time (utime + stime of
// /proc/PID/stat) is read over two quiet intervals one after the other, with
// the load average beside them (the machine may be shared). The first still
// holds the engine's own clean-up after the switch (its collector returning
// memory) and, for a new shell, the cursor blinking after the prompt; the
// second is the view at rest. QV_IDLE_PROJECT names a project to keep open
// meanwhile. Run through bench/idle_cpu.sh.
import { Session } from "../tests/e2e/webdriver.mjs";
import { cpuShare, loadAverage, webProcess } from "./web_process.mjs";

const SETTLE_MS = 3000;
const MEASURE_MS = Number(process.env.QV_IDLE_MS ?? 10000);

async function rest(s) {
  // The pointer over the middle of the window, as when a user reads the view.
  await s.request("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", actions: [{ type: "pointerMove", x: 700, y: 400, origin: "viewport" }] }],
  });
}

const tab = (id) => `document.querySelector('[data-testid=tab-${id}]').click()`;

// [name, script that shows the view, what must hold before the wait, wait in ms]
const views = [
  ["Terminals", tab("terminals")],
  // Timed from the drawn prompt; its cursor blinks until the pane has been
  // quiet a while, which the first interval covers.
  [
    "Terminals, one idle shell",
    `${tab("terminals")}; window.dispatchEvent(new KeyboardEvent('keydown', { key: 'T', ctrlKey: true, shiftKey: true }))`,
    "return (document.querySelector('.xterm-rows')?.textContent.trim() ?? '') !== ''",
    1000,
  ],
  ...["board", "code", "preview", "map", "source", "savings", "organizer"].map((id) => [`${id[0].toUpperCase()}${id.slice(1)}`, tab(id)]),
  ["Settings", "document.querySelector('[aria-label=Settings]').click()"],
  [
    "Machine",
    "document.querySelector('[aria-label=Settings]').click(); setTimeout(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Machine').click(), 50)",
  ],
  // Over the Terminals view, not a busier one, so that the figure is the palette's own.
  ["Palette open over Terminals", `${tab("terminals")}; window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }))`],
];

const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
try {
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  // QV_IDLE_PROJECT: a project folder to have open meanwhile (none by default).
  await s.reloadAfter(
    `localStorage.setItem('quorvallen.onboarded', '1');
     if (arguments[0]) localStorage.setItem('quorvallen.project', arguments[0]);`,
    [process.env.QV_IDLE_PROJECT ?? ""],
  );
  await s.request("POST", "/window/rect", { width: 1440, height: 900 });
  // Start-up work (the machine scan, the first polls) is not idle time.
  await new Promise((r) => setTimeout(r, 5000));
  const pid = webProcess();
  console.log(`web process ${pid}; processor use over ${MEASURE_MS / 1000} s, twice in a row per view (aim: under 2% of a core)`);
  for (const [name, show, ready = null, settle = SETTLE_MS] of views) {
    if (show) await s.execute(show);
    if (ready) await s.waitFor(ready);
    await rest(s);
    await new Promise((r) => setTimeout(r, settle));
    const first = await cpuShare(pid, MEASURE_MS);
    const then = await cpuShare(pid, MEASURE_MS);
    console.log(`${name.padEnd(28)} ${first.toFixed(1).padStart(5)}%, then ${then.toFixed(1).padStart(4)}% of a core (load ${loadAverage()})`);
  }
} finally {
  await s.close();
}
