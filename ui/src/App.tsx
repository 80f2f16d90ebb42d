import { useEffect, useState } from "react";
import { systemLoad, type SystemLoad } from "./host/commands";

// The frame grows around this; for now it proves the round trip to the core.
export function App() {
  const [load, setLoad] = useState<SystemLoad | null>(null);
  useEffect(() => {
    systemLoad().then(setLoad, () => setLoad(null));
  }, []);
  return (
    <main data-testid="app">
      <h1>Quorvallen</h1>
      {load && <p>{Math.round(load.cpuPercent ?? 0)}% load</p>}
    </main>
  );
}
