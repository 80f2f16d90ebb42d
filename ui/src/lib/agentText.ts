// Text that other views type into an agent's terminal comes from tasks, files
// and web pages. Only printable text and line breaks get through, so no such
// text can press a key the user did not mean: an escape sequence, Ctrl+C, or
// the marker that ends a bracketed paste early.

// C0 controls except "\n", DEL, and the C1 controls (U+0080-U+009F), which
// some terminals read as the 7-bit escape sequences they stand for.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g;

/** `text` with its line breaks as "\n", tabs as a blank and every other control character removed. */
export function agentSafeText(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(/\t/g, " ").replace(CONTROLS, "");
}
