// Terminal output as plain text: control sequences removed.

// CSI sequences, OSC sequences ended by BEL or ESC "\", and two-character
// escapes (ESC followed by "@".."Z" or "\".."_").
// eslint-disable-next-line no-control-regex -- matching escape characters is the point
const CONTROL_SEQUENCES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]/g;

// Cursor moves within a row (forward, to a column) and to another row (up,
// down, next or previous line, to a row, to a place).
const COLUMN_MOVES = new Set(["C", "G", "`"]);
const ROW_MOVES = new Set(["A", "B", "E", "F", "d", "H", "f"]);

/**
 * The text a person reads: programs that place their words with cursor moves
 * rather than spaces and line breaks (a move that skips columns is a space,
 * a move to another row a line break) keep their word and line breaks.
 */
export function stripTerminalControls(text: string): string {
  return text.replace(CONTROL_SEQUENCES, (sequence) => {
    if (sequence[1] !== "[") return "";
    const final = sequence[sequence.length - 1];
    // Private sequences (ESC "[?", "[>", ...) are modes and queries, not moves.
    if ("<=>?".includes(sequence[2])) return "";
    if (COLUMN_MOVES.has(final)) return " ";
    if (ROW_MOVES.has(final)) return "\n";
    return "";
  });
}

// Colour sequences only: ESC "[" digits and ";" then "m".
// eslint-disable-next-line no-control-regex -- as above
const COLOURS = /\x1b\[[0-9;]*m/g;

export function stripColours(text: string): string {
  return text.replace(COLOURS, "");
}
