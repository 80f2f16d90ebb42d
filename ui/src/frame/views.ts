export type ViewId =
  | "terminals"
  | "board"
  | "code"
  | "preview"
  | "map"
  | "source"
  | "savings"
  | "organizer"
  | "settings"
  | "machine";

/** The title bar's tabs, in order. Settings and Machine have no tab. */
export const TABS: readonly { id: ViewId; label: string }[] = [
  { id: "terminals", label: "Terminals" },
  { id: "board", label: "Board" },
  { id: "code", label: "Code" },
  { id: "preview", label: "Preview" },
  { id: "map", label: "Map" },
  { id: "source", label: "Changes" },
  { id: "savings", label: "Savings" },
  { id: "organizer", label: "Tidy" },
];
