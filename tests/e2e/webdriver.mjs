// A small WebDriver client for WebKitWebDriver, enough to drive the real
// application window: start a session with our executable as the browser,
// run scripts in the page, read the URL and take screenshots.

// The longest one wait stays inside the page before it reports back, well
// under the driver's own limit for a script.
const WAIT_STRETCH_MS = 10000;

// Notes the id of every terminal session the page starts, as the core
// answers it, in `window.__qvTerminals`.
const RECORD_TERMINALS = `
  window.__qvTerminals = [];
  const asked = new Set();
  document.addEventListener("__qv_call", (e) => {
    try { const call = JSON.parse(e.detail); if (call.cmd === "pty_spawn") asked.add(call.id); } catch {}
  }, true);
  document.addEventListener("__qv_reply", (e) => {
    try { const r = JSON.parse(e.detail); if (asked.delete(r.id) && r.ok) window.__qvTerminals.push(r.value); } catch {}
  }, true);`;

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.terminals = [];
  }

  static async start(driverUrl, binary, args = []) {
    const body = {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
        },
      },
    };
    const res = await fetch(`${driverUrl}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`session: ${JSON.stringify(json)}`);
    return new Session(driverUrl, json.value.sessionId);
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
    return json.value;
  }

  execute(script, args = []) {
    return this.request("POST", "/execute/sync", { script, args });
  }

  // The script gets a `done` callback as its last argument.
  executeAsync(script, args = []) {
    return this.request("POST", "/execute/async", { script, args });
  }

  async find(css) {
    const el = await this.request("POST", "/element", { using: "css selector", value: css });
    return Object.values(el)[0];
  }

  async findAll(css) {
    const els = await this.request("POST", "/elements", { using: "css selector", value: css });
    return els.map((el) => Object.values(el)[0]);
  }

  click(id) {
    return this.request("POST", `/element/${id}/click`, {});
  }

  // Finds and clicks an element, retrying while it is still appearing.
  async clickWhenReady(css, timeout = 10000) {
    const until = Date.now() + timeout;
    for (;;) {
      try {
        const id = await this.find(css);
        await this.execute("arguments[0].scrollIntoView({ block: 'center' })", [{ "element-6066-11e4-a52e-4f735466cecf": id }]);
        return await this.click(id);
      } catch (e) {
        if (Date.now() > until) throw e;
        await new Promise((r) => setTimeout(r, 200));
      }
    }
  }

  // Types into an element; "\uE009" (Control) and "\uE008" (Shift) stay
  // held until "\uE000".
  sendKeys(id, text) {
    return this.request("POST", `/element/${id}/value`, { text });
  }

  text(id) {
    return this.request("GET", `/element/${id}/text`);
  }

  // Reloads the page after the script ran, and waits for the new page's app.
  // The terminal sessions the old page started are kept in `terminals`: a
  // reload leaves them running in the core.
  async reloadAfter(script = "", args = []) {
    const started = await this.execute(
      `const started = window.__qvTerminals ?? []; ${script}; window.__qvStale = 1; setTimeout(() => location.reload(), 0); return started;`,
      args,
    );
    this.terminals.push(...(started ?? []));
    await this.waitFor("return !window.__qvStale && document.querySelector('[data-testid=app]') !== null");
    await this.execute(RECORD_TERMINALS);
  }

  // Ends the terminal sessions the test started in this window (every
  // session a page reloaded through reloadAfter asked for) and leaves the
  // window to the next test.
  async release() {
    const ids = this.terminals;
    this.terminals = [];
    try {
      ids.push(...(await this.execute("return window.__qvTerminals ?? []")));
    } catch {
      // The page is gone: what it started is in `ids` up to its last reload.
    }
    for (const id of ids) await this.invoke("pty_kill", { id }).catch(() => {});
  }

  // Scripts and look-ups go into the frame element `id`, or back to the parent.
  switchToFrame(id) {
    return this.request("POST", "/frame", { id: { "element-6066-11e4-a52e-4f735466cecf": id } });
  }

  switchToParent() {
    return this.request("POST", "/frame/parent", {});
  }

  url() {
    return this.request("GET", "/url");
  }

  async screenshot() {
    return Buffer.from(await this.request("GET", "/screenshot"), "base64");
  }

  // Asks `script` (a function body) every `interval` ms until it gives a
  // truthy value, and returns that value. The asking happens inside the page,
  // a stretch at a time: a round trip through the driver for every ask would
  // cost the page, the application and the driver far more than the check.
  async waitFor(script, { timeout = 15000, interval = 100 } = {}) {
    const until = Date.now() + timeout;
    for (;;) {
      let answer = null;
      try {
        answer = await this.executeAsync(
          `const [stretch, interval, done] = arguments;
           const check = () => { ${script}\n};
           const end = performance.now() + stretch;
           // A check may answer with a promise, as a script the driver runs may.
           const ask = () =>
             Promise.resolve()
               .then(check)
               .then(
                 (value) => (value || performance.now() >= end ? done({ value }) : setTimeout(ask, interval)),
                 (e) => done({ error: String((e && e.stack) || e) }),
               );
           ask();`,
          [Math.max(0, Math.min(until - Date.now(), WAIT_STRETCH_MS)), interval],
        );
      } catch (e) {
        // A script that meets a page being unloaded (a reload under way) is
        // asked again of the next page.
        if (!/unload|no such frame/.test(String(e.message))) throw e;
      }
      if (answer?.error) throw new Error(`${answer.error}\nwhile waiting for: ${script}`);
      if (answer?.value) return answer.value;
      if (Date.now() > until) throw new Error(`timed out waiting for: ${script}`);
      if (answer === null) await new Promise((r) => setTimeout(r, interval));
    }
  }

  // Calls a core command through the page's own transport and returns
  // {ok, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       const id = 1e9 + Math.floor(Math.random() * 1e9);
       const onReply = (e) => {
         const r = JSON.parse(e.detail);
         if (r.id !== id) return;
         document.removeEventListener("__qv_reply", onReply);
         done(r.ok ? { ok: true, value: r.value } : { ok: false, error: r.error });
       };
       document.addEventListener("__qv_reply", onReply);
       document.dispatchEvent(new CustomEvent("__qv_call", { detail: JSON.stringify({ id, cmd, args }) }));`,
      [cmd, args],
    );
  }

  // Sends a call's text as it is (it need not be valid JSON) and returns the
  // parsed reply that carries `id`.
  invokeText(text, id) {
    return this.executeAsync(
      `const [text, id, done] = arguments;
       const onReply = (e) => {
         const r = JSON.parse(e.detail);
         if (r.id !== id) return;
         document.removeEventListener("__qv_reply", onReply);
         done(r);
       };
       document.addEventListener("__qv_reply", onReply);
       document.dispatchEvent(new CustomEvent("__qv_call", { detail: text }));`,
      [text, id],
    );
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: "DELETE" });
    } catch {
      // The driver may already be gone.
    }
  }
}
