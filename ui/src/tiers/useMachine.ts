import { useEffect, useState, useSyncExternalStore } from "react";
import { hostMachineDeps, MachineStore, type MachineState } from "./machineStore";

/** The frame's one machine state, created on first use and kept for the page's life. */
export function useMachine(): MachineState {
  const [store] = useState(() => new MachineStore(hostMachineDeps));
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
