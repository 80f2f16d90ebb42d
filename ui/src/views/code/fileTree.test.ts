import { describe, expect, it } from "vitest";
import { foldersOf, treeRows } from "./fileTree";

const paths = ["src/b.ts", "README.md", "src/a/x.ts", "src/A.ts", "lib", "lib/y.py", "a.txt"];
const show = (rows: ReturnType<typeof treeRows>) => rows.map((r) => `${"  ".repeat(r.depth)}${r.kind === "folder" ? (r.open ? "v " : "> ") : ""}${r.name}`);

describe("treeRows", () => {
  it("puts folders first, sorts by name, and opens only expanded folders", () => {
    expect(show(treeRows(paths, new Set(["src"]), ""))).toEqual([
      "> lib",
      "v src",
      "  > a",
      "  A.ts",
      "  b.ts",
      "a.txt",
      "lib",
      "README.md",
    ]);
  });

  it("keeps a file and a folder of the same name apart", () => {
    const rows = treeRows(paths, new Set(["lib"]), "");
    expect(rows.filter((r) => r.name === "lib").map((r) => r.kind)).toEqual(["folder", "file"]);
    expect(rows.find((r) => r.name === "y.py")).toMatchObject({ path: "lib/y.py", depth: 1 });
  });

  it("filters by path ignoring case, with every folder open", () => {
    expect(show(treeRows(paths, new Set(), "X.T"))).toEqual(["v src", "  v a", "    x.ts"]);
    expect(treeRows(paths, new Set(), "nothing")).toEqual([]);
  });

  it("lists the folders on the way to a file", () => {
    expect(foldersOf("a/b/c.ts")).toEqual(["a", "a/b"]);
    expect(foldersOf("c.ts")).toEqual([]);
  });
});
