// The errors the previewed page throws: tied to a project file where the
// browser's stack names one, and kept as a short list where repeats count
// up instead of piling on.

export type PageError = {
  message: string;
  /** Project-relative path, or null when the error names no project file. */
  file: string | null;
  line: number | null;
  /** Milliseconds since the Unix epoch of the last occurrence. */
  at: number;
  count: number;
};

export const PAGE_ERRORS_KEPT = 40;

// A place in a stack as a browser prints it: an http(s) address whose path is
// the project's own source (not a dependency under node_modules, nor a dev
// server's virtual "/@..." module), an optional query, and a line number.
const STACK_PLACE =
  /https?:\/\/[^/\s)]+\/((?!node_modules|@)[^\s):?]+\.(?:js|jsx|ts|tsx|vue|svelte|mjs))(?:\?[^\s):]*)?:(\d+)/g;

export type Located = { file: string; line: number };

/** The first place in the stack or message that resolves to a project file. */
export function locateError(stack: string, message: string, resolve: (path: string) => string | null): Located | null {
  for (const match of `${stack}\n${message}`.matchAll(STACK_PLACE)) {
    const file = resolve(match[1]);
    if (file !== null) return { file, line: Number(match[2]) };
  }
  return null;
}

/** The message as the page shows it: without the browser's leading "Uncaught". */
export function errorMessage(message: string): string {
  return message.replace(/^Uncaught\s*/, "");
}

/** The list after one more occurrence: a repeat counts up in place, a new error goes first. */
export function addPageError(list: readonly PageError[], message: string, where: Located | null, at: number): PageError[] {
  const file = where?.file ?? null;
  const index = list.findIndex((e) => e.message === message && e.file === file);
  if (index >= 0) {
    const next = [...list];
    next[index] = { ...list[index], count: list[index].count + 1, at };
    return next;
  }
  const entry: PageError = { message, file, line: where?.line ?? null, at, count: 1 };
  return [entry, ...list].slice(0, PAGE_ERRORS_KEPT);
}

/** All occurrences, for the bar's errors button. */
export function errorTotal(list: readonly PageError[]): number {
  return list.reduce((sum, e) => sum + e.count, 0);
}
