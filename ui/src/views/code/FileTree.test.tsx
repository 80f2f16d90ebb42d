import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { FileTree } from "./FileTree";
import { stubResizeObserver } from "../../test/stubs";

beforeAll(() => {
  stubResizeObserver();
});
afterEach(cleanup);

// The tree as the view holds it: folders open and close in its own state.
function Tree(props: { files: string[]; onOpen: (path: string) => void }) {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggle = (path: string) =>
    setExpanded((e) => {
      const next = new Set(e);
      if (!next.delete(path)) next.add(path);
      return next;
    });
  return <FileTree files={props.files} expanded={expanded} active={null} nodes={new Map()} onToggle={toggle} onOpen={props.onOpen} />;
}

const rows = () => screen.queryAllByRole("treeitem");
const focused = () => (document.activeElement as HTMLElement).title;
const key = (k: string) => act(() => void fireEvent.keyDown(document.activeElement!, { key: k }));

describe("FileTree", () => {
  it("keeps only the rows in sight in the page, however many match", () => {
    const files = Array.from({ length: 3000 }, (_, i) => `pkg/lib/file${String(i).padStart(4, "0")}.ts`);
    render(<Tree files={files} onOpen={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Filter files"), { target: { value: "file" } });
    expect(rows().length).toBeLessThan(60);
    expect(rows()[0].title).toBe("pkg");
    // Scrolled down, the rows there are drawn instead.
    const list = screen.getByRole("tree");
    list.scrollTop = 1000 * 24;
    fireEvent.scroll(list);
    expect(rows().length).toBeLessThan(60);
    expect(rows().map((r) => r.title)).toContain("pkg/lib/file0998.ts");
    // The space of the whole list stays, so the scroll bar tells its length.
    expect((document.querySelector(".code-rows-space") as HTMLElement).style.height).toBe(`${3002 * 24}px`);
  });

  it("is one Tab stop that the arrow keys move through, open and close", () => {
    const onOpen = vi.fn();
    render(<Tree files={["src/a.ts", "src/b.ts", "README.md"]} onOpen={onOpen} />);
    expect(rows().filter((r) => r.tabIndex === 0).map((r) => r.title)).toEqual(["src"]);
    act(() => rows()[0].focus());
    key("ArrowRight");
    expect(rows().map((r) => r.title)).toEqual(["src", "src/a.ts", "src/b.ts", "README.md"]);
    key("ArrowRight");
    expect(focused()).toBe("src/a.ts");
    key("ArrowDown");
    expect(focused()).toBe("src/b.ts");
    expect(rows().filter((r) => r.tabIndex === 0).map((r) => r.title)).toEqual(["src/b.ts"]);
    key("Enter");
    expect(onOpen).toHaveBeenCalledWith("src/b.ts");
    key("ArrowLeft");
    expect(focused()).toBe("src");
    key("ArrowLeft");
    expect(rows().map((r) => r.title)).toEqual(["src", "README.md"]);
    key("End");
    expect(focused()).toBe("README.md");
  });

  it("opens the first match on Enter in the filter, or the one chosen with the arrows", () => {
    const onOpen = vi.fn();
    render(<Tree files={["docs/guide.md", "src/app.ts", "src/app.test.ts", "README.md"]} onOpen={onOpen} />);
    const filter = screen.getByLabelText("Filter files");
    fireEvent.change(filter, { target: { value: "app" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    expect(onOpen).toHaveBeenLastCalledWith("src/app.test.ts");
    act(() => filter.focus());
    fireEvent.keyDown(filter, { key: "ArrowDown" });
    expect(focused()).toBe("src/app.test.ts");
    key("ArrowDown");
    act(() => filter.focus());
    fireEvent.keyDown(filter, { key: "Enter" });
    expect(onOpen).toHaveBeenLastCalledWith("src/app.ts");
  });
});
