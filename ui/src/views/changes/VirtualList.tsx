import { useEffect, useRef, type KeyboardEvent, type ReactNode, type Ref } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";

export type ListItem = {
  key: string;
  /** The expected height in pixels; the drawn item is measured. */
  size: number;
  node: ReactNode;
};

// Items drawn beyond each edge of the visible part, so a quick scroll never shows a gap.
const OVERSCAN = 12;

/**
 * A focusable list box that keeps only the items in view in the document: a
 * change set of thousands of files opens as fast as a small one. The item at
 * `keepInView` is scrolled into view whenever it changes.
 */
export function VirtualList(props: {
  items: readonly ListItem[];
  label: string;
  className: string;
  keepInView: number | null;
  activeDescendant?: string;
  listRef?: Ref<HTMLDivElement>;
  onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void;
}) {
  const { items, keepInView } = props;
  const scroller = useRef<HTMLDivElement | null>(null);
  // The page is not compiled with the React compiler, so nothing memoizes around this hook.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtual = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => items[i].size,
    getItemKey: (i) => items[i].key,
    overscan: OVERSCAN,
  });
  useEffect(() => {
    if (keepInView !== null && keepInView < items.length) virtual.scrollToIndex(keepInView, { align: "auto" });
    // Only a new index scrolls; items coming and going leave the scroll alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keepInView]);
  const setRef = (el: HTMLDivElement | null) => {
    scroller.current = el;
    const outer = props.listRef;
    if (typeof outer === "function") outer(el);
    else if (outer) outer.current = el;
  };
  return (
    <div
      ref={setRef}
      className={props.className}
      role="listbox"
      aria-label={props.label}
      aria-activedescendant={props.activeDescendant}
      tabIndex={0}
      onKeyDown={props.onKeyDown}
    >
      <div className="changes-virtual" style={{ height: virtual.getTotalSize() }}>
        {virtual.getVirtualItems().map((v) => (
          <div
            key={v.key}
            data-index={v.index}
            ref={virtual.measureElement}
            className="changes-virtual-item"
            style={{ transform: `translateY(${v.start}px)` }}
          >
            {items[v.index].node}
          </div>
        ))}
      </div>
    </div>
  );
}
