// The user's preferences: one page-wide object kept in local storage, loaded
// once before the frame mounts, observable by components that redraw on change.
import { useSyncExternalStore } from "react";
import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";

export type AppSettings = {
  fontSize: number;
  shell: string | null;
  checkpoints: boolean;
  autoReview: boolean;
  darkTerminals: boolean;
  // Keys written by other versions stay as stored and are written back.
  [other: string]: unknown;
};

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  fontSize: 12.5,
  shell: null,
  checkpoints: true,
  autoReview: true,
  darkTerminals: false,
});

type Listener = () => void;

let current: AppSettings = { ...DEFAULT_SETTINGS };
const listeners = new Set<Listener>();

/** Defaults overlaid key by key with the stored object; any failure leaves the defaults. */
export function loadSettings(): AppSettings {
  const next: AppSettings = { ...DEFAULT_SETTINGS };
  const text = readStorage(STORAGE_KEYS.settings);
  if (text !== null) {
    try {
      const stored: unknown = JSON.parse(text);
      if (stored !== null && typeof stored === "object" && !Array.isArray(stored)) Object.assign(next, stored);
    } catch {
      // Not JSON: the defaults stand; the next update replaces the text.
    }
  }
  current = next;
  return current;
}

export function currentSettings(): AppSettings {
  return current;
}

export function updateSettings(patch: Partial<AppSettings>): void {
  current = { ...current, ...patch };
  writeStorage(STORAGE_KEYS.settings, JSON.stringify(current));
  for (const listener of [...listeners]) listener();
}

export function subscribeSettings(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSettings(): AppSettings {
  return useSyncExternalStore(subscribeSettings, currentSettings, currentSettings);
}

/** One step of the text-size stepper, landing on the half-point grid. */
export function stepFontSize(size: number, direction: 1 | -1): number {
  return Math.floor((size + 0.5 * direction) * 2 + 0.5) / 2;
}

export const FONT_MIN = 10;
export const FONT_MAX = 18;
