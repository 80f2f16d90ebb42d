import { describe, expect, it } from "vitest";
import { ProjectFiles } from "./projectFiles";

// A file_list whose answers the test hands out, in any order.
function lister() {
  const pending: { root: string; settle: (files: string[] | null) => void }[] = [];
  const list = (root: string) =>
    new Promise<string[]>((resolve, reject) => pending.push({ root, settle: (f) => (f ? resolve(f) : reject("gone")) }));
  return { list, pending };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("ProjectFiles", () => {
  it("takes the latest answer for the open project, keeps an equal list as it was, and empties on failure", async () => {
    const { list, pending } = lister();
    const store = new ProjectFiles(list);
    store.configure("/a");
    store.refresh();
    pending[1].settle(["b.ts", "README.md"]);
    pending[0].settle(["old.ts"]);
    await tick();
    const first = store.getSnapshot().files;
    expect(first).toEqual(["b.ts", "README.md"]);
    store.refresh();
    pending[2].settle(["b.ts", "README.md"]);
    await tick();
    expect(store.getSnapshot().files).toBe(first);

    // Another project starts empty; a late answer for the first is dropped.
    store.refresh();
    store.configure("/b");
    expect(store.getSnapshot()).toEqual({ root: "/b", files: [] });
    pending[3].settle(["a-only.ts"]);
    pending[4].settle(null);
    await tick();
    expect(store.getSnapshot()).toEqual({ root: "/b", files: [] });
  });
});
