// What the Preview view offers before a dev server runs: the project's own
// start scripts, run with the package manager its lock file names, and the
// address typed into the connect form made into a dev server address.
import { fileRead, type FileReadResult } from "../../host/commands";

/** `runs` is the script's own text, shown on its button so the user sees what starts. */
export type StartCommand = { script: string; command: string; runs: string };

type Manager = "npm" | "pnpm" | "yarn" | "bun";
type ReadFile = (root: string, path: string) => Promise<FileReadResult>;

// The first lock file present names the manager; npm when there is none.
const LOCK_FILES: [string, Manager][] = [
  ["pnpm-lock.yaml", "pnpm"],
  ["yarn.lock", "yarn"],
  ["bun.lockb", "bun"],
  ["bun.lock", "bun"],
];

const START_SCRIPTS = ["dev", "start", "serve", "preview"];

async function exists(read: ReadFile, root: string, path: string): Promise<boolean> {
  try {
    // A binary or very large lock file still counts: it opened.
    await read(root, path);
    return true;
  } catch {
    return false;
  }
}

function commandFor(manager: Manager, script: string): string {
  if (manager === "npm") return `npm run ${script}`;
  if (manager === "yarn" && script === "start") return "yarn start";
  return `${manager} run ${script}`;
}

/** The dev, start, serve and preview scripts of the root's package.json, in that order. */
export async function findStartCommands(root: string, read: ReadFile = fileRead): Promise<StartCommand[]> {
  let scripts: unknown;
  try {
    const pkg = await read(root, "package.json");
    if (!pkg.text) return [];
    scripts = (JSON.parse(pkg.text) as { scripts?: unknown } | null)?.scripts;
  } catch {
    return [];
  }
  let manager: Manager = "npm";
  for (const [file, name] of LOCK_FILES) {
    if (await exists(read, root, file)) {
      manager = name;
      break;
    }
  }
  if (!scripts || typeof scripts !== "object") return [];
  const table = scripts as Record<string, unknown>;
  return START_SCRIPTS.filter((s) => typeof table[s] === "string" && table[s] !== "").map((script) => ({
    script,
    command: commandFor(manager, script),
    runs: table[script] as string,
  }));
}

/** The connect field's text as a dev server address, or null when it is empty. */
export function connectAddress(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  if (trimmed.startsWith("http://") || trimmed.startsWith("https://")) return trimmed;
  if (/^[0-9]+$/.test(trimmed)) return `http://localhost:${trimmed}`;
  return `http://${trimmed}`;
}
