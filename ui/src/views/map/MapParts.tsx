// Pieces the map panel and the Map view share: the empty states, the
// run-checks button and the inspector of one node.
import { useEffect, useMemo, useRef, useState } from "react";
import { FileStatusBadge } from "../../frame/FileStatusBadge";
import { fileIdPath } from "../../frame/derive";
import { GraphIcon } from "../../frame/icons";
import { writeClipboard } from "../../host/plugins";
import type { ChecksProps } from "../../checks/CheckRows";
import { breaksFile } from "../../checks/markMap";
import { cutAtStart, shortNumber } from "../../lib/format";
import {
  buildAgentBrief,
  estimateTokens,
  nodeLinks,
  outlineTokens,
  PROBLEM_KIND_TAGS,
  sortedProblems,
  STATUS_LABELS,
  symbolGlyph,
} from "./brief";
import type { MapFilter, MapViewState, ShownMap, ShownNode } from "./types";

export const StatusBadge = FileStatusBadge;

/** What the map views read of the checks hook: the checks, whether any runs, a run (all of them for no ids), and whether type checks run on their own. */
export type MapChecks = ChecksProps;

/** What the frame gives both map views. */
export type MapInputs = {
  map: MapViewState;
  hasProject: boolean;
  filter: MapFilter;
  selected: string | null;
  canSend: boolean;
  /** Low tier: no camera animations and only the labels that must show. */
  calm?: boolean;
  onSelect: (id: string | null) => void;
  onSend: (text: string) => void;
  onOpenProject: () => void;
  onOpenFile: (path: string, line?: number) => void;
  checks: MapChecks;
};

export function MapEmptyState({ map, hasProject, onOpenProject }: { map: MapViewState; hasProject: boolean; onOpenProject: () => void }) {
  if (map.error !== null)
    return (
      <div className="nmap-empty">
        <h2>Couldn't build the map</h2>
        <p className="mono">{map.error}</p>
      </div>
    );
  if (hasProject && (map.loading || map.graph === null))
    return (
      <div className="nmap-empty">
        <span className="nmap-spinner" aria-hidden="true" />
        <h2>Building your Neural Map</h2>
      </div>
    );
  if (hasProject)
    return (
      <div className="nmap-empty">
        <span className="nmap-empty-icon accent">
          <GraphIcon size={28} />
        </span>
        <h2>No code files found</h2>
        <p>The map covers TypeScript, JavaScript and Python for now.</p>
      </div>
    );
  return (
    <div className="nmap-empty">
      <span className="nmap-empty-icon">
        <GraphIcon size={28} />
      </span>
      <h2>Open a project to map it</h2>
      <p>Quorvallen reads its files and imports, and shows every link, broken or healthy, live.</p>
      <button type="button" className="button small" onClick={onOpenProject}>
        Open folder
      </button>
    </div>
  );
}

/**
 * Closing the inspector takes its buttons away. Closed from the keyboard, the
 * focus moves to `target` rather than falling to the page; a pointer's close
 * leaves it be, so no focus ring lights up elsewhere.
 */
export function closeInspector(onSelect: (id: string | null) => void, target: HTMLElement | null, byKeyboard: boolean) {
  onSelect(null);
  if (byKeyboard) target?.focus();
}

export type InspectorProps = {
  graph: ShownMap;
  node: ShownNode;
  compact: boolean;
  canSend: boolean;
  onSend: (text: string) => void;
  onSelect: (id: string | null) => void;
  /** Called with whether the keyboard closed it (Enter or Space on Close). */
  onClose: (byKeyboard: boolean) => void;
  onOpenFile?: (path: string, line?: number) => void;
};

const COPIED_MS = 1400;

export function MapInspector({ graph, node, compact, canSend, onSend, onSelect, onClose, onOpenFile }: InspectorProps) {
  const brief = useMemo(() => buildAgentBrief(graph, node), [graph, node]);
  const problems = useMemo(() => sortedProblems(node), [node]);
  const links = useMemo(() => (compact ? null : nodeLinks(graph, node.id)), [compact, graph, node.id]);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A chip chooses another node and the inspector is drawn anew for it: the
  // focused chip is gone or now names another file. The keyboard then starts
  // over at the head of the new node rather than falling to the page.
  const box = useRef<HTMLElement>(null);
  const shownId = useRef(node.id);
  useEffect(() => {
    if (shownId.current === node.id) return;
    shownId.current = node.id;
    const at = document.activeElement;
    if (box.current && (at === null || at === document.body || box.current.contains(at))) box.current.focus();
  }, [node.id]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = () => {
    writeClipboard(brief).catch(() => {});
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const shownProblems = compact ? problems.slice(0, 2) : problems;
  const isFile = node.kind === "file";
  const evidence = node.status === "ok" && node.evidence && node.evidence.length > 0 ? node.evidence : null;
  return (
    <section ref={box} tabIndex={-1} className={`nmap-inspector${compact ? " compact" : ""}`} aria-label="Inspector" data-testid="map-inspector">
      <header className="nmap-inspector-head">
        <StatusBadge status={node.status} />
        <span className="nmap-inspector-id mono" title={node.id}>
          {cutAtStart(node.id)}
        </span>
        <span className={`nmap-tag tag-${node.status}`}>{STATUS_LABELS[node.status]}</span>
        {isFile && onOpenFile && (
          <button type="button" className="button small quiet" title="Open in the editor" onClick={() => onOpenFile(fileIdPath(node.id))}>
            Open
          </button>
        )}
        <button type="button" className="icon-button" aria-label="Close inspector" onClick={(e) => onClose(e.detail === 0)}>
          ×
        </button>
      </header>
      {problems.length > 0 && (
        <ul className="nmap-problems">
          {shownProblems.map((p, i) => (
            <li key={i} className={breaksFile(p.kind) ? "hard" : "soft"}>
              {p.line > 0 && <span className="mono nmap-line">L{p.line}</span>}
              <span className="nmap-message">{p.message}</span>
              {PROBLEM_KIND_TAGS[p.kind] && <span className="nmap-kind">{PROBLEM_KIND_TAGS[p.kind]}</span>}
            </li>
          ))}
          {compact && problems.length > 2 && <li className="nmap-more">+{problems.length - 2} more</li>}
        </ul>
      )}
      {evidence && (
        <p className="nmap-evidence">
          <span aria-hidden="true">✓</span> Verified by {evidence.join(" and ")}
        </p>
      )}
      {!compact && isFile && (
        <p className="nmap-facts">
          <span>{node.lang}</span>
          <span>{node.loc} lines</span>
          <span title="What an agent spends reading the whole file, versus Quorvallen's outline">
            {shortNumber(node.tokens)} tok full · outline ≈{shortNumber(outlineTokens(node))}
          </span>
          {node.todos > 0 && <span>{node.todos} TODO</span>}
        </p>
      )}
      {!compact && node.symbols.length > 0 && (
        <div className="nmap-group">
          <div className="nmap-label">DEFINES</div>
          <ul className="nmap-symbols">
            {node.symbols.slice(0, 40).map((s, i) => {
              const name = s.kind === "method" ? s.name.slice(s.name.lastIndexOf(".") + 1) : s.name;
              const body = (
                <>
                  <span className="nmap-glyph">{symbolGlyph(s.kind)}</span>
                  <span className="mono">{name}</span>
                  {s.exported && <span className="nmap-export">export</span>}
                  <span className="nmap-line mono">{s.line}</span>
                </>
              );
              return (
                <li key={i} className={s.kind === "method" ? "method" : undefined} title={s.sig}>
                  {onOpenFile ? (
                    <button type="button" onClick={() => onOpenFile(fileIdPath(node.id), s.line)}>
                      {body}
                    </button>
                  ) : (
                    body
                  )}
                </li>
              );
            })}
          </ul>
          {node.symbols.length > 40 && <div className="nmap-more">+{node.symbols.length - 40} more</div>}
        </div>
      )}
      {links && (
        <>
          <LinkList title={`IMPORTS · ${links.imports.length}`} nodes={links.imports} onSelect={onSelect} />
          <LinkList title={`USED BY · ${links.usedBy.length}`} nodes={links.usedBy} onSelect={onSelect} />
        </>
      )}
      <footer className="nmap-actions">
        <button
          type="button"
          className="button primary small"
          disabled={!canSend}
          title={canSend ? "Types this brief into the focused terminal (not sent until you press Enter)" : "Focus a terminal first"}
          onClick={() => onSend(brief)}
        >
          <BoltIcon />
          {node.problems.length > 0 ? "Send fix to agent" : "Send to agent"}
        </button>
        <button type="button" className="button small" onClick={copy}>
          {copied ? "Copied" : "Copy context"}
        </button>
        <span className="nmap-tokens" title="Approximate size of the brief">
          {estimateTokens(brief)} tok
        </span>
      </footer>
    </section>
  );
}

function LinkList({ title, nodes, onSelect }: { title: string; nodes: readonly ShownNode[]; onSelect: (id: string) => void }) {
  return (
    <div className="nmap-group">
      <div className="nmap-label">{title}</div>
      {nodes.length === 0 ? (
        <p className="muted">Nothing</p>
      ) : (
        <div className="nmap-chips">
          {nodes.map((n, i) =>
            n.kind === "file" ? (
              <button key={i} type="button" className={`nmap-chip chip-${n.status}`} title={n.id} onClick={() => onSelect(n.id)}>
                {n.label}
              </button>
            ) : (
              <span key={i} className={`nmap-chip ${n.kind === "missing" ? "chip-broken" : "chip-package"}`} title={n.id}>
                {n.label}
              </span>
            ),
          )}
        </div>
      )}
    </div>
  );
}

function BoltIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 16 16" fill="currentColor" aria-hidden="true">
      <path d="M9 1 3 9h4l-1 6 6-8H8z" />
    </svg>
  );
}

export function ExpandIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      <path d="M9 2h5v5M14 2 9 7M7 14H2V9M2 14l5-5" />
    </svg>
  );
}
