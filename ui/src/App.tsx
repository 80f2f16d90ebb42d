import { lazy, startTransition, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useErrorSink } from "./errors/errorSink";
import { onCloseAsked } from "./host/closing";
import { gitCheckpoint } from "./host/commands";
import { closeWindow } from "./host/plugins";
import type { AgentInfo } from "./host/machine";
import { projectNameOf } from "./lib/format";
import { healthCounts, projectHealth, statusByPath, type TabCount } from "./frame/derive";
import { reportCheckResults, useHealthSnapshot } from "./frame/effects";
import { EmptyView } from "./frame/EmptyView";
import { chooseProjectFolder, markOnboarded, readFrameStart } from "./frame/project";
import { LeavePrompt } from "./frame/LeavePrompt";
import { unsavedNames, type Leaving } from "./frame/unsaved";
import { useChecks, useGitStatus, useProjectMap, useUsage } from "./frame/slots";
import { StatusBar } from "./frame/StatusBar";
import { TitleBar } from "./frame/TitleBar";
import { showToast } from "./frame/toast";
import { Toaster } from "./frame/Toaster";
import { useDocumentAttributes, useWindowKeys } from "./frame/useWindowEffects";
import { useViewFocus } from "./frame/viewFocus";
import { TABS, type ViewId } from "./frame/views";
import { CommandPalette } from "./palette/CommandPalette";
import { buildCommands, fileCommands } from "./palette/entries";
import { BoardView } from "./views/board/BoardView";
import { ChangesView, type WorktreeTerminals } from "./views/changes/ChangesView";
import { suggestTasks } from "./views/board/taskRunner";
import { useBoard, useTaskRunner } from "./views/board/useBoard";
import { useProjectFiles } from "./views/code/projectFiles";
import { SettingsView } from "./views/settings/SettingsView";
import { useSettings } from "./settings/store";
import { useMachineFrame, useMachineStore } from "./tiers/useMachine";
import { LiveMachineView } from "./views/machine/MachineView";
import { TidyView } from "./views/organizer/TidyView";
import { PreviewView } from "./views/preview/PreviewView";
import { SavingsView } from "./views/savings/SavingsView";
import { installDevServerSink } from "./views/terminals/devServer";
import { TerminalsView } from "./views/terminals/TerminalsView";
import { useTerminals } from "./views/terminals/useTerminals";
import { MapPanel } from "./views/map/MapPanel";
import { MapView } from "./views/map/MapView";
import { EMPTY_FILTER, type MapFilter, type MapViewState } from "./views/map/types";

const FALLBACK_SHELL = "/bin/bash";

// The Code view's script (and CodeMirror) loads the first time the view opens.
const CodeView = lazy(() => import("./views/code/CodeView"));
// How long after the project's first status the Changes view is drawn ahead:
// past the burst of work a project's opening brings.
const DRAW_AHEAD_MS = 1000;

export function App() {
  const [start] = useState(readFrameStart);
  const [root, setRoot] = useState(start.root);
  const [view, setView] = useState<ViewId>(start.firstRun ? "machine" : "terminals");
  const [visited, setVisited] = useState<ReadonlySet<ViewId>>(() => new Set([view]));
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [codeRequest, setCodeRequest] = useState<{ path: string; line?: number; n: number } | null>(null);
  const [reviewRequest, setReviewRequest] = useState<{ name: string; n: number } | null>(null);
  const [composeRequested, setComposeRequested] = useState(false);
  const onComposeOpened = useCallback(() => setComposeRequested(false), []);
  const onReviewTaken = useCallback(() => setReviewRequest(null), []);

  const navigate = useCallback((next: ViewId) => {
    setView(next);
    setVisited((seen) => (seen.has(next) ? seen : new Set(seen).add(next)));
  }, []);

  const settings = useSettings();
  const machineStore = useMachineStore();
  const machine = useMachineFrame(machineStore);
  const tier = machine.settings;
  const defaultShell = machine.report?.defaultShell ?? FALLBACK_SHELL;
  const shell = settings.shell ?? defaultShell;

  // Subscriptions of the other parts of the page (see frame/slots.ts).
  const git = useGitStatus(root, tier.pollMs, view === "source" || view === "board");
  const projectMap = useProjectMap(root, tier.mapMaxFiles);
  const checks = useChecks(root, projectMap.graph, tier.autoTypecheck, reportCheckResults);
  const usage = useUsage(tier.pollMs);
  const board = useBoard(root);
  const projectFiles = useProjectFiles(root);
  const refreshFiles = projectFiles.refresh;
  // The palette lists the files as they are when it opens.
  useEffect(() => {
    if (paletteOpen) refreshFiles();
  }, [paletteOpen, refreshFiles]);
  // Reopened panes find their board tasks through the runner, made after the terminals.
  const relinkTask = useRef<(task: string, worktree: string | undefined) => boolean>(() => false);
  const gitReady = git.status?.repo === true && git.status.head !== null;
  const terminals = useTerminals(
    {
      root,
      limit: tier.maxPanes,
      canIsolate: gitReady,
      isRepo: git.status?.repo === true,
      hasHead: git.status?.head != null,
      checkpoints: settings.checkpoints,
      shell,
    },
    () => navigate("terminals"),
    () => git.refresh(true),
    (task, worktree) => relinkTask.current(task, worktree),
  );
  const { model: workspace, snapshot: panesState } = terminals;
  const agents = panesState.agents as AgentInfo[];
  const isolate = panesState.isolate;
  useErrorSink(root, projectMap.graph, checks.addRuntime, showToast);

  const openReview = useCallback(
    (name: string) => {
      setReviewRequest((r) => ({ name, n: (r?.n ?? 0) + 1 }));
      navigate("source");
    },
    [navigate],
  );
  const runner = useTaskRunner(board, {
    root,
    maxPanes: tier.maxPanes,
    terminals: workspace,
    openReview,
    openChanges: () => navigate("source"),
    refreshGit: () => git.refresh(true),
  });
  useLayoutEffect(() => {
    relinkTask.current = runner.canRelink;
  }, [runner]);

  useDocumentAttributes(tier.effects, settings.darkTerminals === true, settings.fontSize);
  useViewFocus(view);

  // The Preview view's target belongs to the project it was set for, so a new
  // project starts without one.
  const [previewFor, setPreviewFor] = useState<{ root: string | null; target: string | null }>({
    root: start.root,
    target: null,
  });
  if (previewFor.root !== root) setPreviewFor({ root, target: null });
  const previewTarget = previewFor.root === root ? previewFor.target : null;
  const setPreviewTarget = useCallback((target: string | null) => setPreviewFor({ root, target }), [root]);
  // The first dev-server address a pane finds becomes the Preview target while there is none.
  useEffect(
    () =>
      installDevServerSink((address) =>
        setPreviewFor((p) => (p.root === root && p.target !== null ? p : { root, target: address })),
      ),
    [root],
  );

  // Closing the window or opening another project over unsaved edits asks first.
  const [leave, setLeave] = useState<{ leaving: Leaving; names: string[]; go: () => void } | null>(null);
  const askLeave = useCallback((leaving: Leaving, go: () => void) => {
    const names = unsavedNames();
    if (names.length > 0) setLeave({ leaving, names, go });
    return names.length > 0;
  }, []);
  const guardLeave = useCallback(
    (leaving: Leaving, go: () => void) => {
      if (!askLeave(leaving, go)) go();
    },
    [askLeave],
  );
  const openProject = useCallback(() => {
    guardLeave("open", () => void chooseProjectFolder().then((chosen) => chosen !== null && setRoot(chosen)));
  }, [guardLeave]);
  const quit = useCallback(() => void closeWindow().catch(() => {}), []);
  const closeApp = useCallback(() => guardLeave("close", quit), [guardLeave, quit]);
  // The window manager's close: the host goes on by itself unless the page asks.
  useEffect(() => onCloseAsked(() => askLeave("close", quit)), [askLeave, quit]);

  const openFile = useCallback(
    (path: string, line?: number) => {
      setCodeRequest((r) => ({ path, line, n: (r?.n ?? 0) + 1 }));
      navigate("code");
    },
    [navigate],
  );

  const mergeChecks = checks.merge;
  const shownMap = useMemo(() => mergeChecks(projectMap.graph), [mergeChecks, projectMap.graph]);
  const mapState: MapViewState = useMemo(
    () => ({ graph: shownMap, loading: projectMap.loading, error: projectMap.error }),
    [shownMap, projectMap.loading, projectMap.error],
  );
  // The map filter lives as long as the page; a selection belongs to its project.
  const [mapFilter, setMapFilter] = useState<MapFilter>(EMPTY_FILTER);
  const [selection, setSelection] = useState<{ root: string | null; id: string | null }>({ root: null, id: null });
  const selectedNode = selection.root === root ? selection.id : null;
  const selectNode = useCallback((id: string | null) => setSelection({ root, id }), [root]);

  const suggestions = useMemo(() => suggestTasks(shownMap, board.tasks), [shownMap, board.tasks]);
  const { panes: openPanes, statuses: paneStatuses } = panesState;
  const taskPanes = useMemo(() => {
    const out: Record<string, { key: string; status: (typeof paneStatuses)[string] }> = {};
    for (const pane of openPanes) if (pane.task) out[pane.task] = { key: pane.key, status: paneStatuses[pane.key] ?? "starting" };
    return out;
  }, [openPanes, paneStatuses]);
  const worktreePanes = useMemo(() => {
    const out: Record<string, { key: string; status: (typeof paneStatuses)[string] }> = {};
    for (const pane of openPanes) if (pane.worktree) out[pane.worktree] = { key: pane.key, status: paneStatuses[pane.key] ?? "starting" };
    return out;
  }, [openPanes, paneStatuses]);
  const worktreeTerminals = useMemo<WorktreeTerminals>(
    () => ({ open: workspace.openWorktree, show: workspace.show, close: workspace.closePane, type: workspace.sendToPane }),
    [workspace],
  );
  useHealthSnapshot(root, shownMap);
  const statuses = Object.values(panesState.statuses);
  const waiting = statuses.filter((s) => s === "waiting").length;
  const working = statuses.filter((s) => s === "working").length;
  const health = shownMap ? healthCounts(shownMap) : null;
  const atCapacity = panesState.panes.length >= tier.maxPanes;
  const status = git.status;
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
    } else if (action === "close-pane") workspace.shortcut("W");
    else if (action === "zoom") workspace.shortcut("Enter");
    else if (action === "next-pane") workspace.moveFocus({ step: 1 });
    else if (action === "previous-pane") workspace.moveFocus({ step: -1 });
    else workspace.moveFocus({ number: Number(action.slice("pane-".length)) });
  });

  const installAgent = terminals.install;
  const onInstall = useCallback(
    (agent: AgentInfo) => {
      markOnboarded();
      installAgent(agent);
      navigate("terminals");
    },
    [installAgent, navigate],
  );
  const onDone = () => {
    markOnboarded();
    navigate("terminals");
  };
  const onIsolate = (on: boolean) => workspace.setIsolate(on);

  // Rebuilt only when what the entries show changes, so filtering stays cheap.
  const isRepo = status?.repo === true;
  const refreshGit = git.refresh;
  const statusOf = useMemo(() => statusByPath(shownMap), [shownMap]);
  // Up to 20,000 entries: made only while the palette is open, and apart
  // from the rest, which change with every pane's status.
  const fileEntries = useMemo(
    () => (paletteOpen ? fileCommands(projectFiles.files, statusOf, openFile) : []),
    [paletteOpen, projectFiles.files, statusOf, openFile],
  );
  const otherCommands = useMemo(
    () =>
      buildCommands({
        agents,
        atCapacity,
        gitReady,
        isRepo,
        hasProject: root !== null,
        focusedPane: panesState.focused,
        maximizedPane: panesState.maximized,
        panes: openPanes.map((pane) => ({ ...pane, status: paneStatuses[pane.key] ?? "starting" })),
        showPane: workspace.show,
        files: [],
        statusOf,
        openShell: workspace.openShell,
        startAgent: (agent, ownBranch) => void workspace.startAgents(agent, ownBranch ?? isolate),
        installAgent: onInstall,
        toggleZoom: () => workspace.shortcut("Enter"),
        closeFocused: () => workspace.shortcut("W"),
        openProject,
        navigate,
        openFile,
        newTask: () => {
          navigate("board");
          setComposeRequested(true);
        },
        checkpoint: () => {
          if (root === null) return;
          gitCheckpoint(root, "Saved by hand").then(
            () => {
              showToast("Checkpoint saved", "success");
              refreshGit(true);
            },
            (error) => showToast(String(error), "warn"),
          );
        },
      }),
    [
      agents,
      atCapacity,
      gitReady,
      isRepo,
      root,
      panesState.focused,
      panesState.maximized,
      openPanes,
      paneStatuses,
      isolate,
      workspace,
      statusOf,
      onInstall,
      openProject,
      navigate,
      openFile,
      refreshGit,
    ],
  );
  const commands = useMemo(() => [...otherCommands, ...fileEntries], [otherCommands, fileEntries]);

  const projectName = projectNameOf(root);
  const canSend = workspace.sendTarget() !== null;
  // What both map views are given.
  const mapInputs = {
    map: mapState,
    hasProject: root !== null,
    filter: mapFilter,
    selected: selectedNode,
    canSend,
    calm: tier.effects === "off",
    onSelect: selectNode,
    onSend: workspace.sendToAgent,
    onOpenProject: openProject,
    onOpenFile: openFile,
    checks,
  };
  const branch = status?.repo ? (status.branch ?? status.head?.slice(0, 7) ?? null) : null;

  // Changes is also drawn ahead, hidden, a moment after the project's first
  // status is in: a big change set is then laid out while nobody waits, and
  // the first opening is as quick as a return. A transition, so that the
  // drawing gives way to whatever the user does meanwhile.
  const statusIn = git.status !== null;
  const sourceDrawn = visited.has("source");
  useEffect(() => {
    if (!statusIn || sourceDrawn) return;
    const timer = setTimeout(
      () => startTransition(() => setVisited((seen) => (seen.has("source") ? seen : new Set(seen).add("source")))),
      DRAW_AHEAD_MS,
    );
    return () => clearTimeout(timer);
  }, [statusIn, sourceDrawn]);

  // Terminals stays mounted; Code, Preview and Changes stay once visited (a
  // big change set is not laid out again on every return); the rest only
  // while current.
  const mounted = (id: ViewId) =>
    id === view || id === "terminals" || ((id === "code" || id === "preview" || id === "source") && visited.has(id));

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
        onClose={closeApp}
      />
      <main className="body">
        {TABS.filter((t) => mounted(t.id)).map((t) => (
          <div key={t.id} className="view" data-view={t.id} hidden={t.id !== view}>
            {t.id === "terminals" ? (
              <TerminalsView
                terminals={terminals}
                root={root}
                projectName={projectName}
                defaultFolder={root ?? machine.report?.homeDir ?? null}
                shell={shell}
                limit={tier.maxPanes}
                canIsolate={gitReady}
                renderer={tier.renderer}
                scrollback={tier.scrollback}
                fontSize={settings.fontSize}
                darkTerminals={settings.darkTerminals === true}
                usage={usage.summary}
                onOpenFolder={openProject}
                onOpenSavings={() => navigate("savings")}
                mapPanel={
                  <MapPanel
                    {...mapInputs}
                    visible={view === "terminals"}
                    onExpand={() => navigate("map")}
                  />
                }
              />
            ) : t.id === "code" ? (
              <Suspense fallback={null}>
                <CodeView
                  root={root}
                  files={projectFiles.files}
                  refreshFiles={refreshFiles}
                  map={shownMap}
                  hidden={view !== "code"}
                  request={codeRequest}
                  canSend={canSend}
                  sendToAgent={workspace.sendToAgent}
                  onOpenProject={openProject}
                />
              </Suspense>
            ) : t.id === "board" ? (
              <BoardView
                board={board}
                ops={board.store}
                runner={runner}
                hasProject={root !== null}
                agents={agents}
                worktrees={git.worktrees}
                panes={taskPanes}
                gitReady={gitReady}
                capacity={tier.maxPanes - panesState.panes.length}
                suggestions={suggestions}
                onOpenChanges={() => navigate("source")}
                onOpenProject={openProject}
                composeRequested={composeRequested}
                onComposeOpened={onComposeOpened}
              />
            ) : t.id === "preview" ? (
              <PreviewView
                root={root}
                hidden={view !== "preview"}
                target={previewTarget}
                serverRunning={workspace.devServerRunning()}
                canSend={workspace.sendTarget() !== null}
                onTarget={setPreviewTarget}
                onStartServer={workspace.startDevServer}
                onSend={workspace.sendToAgent}
                onAddTask={runner.addTask}
                onOpenFile={openFile}
                onOpenProject={openProject}
              />
            ) : t.id === "map" ? (
              <MapView {...mapInputs} onFilter={setMapFilter} />
            ) : t.id === "savings" ? (
              <SavingsView usage={usage} map={projectMap.graph} projectName={projectName} toast={showToast} />
            ) : t.id === "organizer" ? (
              <TidyView root={root} projectName={projectName} onOpenProject={openProject} toast={showToast} onChanged={refreshGit} />
            ) : t.id === "source" ? (
              <ChangesView
                key={root ?? ""}
                root={root}
                projectName={projectName}
                git={git}
                agents={agents}
                panes={worktreePanes}
                focusRequest={reviewRequest}
                onFocusTaken={onReviewTaken}
                onOpenProject={openProject}
                onOpenFile={openFile}
                terminals={worktreeTerminals}
              />
            ) : (
              <EmptyView id={t.id} name={t.label} />
            )}
          </div>
        ))}
        {view === "settings" && (
          <div className="view" data-view="settings">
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
          <div className="view" data-view="machine">
            <LiveMachineView store={machineStore} agents={agents} firstRun={start.firstRun} onInstall={onInstall} onDone={onDone} />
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
      {leave && (
        <LeavePrompt
          names={leave.names}
          leaving={leave.leaving}
          onAnswer={(go) => {
            setLeave(null);
            if (go) leave.go();
          }}
        />
      )}
      <Toaster />
    </div>
  );
}
