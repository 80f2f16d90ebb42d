// Text typed into a terminal by a paste or by another view must not press a
// key the user did not mean: an escape sequence, Ctrl+C, or the marker that
// ends a bracketed paste early (the shell would run what follows at once).

// C0 controls except tab, line feed and carriage return, DEL, and the C1
// controls (U+0080-U+009F), which some terminals read as the 7-bit escape
// sequences they stand for.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;

/** What a paste of `text` types: its text, without the control characters that act as keys (as an xterm pastes). */
export function pastedText(text: string): string {
  return text.replace(CONTROLS, "");
}

/**
 * Text from tasks, files and web pages for an agent's terminal: line breaks
 * as "\n", tabs as a blank (a tab would complete), nothing else but printable text.
 */
export function agentSafeText(text: string): string {
  return pastedText(text.replace(/\r\n?/g, "\n").replace(/\t/g, " "));
}
