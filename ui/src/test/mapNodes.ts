// A file node of the project map for page tests, with its fields as the core fills them.
import type { MapNode } from "../host/commands";

export function fileNode(id: string, fields: Partial<MapNode> = {}): MapNode {
  return {
    id,
    label: id.split("/").pop() ?? id,
    kind: "file",
    module: "src",
    lang: "typescript",
    status: "unknown",
    problems: [],
    symbols: [],
    loc: 10,
    tokens: 40,
    todos: 0,
    ...fields,
  };
}
