import { pickFolder } from "../host/plugins";
import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";

export type FrameStart = { root: string | null; firstRun: boolean };

/** What the frame reads from storage when the page starts; failures read as absent. */
export function readFrameStart(): FrameStart {
  return {
    root: readStorage(STORAGE_KEYS.project),
    firstRun: readStorage(STORAGE_KEYS.onboarded) === null,
  };
}

/** Asks for a project folder; the chosen path is stored. Cancel or failure gives null. */
export async function chooseProjectFolder(): Promise<string | null> {
  let chosen: string | null;
  try {
    chosen = await pickFolder();
  } catch {
    return null;
  }
  if (typeof chosen !== "string" || chosen === "") return null;
  writeStorage(STORAGE_KEYS.project, chosen);
  return chosen;
}

export function markOnboarded(): void {
  writeStorage(STORAGE_KEYS.onboarded, "1");
}
