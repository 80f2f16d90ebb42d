import { describe, expect, it, vi } from "vitest";
import type { MapNodeLite } from "../frame/derive";
import { buildCommands, type PaletteContext } from "./entries";

describe("the palette's files", () => {
  it("name and open a file whose name holds % by its path", () => {
    const openFile = vi.fn();
    const files: MapNodeLite[] = [
      { id: "src/100%25.ts", kind: "file", label: "100%25.ts", status: "unknown" },
      { id: "pkg:react", kind: "package", label: "react", status: "unknown" },
    ];
    const noop = () => {};
    const context: PaletteContext = {
      agents: [], atCapacity: false, gitReady: false, isRepo: false, hasProject: true, focusedPane: null, maximizedPane: null, files,
      openShell: noop, startAgent: noop, installAgent: noop, toggleZoom: noop, closeFocused: noop, openProject: noop, navigate: noop,
      checkpoint: noop, newTask: noop, openFile,
    };
    const entries = buildCommands(context).filter((e) => e.group === "Files");
    expect(entries.map((e) => [e.label, e.hint])).toEqual([["100%.ts", "src/100%.ts"]]);
    entries[0].run();
    expect(openFile).toHaveBeenCalledWith("src/100%.ts");
  });
});
