import type { MapStatus } from "./derive";

const LABELS: Record<MapStatus, string> = { broken: "Broken", risk: "At risk", ok: "Verified", unknown: "Unchecked" };

/** A dot in the colour of a file's map status, named by the status. */
export function FileStatusBadge({ status }: { status: MapStatus }) {
  const label = LABELS[status] ?? LABELS.unknown;
  return <span className={`status-badge status-${status}`} role="img" aria-label={label} title={label} />;
}
