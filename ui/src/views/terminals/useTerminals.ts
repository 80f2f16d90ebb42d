// App's one Terminals model, wired to the command layer, the frame's toasts
// and storage, and the panes' typing hook.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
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
import { installPane, type AgentLike, type WorktreeLike } from "./paneSpecs";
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
): TerminalsHandle {
  const ctx = useRef(context);
  ctx.current = context;
  const callbacks = useRef({ showTerminals, refreshGit });
  callbacks.current = { showTerminals, refreshGit };

  const model = useMemo(
    () =>
      new TerminalsModel(
        {
          detectAgents: () => detectAgents<AgentLike[]>(),
          gitWorktreeCreate: (root, agent, label) => gitWorktreeCreate<WorktreeLike>(root, agent, label),
          agentTrustWorktree,
          gitCheckpoint,
          toast: showToast,
          refreshGit: () => callbacks.current.refreshGit(),
          showTerminals: () => callbacks.current.showTerminals(),
          typeIntoPane,
          storage: { get: readStorage, set: writeStorage },
        },
        () => ctx.current,
      ),
    [],
  );
  const snapshot = useSyncExternalStore(model.subscribe, model.getSnapshot);
  const saver = useMemo(() => new SessionSaver({ set: writeStorage }), []);
  const [offer, setOffer] = useState<SavedPane[]>([]);

  useEffect(() => {
    void model.refreshAgents();
  }, [model]);

  // The offer is read when the view starts and whenever the project changes.
  useEffect(() => {
    setOffer(readSaved(readStorage(sessionKey(context.root))));
  }, [context.root]);

  useEffect(() => {
    // The offer is for an empty view only.
    if (saver.sync(snapshot.panes, snapshot.agents, snapshot.agentsLoaded, ctx.current.root)) setOffer([]);
  }, [snapshot.panes, snapshot.agents, snapshot.agentsLoaded, context.root, saver]);

  const reopen = () => {
    const records = offer;
    setOffer([]);
    const c = ctx.current;
    void reopenSession(records, {
      root: c.root,
      agents: model.getSnapshot().agents,
      shell: c.shell,
      freePlaces: c.limit - model.getSnapshot().panes.length,
      gitWorktrees: (root) => gitWorktrees<WorktreeLike[]>(root),
      agentCanResume,
      openPane: (spec) => model.openPane(spec),
      toast: showToast,
    });
  };
  const dismiss = () => {
    writeStorage(sessionKey(ctx.current.root), "[]");
    setOffer([]);
  };
  const install = (agent: AgentLike) => model.installAgent(agent, installPane);

  return { model, snapshot, offer, reopen, dismiss, install };
}
