import { describe, expect, it } from "vitest";
import { shellHint } from "./shellHint";

const shells = [
  { name: "Bash", path: "/usr/bin/bash" },
  { name: "Zsh", path: "/usr/bin/zsh" },
  { name: "PowerShell 7", path: "C:\\Program Files\\PowerShell\\7\\PWSH.EXE" },
];

describe("shellHint", () => {
  it.each([
    ["/usr/bin/zsh", shells, "Zsh"],
    ["bash", shells, "Bash"],
    ["pwsh.exe", shells, "PowerShell 7"],
    ["/bin/bash", shells, "/bin/bash"],
    ["fish", shells, "fish"],
    ["/usr/bin/zsh", null, "/usr/bin/zsh"],
    ["sh", [{ name: "Bash", path: "/usr/bin/bash" }], "sh"],
  ])("default %s -> %s", (def, list, hint) => {
    expect(shellHint(def, list)).toBe(hint);
  });
});
