// Helpers shared by the end-to-end tests of terminal panes.
import { Session } from "./webdriver.mjs";

// Starts the application on `project`, past the first-run screen, at the low
// tier, whose DOM renderer draws terminal rows that can be read.
export async function openProject(project) {
  const s = await Session.start(process.env.QV_DRIVER, process.env.QV_EXE);
  await s.waitFor("return document.querySelector('[data-testid=app]') !== null");
  await s.reloadAfter(
    `localStorage.setItem('quorvallen.onboarded', '1');
     localStorage.setItem('quorvallen.tierOverride', 'low');
     localStorage.setItem('quorvallen.project', arguments[0]);`,
    [project],
  );
  return s;
}

// Types into the last pane's terminal.
export async function typeInto(s, text) {
  const areas = await s.findAll(".xterm-helper-textarea");
  await s.sendKeys(areas[areas.length - 1], text);
}
