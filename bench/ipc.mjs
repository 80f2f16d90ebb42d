// Measures, in the real web view, the median round trip of a command call
// from the page and a channel's throughput. Run through bench/ipc.sh.
import { Session } from "../tests/e2e/webdriver.mjs";

const s = await Session.start(process.env.QV_DRIVER, process.env.QV_BENCH_EXE);
try {
  await s.waitFor("return document.readyState === 'complete'");
  // A stream of small messages can take longer than the driver's default.
  await s.request("POST", "/timeouts", { script: 600000 });
  const trips = await s.executeAsync(`
    const done = arguments[0];
    const call = (id) => new Promise((resolve) => {
      const on = (e) => { if (JSON.parse(e.detail).id === id) { document.removeEventListener("__qv_reply", on); resolve(); } };
      document.addEventListener("__qv_reply", on);
      document.dispatchEvent(new CustomEvent("__qv_call", { detail: JSON.stringify({ id, cmd: "system_load", args: {} }) }));
    });
    (async () => {
      const times = [];
      for (let i = 0; i < 50; i++) await call(5e8 + i);
      // The page's clock ticks in whole milliseconds, so time batches of
      // sequential calls and take the median of the per-call batch means.
      for (let b = 0; b < 41; b++) {
        const t = performance.now();
        for (let i = 0; i < 50; i++) await call(6e8 + b * 100 + i);
        times.push((performance.now() - t) / 50);
      }
      times.sort((a, b) => a - b);
      done({ median: times[20], p90: times[36], p99: times[40] });
    })();`);
  console.log(`round trip (system_load, 41 batches of 50 calls): median ${trips.median.toFixed(3)} ms, p90 ${trips.p90.toFixed(3)} ms, worst batch ${trips.p99.toFixed(3)} ms`);

  for (const chunk of [1024, 16384, 262144]) {
    const total = 256 * 1024 * 1024;
    const r = await s.executeAsync(`
      const [total, chunk, done] = arguments;
      const id = 4000000001;
      const prev = window.__qv_deliver;
      let bytes = 0, messages = 0, frames = 0, longest = 0, last = performance.now();
      const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; frames++; if (running) requestAnimationFrame(tick); };
      let running = true; requestAnimationFrame(tick);
      const t0 = performance.now();
      window.__qv_deliver = (batch) => {
        const rest = [];
        for (const [cid, env] of batch) {
          if (cid !== id) { rest.push([cid, env]); continue; }
          if (env.end) { running = false; window.__qv_deliver = prev; const secs = (performance.now() - t0) / 1000;
            done({ mbps: bytes / secs / 1e6, msgps: messages / secs, secs, longest }); return; }
          bytes += env.message.bytes.length; env.message.release(); messages++;
        }
        if (rest.length && prev) prev(rest);
      };
      document.dispatchEvent(new CustomEvent("__qv_call", { detail: JSON.stringify({ id: 7e8, cmd: "bench_stream",
        args: { bytes: total, chunk, onEvent: "__CHANNEL__:" + id } }) }));`, [total, chunk]);
    console.log(`channel, ${chunk}-byte messages: ${r.mbps.toFixed(1)} MB/s, ${Math.round(r.msgps)} messages/s over ${r.secs.toFixed(2)} s; longest frame gap ${r.longest.toFixed(0)} ms`);
  }
} finally {
  await s.close();
}
