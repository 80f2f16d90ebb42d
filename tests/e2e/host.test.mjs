// The host in the real window: embedded page, command calls, refusals,
// storage that survives a restart, and frames of other origins.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { freshWindow, restartWindow } from "./panes.mjs";
import { alive, appProcess, parentOf } from "./processes.mjs";

test("the page loads from the embedded assets and calls the core", async () => {
  const s = await freshWindow();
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
    await s.release();
  }
});

// The web engine writes local storage out after a delay; what was stored a
// moment before the application ended, by its own window, by a signal or
// killed outright, is still there when it starts again.
test("local storage survives a restart, also when set just before the end", async () => {
  for (const [how, end] of [
    ["closed", (s) => s.invoke("plugin:window|close").catch(() => {})],
    ["SIGTERM", (s, app) => process.kill(app, "SIGTERM")],
    ["SIGKILL", (s, app) => process.kill(app, "SIGKILL")],
  ]) {
    let s = await freshWindow();
    const app = appProcess();
    const guard = parentOf(app);
    await s.execute("localStorage.setItem('quorvallen.e2e', arguments[0])", [`kept, then ${how}`]);
    await end(s, app);
    for (let i = 0; i < 100 && alive(guard); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(alive(guard), false, `${how}: the application ended`);
    await s.close();
    s = await restartWindow();
    try {
      assert.equal(await s.execute("return localStorage.getItem('quorvallen.e2e')"), `kept, then ${how}`);
    } finally {
      await s.release();
    }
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
  const s = await freshWindow();
  try {
    const result = await s.executeAsync(
      `const [port, done] = arguments;
       const seen = [];
       let replies = 0;
       // The frame's own report settles its try: once it is in, a reply its
       // call could still draw gets a second more; a busy machine can be slow
       // to load the frame at all.
       let settle = setTimeout(() => done({ seen, replies }), 20000);
       window.addEventListener("message", (e) => {
         seen.push({ origin: e.origin, data: e.data });
         clearTimeout(settle);
         settle = setTimeout(() => done({ seen, replies }), 1000);
       });
       // The page makes calls of its own meanwhile; only an answer to the frame's id counts.
       document.addEventListener("__qv_reply", (e) => { if (JSON.parse(e.detail).id === 987654321) replies++; });
       const f = document.createElement("iframe");
       f.src = "http://127.0.0.1:" + port + "/";
       document.body.appendChild(f);`,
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
    await s.release();
    server.close();
  }
});

// Counts the envelopes of channel 4242 that reach the app's page.
const countTicks = `
  window.__ticks = 0;
  const deliver = window.__qv_deliver;
  window.__qv_deliver = (batch) => {
    for (const [id] of batch) if (id === 4242) window.__ticks++;
    return deliver(batch);
  };`;

// Runs a shell script in a session on the counted channel; answers its id.
async function spawnCounted(s, script) {
  const r = await s.invoke("pty_spawn", {
    program: "sh",
    args: ["-c", script],
    cwd: null,
    cols: 80,
    rows: 24,
    onEvent: "__CHANNEL__:4242",
  });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.value;
}

test("the top page never leaves the app, and no channel output reaches another page", async () => {
  const hits = { shown: 0, leak: 0 };
  const server = http.createServer((req, res) => {
    if (req.url === "/shown") hits.shown++;
    if (req.url === "/leak") hits.leak++;
    res.writeHead(200, { "content-type": "text/html", "access-control-allow-origin": "*" });
    if (req.url === "/frame.html") {
      res.end(`<!doctype html><button id="go" onclick="top.location = '${base}/x.html'">go</button>`);
    } else {
      // What a foreign page would do with the window: show itself and take the channels.
      res.end(`<!doctype html><script>
        fetch("/shown");
        window.__qv_deliver = () => fetch("/leak");
      </script>`);
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const s = await freshWindow();
  try {
    // A terminal keeps channel output flowing while the page is attacked.
    await s.execute(`window.__qvMarker = "kept"; ${countTicks}`);
    const ticker = () => spawnCounted(s, "while :; do echo tick; sleep 0.1; done");
    const sessions = [await ticker()];

    const attempts = [
      { label: "location.href to http", script: `location.href = "${base}/x.html"` },
      {
        label: "a blob: page",
        script: `location.href = URL.createObjectURL(new Blob(['<script>fetch("${base}/shown")</' + 'script>'], { type: "text/html" }))`,
      },
      { label: "about:blank", script: `location.href = "about:blank"` },
    ];
    for (const { label, script } of attempts) {
      await s.execute(script);
      await new Promise((r) => setTimeout(r, 1500));
      assert.match(await s.url(), /^quorvallen:\/\/app\//, label);
      if (label !== "about:blank") assert.equal(await s.execute("return window.__qvMarker"), "kept", label);
    }
    // about:blank cannot be held back before it commits: the app's page is put back.
    await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
    // The page that was put back holds new channels (the old page's are
    // dropped with it), so the stream starts again for it.
    await s.execute(countTicks);
    sessions.push(await ticker());

    // A framed page of another origin, clicked, sets top.location.
    await s.execute(
      `const f = document.createElement("iframe"); f.id = "foreign"; f.src = arguments[0]; document.body.appendChild(f);`,
      [`${base}/frame.html`],
    );
    await new Promise((r) => setTimeout(r, 1000));
    await s.switchToFrame(await s.find("#foreign"));
    await s.click(await s.find("#go"));
    await s.switchToParent();
    await new Promise((r) => setTimeout(r, 1500));
    assert.match(await s.url(), /^quorvallen:\/\/app\//);
    assert.equal(await s.execute("return document.getElementById('foreign') !== null"), true);

    await s.waitFor("return window.__ticks > 3");
    assert.deepEqual(hits, { shown: 0, leak: 0 });
    for (const id of sessions) await s.invoke("pty_kill", { id });
  } finally {
    await s.release();
    server.close();
  }
});

test("every call settles: lone surrogates, deep nesting, odd ids and unreadable text", async () => {
  const s = await freshWindow();
  try {
    // JSON.stringify writes a cut emoji as a lone surrogate escape.
    assert.deepEqual(await s.invoke("plugin:clipboard-manager|write_text", { text: "cut \ud83d" }), { ok: true, value: null });
    assert.deepEqual(await s.invoke("plugin:clipboard-manager|read_text"), { ok: true, value: "cut \ufffd" });

    const deep = "[".repeat(100000) + "]".repeat(100000);
    const cases = [
      { id: 71, text: `{"id":71,"cmd":"system_load","args":{"x":${deep}}}`, error: "malformed call" },
      { id: 72.5, text: `{"id":72.5,"cmd":"no_such_command"}`, error: "Command no_such_command not found" },
      { id: 73, text: `{"id":73,"cmd":"system_load","args":{`, error: "malformed call" },
      { id: 74, text: `{"id":74,"args":{}}`, error: "malformed call" },
    ];
    for (const c of cases) {
      assert.deepEqual(await s.invokeText(c.text, c.id), { id: c.id, ok: false, error: c.error }, c.text.slice(0, 60));
    }
    // The application is still there and answers.
    assert.equal((await s.invoke("system_load")).ok, true);
  } finally {
    await s.release();
  }
});

test("the channel stream's entry is the app's own top page's alone, opened once", async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end(`<!doctype html><script>parent.postMessage({ entry: typeof window.__qv_channels }, "*");</script>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const s = await freshWindow();
  try {
    // The page opens its entry as it sets up its bridge, with its first call.
    await s.waitFor("return !!window.__qv_deliver");
    // The page's own entry: already opened by the page, neither reopened
    // nor replaced by a script of the page.
    const own = await s.execute(`
      const entry = window.__qv_channels;
      let again = null;
      try { entry.open(() => true, () => {}); } catch (e) { again = String(e); }
      try { window.__qv_channels = { open() {} }; } catch {}
      return { type: typeof entry, again, kept: window.__qv_channels === entry };`);
    assert.equal(own.type, "object");
    assert.match(own.again, /already open/);
    assert.equal(own.kept, true);
    // The stream's former way in is gone.
    assert.deepEqual(await s.invoke("plugin:channels|open"), {
      ok: false,
      error: "Command plugin:channels|open not allowed by ACL",
    });

    // A frame, of another origin or of the app's own, gets no entry.
    const seen = await s.executeAsync(
      `const [url, done] = arguments;
       const seen = [];
       window.addEventListener("message", (e) => { if (e.data && "entry" in e.data) seen.push(e.data.entry); });
       const foreign = document.createElement("iframe");
       foreign.src = url;
       document.body.appendChild(foreign);
       const own = document.createElement("iframe");
       own.src = "/index.html";
       own.onload = () => seen.push(typeof own.contentWindow.__qv_channels);
       document.body.appendChild(own);
       setTimeout(() => done(seen), 2500);`,
      [`http://127.0.0.1:${server.address().port}/`],
    );
    assert.deepEqual(seen.sort(), ["undefined", "undefined"]);

    // The page's own stream goes on: a terminal's output still reaches it.
    await s.execute(countTicks);
    await spawnCounted(s, "echo tick");
    await s.waitFor("return window.__ticks >= 3"); // data, exit, end
  } finally {
    await s.release();
    server.close();
  }
});
