// How a terminal pane looks: the terminal's options and themes, and the
// status pill.
import { Unicode11Addon } from "@xterm/addon-unicode11";
import type { ITerminalOptions, ITheme, Terminal } from "@xterm/xterm";
import type { PaneStatus } from "./paneSpecs";

export const paperTheme: ITheme = {
  background: "#fbf9f4",
  foreground: "#2b2a26",
  cursor: "#1e6b4f",
  cursorAccent: "#fbf9f4",
  selectionBackground: "rgba(30,107,79,0.20)",
  scrollbarSliderBackground: "rgba(28,27,24,0.10)",
  scrollbarSliderHoverBackground: "rgba(28,27,24,0.18)",
  scrollbarSliderActiveBackground: "rgba(30,107,79,0.35)",
  black: "#1c1b18",
  red: "#b3392c",
  green: "#1e6b4f",
  yellow: "#946510",
  blue: "#2f5e9e",
  magenta: "#84489a",
  cyan: "#1f7a85",
  white: "#6b665c",
  brightBlack: "#8a8478",
  brightRed: "#c6483a",
  brightGreen: "#2a8a66",
  brightYellow: "#b7791f",
  brightBlue: "#3f74bd",
  brightMagenta: "#a35db8",
  brightCyan: "#2a93a0",
  brightWhite: "#33312c",
};

export const darkTheme: ITheme = {
  background: "#14161c",
  foreground: "#d2d6dc",
  cursor: "#7fd6a4",
  cursorAccent: "#14161c",
  selectionBackground: "rgba(127,214,164,0.28)",
  scrollbarSliderBackground: "rgba(255,255,255,0.08)",
  scrollbarSliderHoverBackground: "rgba(255,255,255,0.14)",
  scrollbarSliderActiveBackground: "rgba(127,214,164,0.35)",
  black: "#16181d",
  red: "#ff6b6b",
  green: "#46d39a",
  yellow: "#f2c14e",
  blue: "#8fb0ff",
  magenta: "#c8b8ff",
  cyan: "#7fd4e8",
  white: "#d2d6dc",
  brightBlack: "#5e6570",
  brightRed: "#ff9b9b",
  brightGreen: "#7ee6b8",
  brightYellow: "#f7d57f",
  brightBlue: "#b3c9ff",
  brightMagenta: "#ddd2ff",
  brightCyan: "#a8e6f2",
  brightWhite: "#ffffff",
};

export function themeOptions(dark: boolean): Pick<ITerminalOptions, "theme" | "minimumContrastRatio"> {
  return dark ? { theme: darkTheme, minimumContrastRatio: 1 } : { theme: paperTheme, minimumContrastRatio: 4.5 };
}

/**
 * Rows a little taller than the font. The WebGL renderer draws box-drawing
 * and block characters itself, joined across the gap; the DOM renderer takes
 * them from a font, so its rows are as tall as the font's and a box's sides
 * and a block logo stay joined.
 */
export const lineHeightFor = (renderer: string): number => (renderer === "webgl" ? 1.25 : 1);

export function terminalOptions(o: { dark: boolean; fontSize: number; scrollback: number; renderer: string }): ITerminalOptions {
  return {
    ...themeOptions(o.dark),
    fontFamily: '"IBM Plex Mono", "Cascadia Code", Consolas, monospace',
    fontSize: o.fontSize,
    lineHeight: lineHeightFor(o.renderer),
    customGlyphs: true,
    cursorBlink: true,
    cursorStyle: "bar",
    scrollback: o.scrollback,
    allowProposedApi: true,
    smoothScrollDuration: 0,
    rightClickSelectsWord: false,
  };
}

/**
 * Emoji and the other characters that Unicode 11 made wide take two cells,
 * as the C library's wcwidth, the shells and the agent CLIs count them:
 * otherwise line editing and box borders shift after the first emoji.
 */
export function countWideCharacters(term: Pick<Terminal, "loadAddon" | "unicode">): void {
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
}

/** How long the cursor keeps blinking after the last keystroke or output. */
export const BLINK_FOR_MS = 10_000;

/**
 * The cursor blinks while the pane is in use and rests solid after a quiet
 * spell, as the desktop's own text carets do: each blink repaints the
 * terminal, twice a second for as long as it lasts.
 */
export class BlinkTimeout {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private blinking = true;

  constructor(private readonly setBlink: (on: boolean) => void) {
    this.wake();
  }

  /** A keystroke or output: blink again, and rest after the next quiet spell. */
  wake = (): void => {
    if (!this.blinking) {
      this.blinking = true;
      this.setBlink(true);
    }
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.blinking = false;
      this.setBlink(false);
    }, BLINK_FOR_MS);
  };

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export type Pill = { text: string; tone: "working" | "idle" | "waiting" | "exited" };

export function statusPill(status: PaneStatus, exitCode: number | null): Pill {
  switch (status) {
    case "working":
      return { text: "Working", tone: "working" };
    case "idle":
      return { text: "Idle", tone: "idle" };
    case "waiting":
      return { text: "Needs you", tone: "waiting" };
    case "starting":
      return { text: "Starting", tone: "idle" };
    case "exited":
      if (exitCode === 0) return { text: "Done", tone: "idle" };
      return { text: exitCode === null ? "Exited" : `Exited · ${exitCode}`, tone: "exited" };
  }
}
