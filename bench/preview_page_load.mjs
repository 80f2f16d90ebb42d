// Loads a dev server's page the way a browser does, and times it: the HTML,
// then every module script it names and every module those import, found
// in the answers as they arrive, over at most six kept connections.
// Usage: node bench/preview_page_load.mjs DIRECT_URL PROXY_URL [rounds]
// Loads the page directly and through the proxy in turn, so that a busy
// machine weighs on both alike, and prints the number of modules, the
// median load time of each in milliseconds and the median of the rounds'
// ratios (proxy over direct). A first round of each, in which the dev
// server compiles the modules, is not counted.
import http from "node:http";

const [direct, proxy, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 30);

const SCRIPT_SRC = /<script\b[^>]*\btype=["']module["'][^>]*\bsrc=["']([^"']+)["']/g;
const IMPORTS = /(?:\bimport|\bexport)\s*(?:[^'"();]*?\bfrom\s*)?["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;

function get(agent, url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { agent, headers: { accept: "*/*" } }, (response) => {
      const chunks = [];
      response.on("data", (c) => chunks.push(c));
      response.on("end", () => {
        if (response.statusCode !== 200) reject(new Error(`${url}: ${response.statusCode}`));
        else resolve(Buffer.concat(chunks).toString("utf8"));
      });
      response.on("error", reject);
    });
    request.on("error", reject);
  });
}

async function loadPage(base) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });
  const seen = new Set();
  const pending = [];
  const start = performance.now();
  const fetchModule = (url) => {
    if (seen.has(url)) return;
    seen.add(url);
    pending.push(
      get(agent, url).then((text) => {
        for (const m of text.matchAll(IMPORTS)) {
          const spec = m[1] ?? m[2];
          if (spec.startsWith("/") || spec.startsWith(".")) fetchModule(new URL(spec, url).href);
        }
      }),
    );
  };
  const html = await get(agent, `${base}/`);
  for (const m of html.matchAll(SCRIPT_SRC)) fetchModule(new URL(m[1], `${base}/`).href);
  while (pending.length > 0) await pending.shift();
  const ms = performance.now() - start;
  agent.destroy();
  return { ms, modules: seen.size };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const times = { direct: [], proxy: [], ratio: [] };
let modules = 0;
for (let i = 0; i <= rounds; i++) {
  const a = await loadPage(direct);
  const b = await loadPage(proxy);
  if (a.modules !== b.modules) throw new Error(`${a.modules} modules directly, ${b.modules} through the proxy`);
  modules = a.modules;
  if (i === 0) continue;
  times.direct.push(a.ms);
  times.proxy.push(b.ms);
  times.ratio.push(b.ms / a.ms);
}
console.log(`${modules} ${median(times.direct).toFixed(1)} ${median(times.proxy).toFixed(1)} ${median(times.ratio).toFixed(2)}`);
