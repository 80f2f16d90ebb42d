// Terminal output as plain text: control sequences removed.

// CSI sequences, OSC sequences ended by BEL or ESC "\", and two-character
// escapes (ESC followed by "@".."Z" or "\".."_").
// eslint-disable-next-line no-control-regex -- matching escape characters is the point
const CONTROL_SEQUENCES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]/g;

export function stripTerminalControls(text: string): string {
  return text.replace(CONTROL_SEQUENCES, "");
}

// Colour sequences only: ESC "[" digits and ";" then "m".
// eslint-disable-next-line no-control-regex -- as above
const COLOURS = /\x1b\[[0-9;]*m/g;

export function stripColours(text: string): string {
  return text.replace(COLOURS, "");
}
