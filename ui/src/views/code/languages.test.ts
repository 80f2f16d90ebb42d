import { describe, expect, it } from "vitest";
import { extensionOf, languageLabel, languagePack } from "./languages";

describe("languages", () => {
  it.each([
    ["src/a.ts", "TypeScript"],
    ["App.TSX", "TypeScript JSX"],
    ["x.mjs", "JavaScript"],
    ["x.cjs", "JavaScript"],
    ["a.jsx", "JavaScript JSX"],
    ["m.py", "Python"],
    ["lib.rs", "Rust"],
    ["s.scss", "SCSS"],
    ["Cargo.toml", "TOML"],
    ["ci.yml", "YAML"],
    ["Makefile", "Plain text"],
    [".gitignore", "Plain text"],
    ["dir.v2/notes", "Plain text"],
  ])("%s reads as %s", (path, label) => {
    expect(languageLabel(path)).toBe(label);
  });

  it("takes the text after the last dot of the name", () => {
    expect(extensionOf("a/b.c/d.TAR.GZ")).toBe("gz");
    expect(extensionOf("a/b.c/d")).toBe("");
  });

  it("loads each pack once and nothing for plain text", async () => {
    const first = languagePack("a.py");
    expect(languagePack("b.py")).toBe(first);
    expect(await languagePack("Makefile")).toEqual([]);
    expect(await first).toBeTruthy();
  });
});
