// Saves a screenshot of the window: node tests/e2e/screenshot.mjs OUT.png [script]
// (run through tests/e2e/run.sh's environment: QV_DRIVER and QV_EXE).
import fs from "node:fs";
import { Session } from "./webdriver.mjs";

const [out, script] = process.argv.slice(2);
const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
try {
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  if (script) await s.execute(script);
  await new Promise((r) => setTimeout(r, 1500));
  fs.writeFileSync(out, await s.screenshot());
} finally {
  await s.close();
}
