import { memo, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { FileDiff } from "../../host/commands";
import { diffRows, type Mark } from "./diffLogic";
import { observeShownRect } from "./VirtualList";

/** "+adds" in the ok colour and "−dels" in the broken ink; nothing when both are absent. */
export function ChangeBadge({ adds, dels }: { adds?: number | null; dels?: number | null }) {
  if (adds == null && dels == null) return null;
  return (
    <span className="changes-badge">
      {adds ? <span className="changes-adds">+{adds}</span> : null}
      {dels ? <span className="changes-dels">−{dels}</span> : null}
    </span>
  );
}

function LineText({ text, mark }: { text: string; mark: Mark }) {
  if (text === "") return <> </>;
  if (!mark) return <>{text}</>;
  return (
    <>
      {text.slice(0, mark[0])}
      <mark className="changes-mark">{text.slice(mark[0], mark[1])}</mark>
      {text.slice(mark[1])}
    </>
  );
}

const ROW_CLASS = { "+": "changes-add", "-": "changes-del", " ": "changes-ctx" } as const;
const SIGN = { "+": "+", "-": "−", " ": "" } as const;
// Every row is one 20 px line (see changes.css), so rows are placed without measuring.
const ROW_PX = 20;
// Rows drawn beyond each edge of the visible part, so a quick scroll never shows a gap.
const OVERSCAN = 30;

/**
 * One file diff: two number gutters, the sign and the text with in-place edits
 * marked. Only the rows in view are in the document: laying out a whole
 * 6,000-line table blocks the page for seconds in the web view.
 */
export const DiffView = memo(function DiffView({ diff }: { diff: FileDiff }) {
  if (diff.binary) return <p className="changes-note">Binary file. No text diff to show.</p>;
  if (diff.hunks.length === 0)
    return (
      <p className="changes-note">{diff.truncated ? "This file is too large to show." : "No content changes (mode or rename only)."}</p>
    );
  return <DiffTable diff={diff} />;
});

function DiffTable({ diff }: { diff: FileDiff }) {
  const scroller = useRef<HTMLDivElement>(null);
  const { rows, columns } = diffRows(diff);
  // The page is not compiled with the React compiler, so nothing memoizes around this hook.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: OVERSCAN,
    // Drawn in the first render, and kept while the view is hidden.
    initialRect: { width: 0, height: window.innerHeight },
    observeElementRect: observeShownRect,
  });
  const items = virtual.getVirtualItems();
  const before = items.length > 0 ? items[0].start : 0;
  const after = items.length > 0 ? virtual.getTotalSize() - items[items.length - 1].end : 0;
  return (
    // A tab stop of its own, so that the keyboard can scroll a diff longer or wider than the pane.
    <div className="changes-diff" ref={scroller} tabIndex={0} role="region" aria-label={`Diff of ${diff.path}`}>
      {/* The width of the longest line, so the table does not change width as rows come and go. */}
      <table aria-label={`Changes in ${diff.path}`} style={{ minWidth: `max(100%, calc(${columns}ch + 160px))` }}>
        <tbody>
          {before > 0 && <tr className="changes-spacer" aria-hidden="true" style={{ height: before }} />}
          {items.map((item) => {
            const row = rows[item.index];
            if (row.type === "sep")
              return (
                <tr key={item.index} className="changes-sep">
                  <td className="changes-gutter" />
                  <td className="changes-gutter changes-gutter-new" />
                  <td className="changes-sign" />
                  <td className="changes-text">
                    <span className="changes-dots">⋯</span>
                    {row.header !== "" ? ` ${row.header}` : ""}
                  </td>
                </tr>
              );
            const l = row.line;
            return (
              <tr key={item.index} className={ROW_CLASS[l.t]}>
                <td className="changes-gutter">{l.old ?? ""}</td>
                <td className="changes-gutter changes-gutter-new">{l.new ?? ""}</td>
                <td className="changes-sign" aria-hidden="true">
                  {SIGN[l.t]}
                </td>
                <td className="changes-text">
                  <LineText text={l.text} mark={row.mark} />
                </td>
              </tr>
            );
          })}
          {after > 0 && <tr className="changes-spacer" aria-hidden="true" style={{ height: after }} />}
        </tbody>
      </table>
      {diff.truncated && <p className="changes-note">Diff cut at 6,000 lines.</p>}
    </div>
  );
}
