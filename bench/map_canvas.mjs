// The map canvas on a project of 10,000 files in the real window: the time
// from opening the Map view to a drawn map, the frame times while the camera
// zooms in and out (animated: the drawn picture is moved while the camera
// moves, and the whole map is drawn again each time it rests), and the
// web process's idle processor use with the map on screen, in the Map view
// and in the Terminals view's side panel. Run through bench/map_canvas.sh.
import fs from "node:fs";
import path from "node:path";
import { Session } from "../tests/e2e/webdriver.mjs";
import { cpuShare, loadAverage, webProcess } from "./web_process.mjs";

const MODULES = 200;
const PER_MODULE = 50;
const IDLE_MS = 10000;

const project = path.join(process.env.QV_E2E_WORK, "map-10k");
for (let m = 0; m < MODULES; m++) {
  const dir = path.join(project, "src", `m${m}`);
  fs.mkdirSync(dir, { recursive: true });
  for (let f = 0; f < PER_MODULE; f++) {
    const lines = [
      `import { v${(f + 1) % PER_MODULE} } from "./f${(f + 1) % PER_MODULE}";`,
      `import { v${f} as w } from "../m${(m + 1) % MODULES}/f${f}";`,
    ];
    if (f % 10 === 0) lines.push(`import lib${f} from "lib${f % 7}";`);
    lines.push(`export const v${f} = ${f};`, `export function use${f}() {`, `  return w + ${f};`, "}");
    fs.writeFileSync(path.join(dir, `f${f}.ts`), `${lines.join("\n")}\n`);
  }
}
fs.writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "map-10k", dependencies: Object.fromEntries([0, 1, 2, 3, 4, 5, 6].map((i) => [`lib${i}`, "1.0.0"])) }));

const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
try {
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  await s.request("POST", "/window/rect", { width: 1440, height: 900 });
  await s.reloadAfter(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.tierOverride', arguments[1]);
     localStorage.setItem('quorvallen.project', arguments[0]);`,
    [project, process.env.QV_TIER ?? "high"],
  );
  await s.waitFor("return document.querySelector('[data-testid=map-summary]') !== null", { timeout: 120000 });
  let started = Date.now();
  await s.execute("document.querySelector('[data-testid=tab-map]').click()");
  await s.waitFor("return document.querySelectorAll('.nmap-stage .nmap-canvas canvas').length > 0", { timeout: 60000 });
  // Two frames after the canvas exists, the first render is on screen.
  await s.executeAsync("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()))");
  const foot = await s.execute("return document.querySelector('.nmap-foot').textContent");
  console.log(`${foot}; Map view opened and drawn in ${Date.now() - started} ms`);

  const frames = await s.executeAsync(`
    const done = arguments[0];
    const zoomIn = document.querySelector('[aria-label="Zoom in"]');
    const zoomOut = document.querySelector('[aria-label="Zoom out"]');
    const stamps = [];
    let clicks = 0;
    const tick = (t) => { stamps.push(t); if (stamps.length < 400) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const timer = setInterval(() => {
      (clicks++ % 2 === 0 ? zoomIn : zoomOut).click();
      if (clicks >= 16) { clearInterval(timer); setTimeout(() => done(stamps), 300); }
    }, 250);`);
  const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
  const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
  console.log(`frame time while zooming, ${gaps.length} frames: median ${at(0.5).toFixed(1)} ms, 95th percentile ${at(0.95).toFixed(1)} ms`);

  const pid = webProcess();
  for (const [name, show] of [
    ["Map view, 10,000 files drawn", "document.querySelector('[data-testid=tab-map]').click()"],
    ["Terminals with the side map", "document.querySelector('[data-testid=tab-terminals]').click()"],
  ]) {
    await s.execute(show);
    await s.request("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", actions: [{ type: "pointerMove", x: 20, y: 500, origin: "viewport" }] }],
    });
    await new Promise((r) => setTimeout(r, 3000));
    // Twice in a row: the first interval still holds the engine's clean-up
    // after the switch (its collector and its return of memory), the second
    // is the view at rest.
    const first = await cpuShare(pid, IDLE_MS);
    const rest = await cpuShare(pid, IDLE_MS);
    console.log(`idle: ${name.padEnd(30)} ${first.toFixed(1).padStart(5)}%, then ${rest.toFixed(1).padStart(5)}% of a core (load ${loadAverage()})`);
  }
} finally {
  await s.close();
}
