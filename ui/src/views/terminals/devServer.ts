// The local address a dev server prints when it is ready, and the page-wide
// sink through which a dev-server pane reports it.
import { stripColours } from "../../lib/terminalText";

const LOCAL_ADDRESS = /https?:\/\/(?:localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\]):\d+/;

/** Scheme, host and port of the first loopback address in one output message. */
export function findDevServerAddress(text: string): string | null {
  return LOCAL_ADDRESS.exec(stripColours(text))?.[0] ?? null;
}

type Found = (address: string) => void;
let installed: Found | null = null;

export const devServerSink = {
  found: (address: string) => installed?.(address),
};

/** The frame installs where found addresses go; the answer removes it. */
export function installDevServerSink(found: Found): () => void {
  installed = found;
  return () => {
    if (installed === found) installed = null;
  };
}
