// The host in the real window: embedded page, command calls, refusals,
// storage that survives a restart, and frames of other origins.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { Session } from "./webdriver.mjs";

const exe = process.env.QV_EXE;
const driver = process.env.QV_DRIVER;

async function openApp() {
  const s = await Session.start(driver, exe);
  await s.waitFor("return document.readyState === 'complete' && !!window.__qv_deliver || document.getElementById('root')?.childElementCount > 0");
  return s;
}

test("the page loads from the embedded assets and calls the core", async () => {
  const s = await openApp();
  try {
    const url = await s.url();
    assert.match(url, /^quorvallen:\/\/app\//);
    const bg = await s.execute("return getComputedStyle(document.body).backgroundColor");
    assert.equal(bg, "rgb(245, 242, 234)");
    const load = await s.invoke("system_load");
    assert.equal(load.ok, true);
    assert.deepEqual(Object.keys(load.value), ["cpuPercent", "availableMemoryGb", "totalMemoryGb"]);
    assert.ok(load.value.totalMemoryGb > 0);

    const unknown = await s.invoke("no_such_command");
    assert.deepEqual(unknown, { ok: false, error: "Command no_such_command not found" });
    const refused = await s.invoke("plugin:dialog|message", { message: "hi" });
    assert.deepEqual(refused, { ok: false, error: "Command plugin:dialog|message not allowed by ACL" });
    const version = await s.invoke("plugin:app|version");
    assert.deepEqual(version, { ok: true, value: "0.1.0" });
    const badUrl = await s.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" });
    assert.deepEqual(badUrl, { ok: false, error: "Not allowed to open url file:///etc/passwd" });
    assert.deepEqual(await s.invoke("plugin:clipboard-manager|write_text", { text: "copied ✓" }), { ok: true, value: null });
    assert.deepEqual(await s.invoke("plugin:clipboard-manager|read_text"), { ok: true, value: "copied ✓" });
    const resize = await s.invoke("plugin:window|set_size", { width: 10, height: 10 });
    assert.deepEqual(resize, { ok: false, error: "Command plugin:window|set_size not allowed by ACL" });
    const missing = await s.invoke("system_load_x");
    assert.equal(missing.ok, false);

    // An unknown path serves the entry document.
    const routed = await s.executeAsync(
      "const done = arguments[0]; fetch('/some/route').then(r => r.text()).then(t => done(t.includes('id=\"root\"')))",
    );
    assert.equal(routed, true);
  } finally {
    await s.close();
  }
});

test("local storage survives a restart", async () => {
  let s = await openApp();
  await s.execute("localStorage.setItem('quorvallen.e2e', 'kept')");
  await s.close();
  await new Promise((r) => setTimeout(r, 500));
  s = await openApp();
  try {
    assert.equal(await s.execute("return localStorage.getItem('quorvallen.e2e')"), "kept");
  } finally {
    await s.close();
  }
});

test("a frame of another origin cannot call the core", async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end(`<!doctype html><script>
      const report = (r) => parent.postMessage(r, "*");
      try {
        const h = window.webkit && window.webkit.messageHandlers;
        if (!h || !h.qv) report({ reachable: false, names: Object.keys(h || {}) });
        else h.qv.postMessage(JSON.stringify({ id: 1, cmd: "system_load", args: {} })).then(
          (v) => report({ answered: String(v) }), (e) => report({ refused: String(e && e.message || e) }));
        if (h && h.qvcore) report({ bridge: true });
      } catch (e) { report({ thrown: String(e) }); }
      document.dispatchEvent(new CustomEvent("__qv_call", { detail: JSON.stringify({ id: 987654321, cmd: "system_load", args: {} }) }));
    </script>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  const s = await openApp();
  try {
    const result = await s.executeAsync(
      `const [port, done] = arguments;
       const seen = [];
       window.addEventListener("message", (e) => { seen.push({ origin: e.origin, data: e.data }); });
       let replies = 0;
       // The page makes calls of its own meanwhile; only an answer to the frame's id counts.
       document.addEventListener("__qv_reply", (e) => { if (JSON.parse(e.detail).id === 987654321) replies++; });
       const f = document.createElement("iframe");
       f.src = "http://127.0.0.1:" + port + "/";
       document.body.appendChild(f);
       setTimeout(() => done({ seen, replies }), 2500);`,
      [port],
    );
    assert.equal(result.replies, 0, "the top page's bridge answered a framed page");
    const msgs = result.seen.map((m) => m.data);
    assert.ok(!msgs.some((m) => m.bridge), "the bridge handler leaked into the frame");
    assert.ok(!msgs.some((m) => m.answered), `a framed page got an answer: ${JSON.stringify(msgs)}`);
    const refusal = msgs.find((m) => m.refused);
    assert.ok(refusal, `no refusal seen: ${JSON.stringify(msgs)}`);
    assert.match(refusal.refused, /Command system_load not allowed by ACL/);
  } finally {
    await s.close();
    server.close();
  }
});
