import { describe, expect, it } from "vitest";
import { shortNumber, projectNameOf } from "../lib/format";
import { badgeText, fileIdPath, healthCounts, healthItem, projectHealth, statusByPath, strainText, type MapLite, type MapStatus } from "./derive";

describe("shortNumber", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [1234, "1.2k"],
    [1250, "1.3k"],
    [9949, "9.9k"],
    [9999, "10.0k"],
    [10000, "10k"],
    [12345, "12k"],
    [12500, "13k"],
    [1234567, "1235k"],
  ])("%d shows as %s", (n, text) => {
    expect(shortNumber(n)).toBe(text);
  });
});

describe("title and status bar figures", () => {
  it.each([
    [0, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
  ])("badge for %d is %s", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });

  it.each([
    ["/home/dev/shop", "shop"],
    ["/home/dev/shop/", "shop"],
    ["C:\\", "C:"],
    ["C:\\Users\\dev\\app", "app"],
    ["/", "/"],
  ])("project %s is named %s", (root, name) => {
    expect(projectNameOf(root)).toBe(name);
  });

  const map = (...statuses: MapStatus[]): MapLite => ({
    nodes: [
      ...statuses.map((status, i) => ({ id: `f${i}`, kind: "file", label: `f${i}`, status })),
      { id: "pkg", kind: "package", label: "pkg", status: "broken" as const },
    ],
  });

  it.each([
    { name: "no map", m: null, item: null, dot: null },
    { name: "all unchecked", m: map("unknown", "unknown"), item: null, dot: "unknown" },
    { name: "one verified", m: map("ok", "unknown"), item: { tone: "ok", text: "1 file verified" }, dot: "unknown" },
    { name: "at risk beats verified", m: map("ok", "risk", "risk"), item: { tone: "risk", text: "2 files at risk" }, dot: "risk" },
    { name: "broken beats all", m: map("ok", "risk", "broken"), item: { tone: "broken", text: "1 broken file" }, dot: "broken" },
    { name: "two broken", m: map("broken", "broken", "unknown"), item: { tone: "broken", text: "2 broken files" }, dot: "broken" },
  ])("$name", ({ m, item, dot }) => {
    const result = healthItem(m ? healthCounts(m) : null);
    if (item === null) expect(result).toBeNull();
    else expect(result).toMatchObject(item);
    expect(projectHealth(m)).toBe(dot);
  });

  it("says how the health item was counted", () => {
    expect(healthItem(healthCounts(map("ok", "ok", "risk", "unknown")))?.tooltip).toBe(
      "2 verified · 1 at risk · 0 broken · 1 not checked",
    );
  });

  it.each([
    [true, true, "Low memory, running lighter"],
    [true, false, "Low memory, running lighter"],
    [false, true, "PC is busy, running lighter"],
    [false, false, null],
  ])("strain with low memory %s and throttled %s", (low, busy, text) => {
    expect(strainText(low, busy)).toBe(text);
  });
});

describe("a map file's path", () => {
  it.each([
    ["src/a.ts", "src/a.ts"],
    ["src/100%25.ts", "src/100%.ts"],
    ["a%5Cb.ts", "a\\b.ts"],
    ["caf\u00e9/x.ts", "caf\u00e9/x.ts"],
    // A byte that is no UTF-8 has no place in a path of the page.
    ["x%FF.ts", "x%FF.ts"],
  ])("of %s is %s", (id, path) => {
    expect(fileIdPath(id)).toBe(path);
  });
});

describe("a file's status by its path", () => {
  it("finds a file whose name holds % by the path the file list has", () => {
    const map: MapLite = {
      nodes: [
        { id: "src/100%25.ts", kind: "file", label: "100%25.ts", status: "broken" },
        { id: "pkg:react", kind: "package", label: "react", status: "unknown" },
      ],
    };
    const statusOf = statusByPath(map);
    expect(statusOf("src/100%.ts")).toBe("broken");
    expect(statusOf("src/100%25.ts")).toBeUndefined();
    expect(statusOf("pkg:react")).toBeUndefined();
  });
});
