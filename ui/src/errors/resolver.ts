// Ties a path as a program printed it to one file of the project map.
import type { Resolve } from "./detector";

// Backslashes become "/"; a file URL keeps its absolute path ("file:///p/a"
// is "/p/a").
function normalise(text: string): string {
  return text.replace(/\\/g, "/").replace(/^file:\/\//, "");
}

export function projectFileResolver(root: string | null, files: ReadonlySet<string>): Resolve {
  const prefix = root ? normalise(root).replace(/\/+$/, "").toLowerCase() : "";
  // The ids by file name, made at the first path that is not an id: a flood
  // of frames outside the project (a Python program's stdlib frames) then
  // looks at the few files of that name, not at every file of the map.
  let byName: Map<string, string[]> | null = null;
  const named = (name: string): readonly string[] => {
    if (byName === null) {
      byName = new Map();
      for (const id of files) {
        const key = id.slice(id.lastIndexOf("/") + 1);
        const list = byName.get(key);
        if (list) list.push(id);
        else byName.set(key, [id]);
      }
    }
    return byName.get(name) ?? [];
  };
  return (text) => {
    let path = normalise(text);
    if (prefix !== "" && path.toLowerCase().startsWith(`${prefix}/`)) path = path.slice(prefix.length + 1);
    if (path.startsWith("./")) path = path.slice(2);
    if (files.has(path)) return path;
    // A bare or partial path: only a single file ending with it counts.
    const suffix = `/${path}`;
    let match: string | null = null;
    for (const id of named(path.slice(path.lastIndexOf("/") + 1))) {
      if (!id.endsWith(suffix)) continue;
      if (match !== null) return null;
      match = id;
    }
    return match;
  };
}
