import { useCallback, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type Ref } from "react";
import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";

export type ListItem = {
  key: string;
  /** The height in pixels: exact, or the expectation of an item that is measured once drawn. */
  size: number;
  /** The item's height varies (wrapped text): it is measured. */
  measure?: boolean;
};

// Items drawn beyond each edge of the visible part, so a quick scroll never shows a gap.
const OVERSCAN = 4;

// The height each list had when last laid out, so a list drawn anew starts
// with as many rows as will show.
const lastHeights = new Map<string, number>();

/**
 * The scroller's size as the virtualizer sees it, except that a hidden list
 * (no size at all) keeps its rows: showing the view again then draws nothing
 * anew. `unsized` is the size to take when the very first reading finds none.
 */
export function observeShownRect<S extends Element>(
  instance: Virtualizer<S, Element>,
  cb: (rect: { width: number; height: number }) => void,
  unsized?: () => { width: number; height: number },
) {
  let first = true;
  return observeElementRect(instance, (rect) => {
    if (rect.width > 0 || rect.height > 0) cb(rect);
    else if (first && unsized) cb(unsized());
    first = false;
  });
}

/**
 * A focusable list box that keeps only the items in view in the document: a
 * change set of thousands of files opens as fast as a small one. The item at
 * `keepInView` is scrolled into view whenever it changes.
 */
export function VirtualList<T extends ListItem>(props: {
  items: readonly T[];
  /** Draws one item; called only for the items in view. */
  render: (item: T) => ReactNode;
  label: string;
  className: string;
  keepInView: number | null;
  /** Pixels left free above the first item and below the last. */
  edge?: number;
  activeDescendant?: string;
  listRef?: Ref<HTMLDivElement>;
  onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void;
}) {
  const { items, keepInView, label } = props;
  const scroller = useRef<HTMLDivElement | null>(null);
  // The same functions while the items stay the same: the virtualizer places
  // every item again only when they change.
  const estimateSize = useCallback((i: number) => items[i].size, [items]);
  const getItemKey = useCallback((i: number) => items[i].key, [items]);
  const known = lastHeights.get(label);
  // The page is not compiled with the React compiler, so nothing memoizes around this hook.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtual = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN,
    paddingStart: props.edge ?? 0,
    paddingEnd: props.edge ?? 0,
    // A list of unknown height draws its first items only; its height is read
    // before the first paint, and the rest that fit are drawn then, so no row
    // is made that does not show. A list that cannot be measured at all
    // takes the window's height.
    initialRect: { width: 0, height: known ?? 0 },
    observeElementRect: (instance, cb) =>
      observeShownRect(
        instance,
        (rect) => {
          lastHeights.set(label, rect.height);
          cb(rect);
        },
        () => ({ width: 0, height: known ?? window.innerHeight }),
      ),
  });
  // A new index to follow is drawn at the place the list scrolls to, so its
  // rows are made and laid out once, not first where the list was. Only once
  // the list's height is known: before, every item seems out of view.
  const followed = useRef<number | null>(null);
  const follow = keepInView !== null && keepInView < items.length ? keepInView : null;
  if (follow !== null && follow !== followed.current && (virtual.scrollRect?.height ?? known ?? 0) > 0) {
    const to = virtual.getOffsetForIndex(follow, "auto");
    if (to) virtual.scrollOffset = to[0];
  }
  // Before the paint, or a frame would show those rows with the list still where it was.
  useLayoutEffect(() => {
    if (follow === followed.current) return;
    followed.current = follow;
    if (follow !== null) virtual.scrollToIndex(follow, { align: "auto" });
    // Only a new index scrolls; items coming and going leave the scroll alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [follow]);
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
      aria-label={label}
      aria-activedescendant={props.activeDescendant}
      tabIndex={0}
      onKeyDown={props.onKeyDown}
    >
      <div className="changes-virtual" style={{ height: virtual.getTotalSize() }}>
        {virtual.getVirtualItems().map((v) => (
          <div
            key={v.key}
            data-index={v.index}
            ref={items[v.index].measure ? virtual.measureElement : undefined}
            className="changes-virtual-item"
            style={{ top: v.start, height: items[v.index].measure ? undefined : v.size }}
          >
            {props.render(items[v.index])}
          </div>
        ))}
      </div>
    </div>
  );
}
