import { useCallback, useEffect, useMemo, useState } from "react";
import { useErrorSink } from "./errors/errorSink";
import { detectAgents, gitCheckpoint } from "./host/commands";
import type { AgentInfo } from "./host/machine";
import { projectNameOf } from "./lib/format";
import { healthCounts, projectHealth, type TabCount } from "./frame/derive";
import { reportCheckResults, useHealthSnapshot } from "./frame/effects";
import { EmptyView } from "./frame/EmptyView";
import { chooseProjectFolder, markOnboarded, readFrameStart, storeIsolate } from "./frame/project";
import { useBoard, useChecks, useGitStatus, useProjectMap, useUsage, useWorkspace } from "./frame/slots";
import { StatusBar } from "./frame/StatusBar";
import { TitleBar } from "./frame/TitleBar";
import { showToast } from "./frame/toast";
import { Toaster } from "./frame/Toaster";
import { useDocumentAttributes, useWindowKeys } from "./frame/useWindowEffects";
import { TABS, type ViewId } from "./frame/views";
import { CommandPalette } from "./palette/CommandPalette";
import { buildCommands } from "./palette/entries";
import { SettingsView } from "./settings/SettingsView";
import { useSettings } from "./settings/store";
import { useMachine } from "./tiers/useMachine";
import { MachineView } from "./views/machine/MachineView";

const FALLBACK_SHELL = "/bin/bash";

export function App() {
  const [start] = useState(readFrameStart);
  const [root, setRoot] = useState(start.root);
  const [view, setView] = useState<ViewId>(start.firstRun ? "machine" : "terminals");
  const [visited, setVisited] = useState<ReadonlySet<ViewId>>(() => new Set([view]));
  const [agents, setAgents] = useState<AgentInfo[]>([]);
  const [isolate, setIsolate] = useState(start.isolate);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [, setCodeRequest] = useState<{ path: string; line?: number; n: number } | null>(null);

  const settings = useSettings();
  const machine = useMachine();
  const tier = machine.settings;
  const defaultShell = machine.report?.defaultShell ?? FALLBACK_SHELL;
  const shell = settings.shell ?? defaultShell;

  // Subscriptions of the other parts of the page (see frame/slots.ts).
  const git = useGitStatus(root, tier.pollMs, view === "source" || view === "board");
  const projectMap = useProjectMap(root, tier.mapMaxFiles);
  const checks = useChecks(root, projectMap.graph, tier.autoTypecheck, reportCheckResults);
  const usage = useUsage(tier.pollMs);
  const board = useBoard(root);
  const workspace = useWorkspace(shell, root);
  useErrorSink(root, projectMap.graph, checks.addRuntime, showToast);

  useDocumentAttributes(tier.effects, settings.darkTerminals === true, settings.fontSize);

  useEffect(() => {
    detectAgents().then(setAgents, (error) => console.error(error));
  }, []);

  const navigate = useCallback((next: ViewId) => {
    setView(next);
    setVisited((seen) => (seen.has(next) ? seen : new Set(seen).add(next)));
  }, []);

  const openProject = useCallback(() => {
    void chooseProjectFolder().then((chosen) => chosen !== null && setRoot(chosen));
  }, []);

  const openFile = useCallback(
    (path: string, line?: number) => {
      setCodeRequest((r) => ({ path, line, n: (r?.n ?? 0) + 1 }));
      navigate("code");
    },
    [navigate],
  );

  const shownMap = useMemo(() => checks.merge(projectMap.graph), [checks.merge, projectMap.graph]);
  useHealthSnapshot(root, shownMap);
  const statuses = Object.values(workspace.statuses);
  const waiting = statuses.filter((s) => s === "waiting").length;
  const working = statuses.filter((s) => s === "working").length;
  const health = shownMap ? healthCounts(shownMap) : null;
  const atCapacity = workspace.paneCount >= tier.maxPanes;
  const status = git.status;
  const gitReady = status?.repo === true && status.head !== null;
  const counts: Partial<Record<ViewId, TabCount>> = {
    terminals: { n: waiting, tone: "risk" },
    board: { n: board.tasks.filter((t) => t.status === "review").length, tone: "accent" },
    map: { n: health?.broken ?? 0, tone: "broken" },
    source: { n: git.changeCount, tone: "plain" },
  };

  useWindowKeys((action) => {
    if (action === "palette") setPaletteOpen((open) => !open);
    else if (action === "new-shell") {
      if (!atCapacity) workspace.openShell();
    } else if (action === "close-pane") workspace.closeFocused();
    else if (action === "zoom") workspace.toggleZoom();
  });

  const onInstall = useCallback(
    (agent: AgentInfo) => {
      markOnboarded();
      workspace.installAgent(agent);
      navigate("terminals");
    },
    [workspace, navigate],
  );
  const onDone = () => {
    markOnboarded();
    navigate("terminals");
  };
  const onIsolate = (on: boolean) => {
    setIsolate(on);
    storeIsolate(on);
  };

  // Rebuilt only when what the entries show changes, so filtering stays cheap.
  const isRepo = status?.repo === true;
  const commands = useMemo(
    () =>
      buildCommands({
        agents,
        atCapacity,
        gitReady,
        isRepo,
        hasProject: root !== null,
        focusedPane: workspace.focused,
        maximizedPane: workspace.maximized,
        files: shownMap?.nodes ?? [],
        openShell: workspace.openShell,
        startAgent: workspace.startAgent,
        installAgent: onInstall,
        toggleZoom: workspace.toggleZoom,
        closeFocused: workspace.closeFocused,
        openProject,
        navigate,
        openFile,
        checkpoint: () => {
          if (root === null) return;
          gitCheckpoint(root, "Saved by hand").then(
            () => {
              showToast("Checkpoint saved", "success");
              git.refresh(true);
            },
            (error) => showToast(String(error), "warn"),
          );
        },
      }),
    [agents, atCapacity, gitReady, isRepo, root, workspace, shownMap, onInstall, openProject, navigate, openFile, git.refresh],
  );

  const projectName = projectNameOf(root);
  const branch = status?.repo ? (status.branch ?? status.head?.slice(0, 7) ?? null) : null;

  // Terminals stays mounted; Code and Preview stay once visited; the rest only while current.
  const mounted = (id: ViewId) =>
    id === view || id === "terminals" || ((id === "code" || id === "preview") && visited.has(id));

  return (
    <div className="app" data-testid="app">
      <TitleBar
        view={view}
        onNavigate={navigate}
        projectName={projectName}
        projectHealth={projectHealth(shownMap)}
        counts={counts}
        onOpenProject={openProject}
        onOpenPalette={() => setPaletteOpen(true)}
      />
      <main className="body">
        {TABS.filter((t) => mounted(t.id)).map((t) => (
          <div key={t.id} className="view" hidden={t.id !== view}>
            <EmptyView id={t.id} name={t.label} />
          </div>
        ))}
        {view === "settings" && (
          <div className="view">
            <SettingsView
              defaultShell={defaultShell}
              isolate={isolate}
              onIsolate={onIsolate}
              onOpenMachine={() => navigate("machine")}
              onOpenSavings={() => navigate("savings")}
            />
          </div>
        )}
        {view === "machine" && (
          <div className="view">
            <MachineView machine={machine} agents={agents} firstRun={start.firstRun} onInstall={onInstall} onDone={onDone} />
          </div>
        )}
      </main>
      <StatusBar
        projectPath={root}
        projectName={projectName}
        branch={branch}
        changes={git.changeCount}
        working={working}
        waiting={waiting}
        health={health}
        usage={usage.summary}
        lowMemory={machine.lowMemory}
        throttled={machine.throttled}
        onOpenSource={() => navigate("source")}
        onOpenTerminals={() => navigate("terminals")}
        onOpenMap={() => navigate("map")}
        onOpenSavings={() => navigate("savings")}
        onOpenMachine={() => navigate("machine")}
      />
      <CommandPalette open={paletteOpen} commands={commands} onClose={() => setPaletteOpen(false)} />
      <Toaster />
    </div>
  );
}
