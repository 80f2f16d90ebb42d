// App's one Terminals model, wired to the command layer, the frame's toasts
// and storage, and the panes' typing hook.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import {
  agentCanResume,
  agentTrustWorktree,
  detectAgents,
  gitCheckpoint,
  gitWorktreeCreate,
  gitWorktrees,
} from "../../host/commands";
import { showToast } from "../../frame/toast";
import { readStorage, writeStorage } from "../../lib/storage";
import { Latest } from "../../lib/latest";
import { installPane, type AgentLike } from "./paneSpecs";
import { typeIntoPane } from "./paneInput";
import { readSaved, reopenSession, sessionKey, SessionSaver, type SavedPane } from "./session";
import { TerminalsModel, type TerminalsContext, type TerminalsSnapshot } from "./terminalsModel";

export type TerminalsHandle = {
  model: TerminalsModel;
  snapshot: TerminalsSnapshot;
  offer: SavedPane[];
  reopen: () => void;
  dismiss: () => void;
  install: (agent: AgentLike) => void;
};

export function useTerminals(
  context: TerminalsContext,
  showTerminals: () => void,
  refreshGit: () => void,
  boardTask?: (task: string, worktree: string | undefined) => boolean,
): TerminalsHandle {
  // The model reads the latest inputs when it acts, not those of its first render.
  const [latest] = useState(() => new Latest({ context, showTerminals, refreshGit, boardTask }));
  useLayoutEffect(() => latest.set({ context, showTerminals, refreshGit, boardTask }));

  const [model] = useState(
    () =>
      new TerminalsModel(
        {
          detectAgents: () => detectAgents<AgentLike[]>(),
          gitWorktreeCreate: (root, agent, label) => gitWorktreeCreate(root, agent, label),
          agentTrustWorktree,
          gitCheckpoint,
          toast: showToast,
          refreshGit: () => latest.get().refreshGit(),
          showTerminals: () => latest.get().showTerminals(),
          typeIntoPane,
          storage: { get: readStorage, set: writeStorage },
        },
        () => latest.get().context,
      ),
  );
  const snapshot = useSyncExternalStore(model.subscribe, model.getSnapshot);
  const saver = useMemo(() => new SessionSaver({ set: writeStorage }), []);
  const [offerOf, setOfferOf] = useState(() => readOffer(context.root));

  useEffect(() => {
    void model.refreshAgents();
  }, [model]);

  // The offer is read when the view starts and whenever the project changes,
  // and it is for an empty view only: it goes once panes are open.
  const panesOpen = snapshot.panes.length > 0 && snapshot.agentsLoaded;
  if (offerOf.root !== context.root) setOfferOf(readOffer(context.root));
  else if (panesOpen && offerOf.panes.length > 0) setOfferOf({ root: context.root, panes: [] });
  const offer = offerOf.panes;
  const setOffer = (panes: SavedPane[]) => setOfferOf({ root: context.root, panes });

  useEffect(() => {
    saver.sync(snapshot.panes, snapshot.agents, snapshot.agentsLoaded, context.root);
  }, [snapshot.panes, snapshot.agents, snapshot.agentsLoaded, context.root, saver]);

  const reopen = () => {
    const records = offer;
    setOffer([]);
    const c = latest.get().context;
    void reopenSession(records, {
      root: c.root,
      agents: model.getSnapshot().agents,
      shell: c.shell,
      freePlaces: c.limit - model.getSnapshot().panes.length,
      gitWorktrees: (root) => gitWorktrees(root),
      agentCanResume,
      openPane: (spec) => model.openPane(spec),
      toast: showToast,
      boardTask: (task, worktree) => latest.get().boardTask?.(task, worktree) ?? false,
    });
  };
  const dismiss = () => {
    writeStorage(sessionKey(latest.get().context.root), "[]");
    setOffer([]);
  };
  const install = useCallback((agent: AgentLike) => model.installAgent(agent, installPane), [model]);

  return { model, snapshot, offer, reopen, dismiss, install };
}

function readOffer(root: string | null): { root: string | null; panes: SavedPane[] } {
  return { root, panes: readSaved(readStorage(sessionKey(root))) };
}
