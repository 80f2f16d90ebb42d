import type { ShellInfo } from "../../host/machine";

/** The detected shell that is the machine's default, by name; else the default as given. */
export function shellHint(defaultShell: string, shells: readonly ShellInfo[] | null): string {
  const want = defaultShell.toLowerCase();
  const hit = shells?.find((s) => {
    const path = s.path.toLowerCase();
    return path === want || path.endsWith(`\\${want}`) || path.endsWith(`/${want}`);
  });
  return hit ? hit.name : defaultShell;
}
