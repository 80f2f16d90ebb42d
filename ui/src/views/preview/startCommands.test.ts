import { describe, expect, it } from "vitest";
import type { FileReadResult } from "../../host/commands";
import { connectAddress, findStartCommands } from "./startCommands";

// A project as file_read sees it: a text per present file; a file given as
// null opens but is binary.
function project(files: Record<string, string | null>) {
  return async (_root: string, path: string): Promise<FileReadResult> => {
    if (!(path in files)) throw "No such file";
    const text = files[path];
    return { text: text ?? "", unsupported: text === null ? "Binary file" : null, crlf: false, mtime: 1 };
  };
}

const ALL = JSON.stringify({ scripts: { preview: "vite preview", build: "vite build", dev: "vite", start: "node s", serve: "x" } });

type Case = { name: string; files: Record<string, string | null>; commands: string[] };

describe("start commands", () => {
  it.each<Case>([
    { name: "npm without a lock file", files: { "package.json": ALL }, commands: ["npm run dev", "npm run start", "npm run serve", "npm run preview"] },
    {
      name: "pnpm before yarn",
      files: { "package.json": ALL, "pnpm-lock.yaml": "", "yarn.lock": "" },
      commands: ["pnpm run dev", "pnpm run start", "pnpm run serve", "pnpm run preview"],
    },
    {
      name: "yarn starts without run",
      files: { "package.json": ALL, "yarn.lock": "" },
      commands: ["yarn run dev", "yarn start", "yarn run serve", "yarn run preview"],
    },
    {
      name: "a binary bun lock",
      files: { "package.json": JSON.stringify({ scripts: { dev: "vite", preview: "vite preview" } }), "bun.lockb": null },
      commands: ["bun run dev", "bun run preview"],
    },
    {
      name: "empty and non-text scripts are left out",
      files: { "package.json": JSON.stringify({ scripts: { dev: "", start: 3, serve: "s" } }) },
      commands: ["npm run serve"],
    },
    { name: "no scripts", files: { "package.json": "{}" }, commands: [] },
    { name: "package.json that is null", files: { "package.json": "null" }, commands: [] },
    { name: "broken package.json", files: { "package.json": "{ scripts" }, commands: [] },
    { name: "no package.json", files: {}, commands: [] },
  ])("$name", async ({ files, commands }) => {
    const found = await findStartCommands("/p", project(files));
    expect(found.map((c) => c.command)).toEqual(commands);
  });

  it("names the script each command runs and what the script itself runs", async () => {
    const found = await findStartCommands("/p", project({ "package.json": ALL, "yarn.lock": "" }));
    expect(found[1]).toEqual({ script: "start", command: "yarn start", runs: "node s" });
  });
});

describe("connect address", () => {
  it.each([
    ["  http://localhost:5173/app ", "http://localhost:5173/app"],
    ["https://example.test", "https://example.test"],
    ["5173", "http://localhost:5173"],
    ["localhost:3000", "http://localhost:3000"],
    ["192.168.1.4:8080/x", "http://192.168.1.4:8080/x"],
    ["   ", null],
  ])("%j gives %j", (text, address) => {
    expect(connectAddress(text)).toBe(address);
  });
});
