import type { MouseEvent } from "react";
import { minimizeWindow, startDragging, toggleMaximizeWindow } from "../host/plugins";
import { badgeText, type TabCount } from "./derive";
import { CloseGlyph, GearIcon, MaximizeGlyph, MinimizeGlyph, SearchIcon } from "./icons";
import { TABS, type ViewId } from "./views";

type Props = {
  view: ViewId;
  onNavigate: (view: ViewId) => void;
  projectName: string | null;
  projectHealth: "broken" | "risk" | "unknown" | null;
  counts: Partial<Record<ViewId, TabCount>>;
  onOpenProject: () => void;
  onOpenPalette: () => void;
  onClose: () => void;
};

const ignore = () => {};

// Only the bar's own empty areas move the window; controls keep their clicks.
function isDragArea(e: MouseEvent): boolean {
  return (e.target as HTMLElement).closest("[data-drag]") === e.target;
}

export function TitleBar({ view, onNavigate, projectName, projectHealth, counts, onOpenProject, onOpenPalette, onClose }: Props) {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button === 0 && isDragArea(e)) startDragging().catch(ignore);
  };
  const onDoubleClick = (e: MouseEvent) => {
    if (isDragArea(e)) toggleMaximizeWindow().catch(ignore);
  };
  const gearOn = view === "settings" || view === "machine";
  return (
    <header className="titlebar" data-drag="" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <span className="brand" data-drag="">
        Quorvallen
      </span>
      <nav className="tabs" aria-label="Main">
        {TABS.map((tab) => {
          const count = counts[tab.id];
          const badge = count ? badgeText(count.n) : null;
          return (
            <button
              key={tab.id}
              type="button"
              className="tab"
              data-testid={`tab-${tab.id}`}
              aria-current={view === tab.id ? "page" : undefined}
              onClick={() => onNavigate(tab.id)}
            >
              {tab.label}
              {badge && <span className={`badge badge-${count!.tone}`}>{badge}</span>}
            </button>
          );
        })}
      </nav>
      <span className="spacer" data-drag="" />
      <button
        type="button"
        className="project-chip"
        data-testid="project-chip"
        title={projectName === null ? "Open a project folder" : "Change project folder"}
        onClick={onOpenProject}
      >
        {projectName !== null && <span className={`dot health-${projectHealth ?? "none"}`} />}
        <span className="mono ellipsis">{projectName ?? "Open a project"}</span>
      </button>
      <button type="button" className="search-button" aria-label="Search files and commands" onClick={onOpenPalette}>
        <SearchIcon size={15} />
        <span className="search-label">Search</span>
        <span className="search-keys">
          <kbd>Ctrl</kbd>
          <kbd>K</kbd>
        </span>
      </button>
      <button
        type="button"
        className={`icon-button gear${gearOn ? " on" : ""}`}
        aria-label="Settings"
        title="Settings"
        onClick={() => onNavigate("settings")}
      >
        <GearIcon />
      </button>
      <div className="window-buttons">
        <button type="button" aria-label="Minimize" onClick={() => minimizeWindow().catch(ignore)}>
          <MinimizeGlyph />
        </button>
        <button type="button" aria-label="Maximize" onClick={() => toggleMaximizeWindow().catch(ignore)}>
          <MaximizeGlyph />
        </button>
        <button type="button" className="close" aria-label="Close" onClick={onClose}>
          <CloseGlyph />
        </button>
      </div>
    </header>
  );
}
