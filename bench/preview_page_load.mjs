// Loads a dev server's page the way a browser does, and times it: the HTML,
// then every module script it names and every module those import, found
// in the answers as they arrive, over at most six kept connections.
// Usage: node bench/preview_page_load.mjs URL [rounds]
// Prints the number of modules and the median load time in milliseconds;
// the first round, in which the dev server compiles the modules, is not
// counted.
import http from "node:http";

const [base, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 15);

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

async function loadPage() {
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

const times = [];
let modules = 0;
for (let i = 0; i <= rounds; i++) {
  const { ms, modules: n } = await loadPage();
  modules = n;
  if (i > 0) times.push(ms);
}
times.sort((a, b) => a - b);
console.log(`${modules} ${times[Math.floor(times.length / 2)].toFixed(1)}`);
