// Ties a path as a program printed it to one file of the project map.
import type { Resolve } from "./detector";

// Backslashes become "/"; a file URL keeps its absolute path ("file:///p/a"
// is "/p/a").
function normalise(text: string): string {
  return text.replace(/\\/g, "/").replace(/^file:\/\//, "");
}

export function projectFileResolver(root: string | null, files: ReadonlySet<string>): Resolve {
  const prefix = root ? normalise(root).replace(/\/+$/, "").toLowerCase() : "";
  return (text) => {
    let path = normalise(text);
    if (prefix !== "" && path.toLowerCase().startsWith(`${prefix}/`)) path = path.slice(prefix.length + 1);
    if (path.startsWith("./")) path = path.slice(2);
    if (files.has(path)) return path;
    // A bare or partial path: only a single file ending with it counts.
    const suffix = `/${path}`;
    let match: string | null = null;
    for (const id of files) {
      if (!id.endsWith(suffix)) continue;
      if (match !== null) return null;
      match = id;
    }
    return match;
  };
}
