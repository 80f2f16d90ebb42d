import { useEffect, useState, useSyncExternalStore } from "react";
import { hostMachineDeps, MachineStore, type MachineFrame, type MachineState } from "./machineStore";

/** The frame's one machine store, created on first use and polling for the page's life. */
export function useMachineStore(): MachineStore {
  const [store] = useState(() => new MachineStore(hostMachineDeps));
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  return store;
}

/** What the frame shows of the machine: unchanged by load readings that change no flag. */
export function useMachineFrame(store: MachineStore): MachineFrame {
  return useSyncExternalStore(store.subscribe, store.getFrame, store.getFrame);
}

/** The whole machine state, live load included. */
export function useMachineState(store: MachineStore): MachineState {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
