// The processes of the application under test, found through /proc.
import fs from "node:fs";

/** The parent of a process, as /proc tells it. */
export function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/**
 * The application process the driver started on this run's display. Other
 * runs have displays of their own. The driver started the application's
 * guard, whose child the application is; a keeper the application forked
 * for a run of its own shares its program and display but has the
 * application as its parent, so it is passed over.
 */
export function appProcess() {
  const mark = `DISPLAY=${process.env.DISPLAY}\0`;
  const exe = fs.realpathSync(process.env.QV_EXE);
  const ours = (pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === exe && fs.readFileSync(`/proc/${pid}/environ`, "latin1").includes(mark);
    } catch {
      return false; // gone meanwhile, or not ours to read
    }
  };
  const guard = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "qv-guard";
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    if (!ours(pid)) continue;
    try {
      if (guard(pid)) continue;
      const parent = parentOf(pid);
      if (!ours(parent) || guard(parent)) return Number(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  throw new Error("no application process on this display");
}
