// The map as the map views show it, and the view state the frame keeps for them.
import type { MapEdge, MapNode, ProjectMap } from "../../host/commands";
import type { MapStatus } from "../../frame/derive";

export type { MapStatus };

/** A node of the shown map: check results may add `evidence` to a file. */
export type ShownNode = Omit<MapNode, "status"> & { status: MapStatus; evidence?: string[] };
export type ShownMap = Omit<ProjectMap, "nodes" | "edges"> & { nodes: ShownNode[]; edges: MapEdge[] };

export type MapFilter = { hidden: ReadonlySet<MapStatus>; packages: boolean; query: string };

export const EMPTY_FILTER: MapFilter = { hidden: new Set(), packages: false, query: "" };

/** The map state as the views read it: the shown map in place of the raw one. */
export type MapViewState = { graph: ShownMap | null; loading: boolean; error: string | null };
