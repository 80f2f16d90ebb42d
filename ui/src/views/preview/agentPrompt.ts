// What the Preview view hands to an agent or the board: the picked element
// and what the user wants changed, or an error the page throws. The texts
// come from the previewed page, so they are cleaned of control characters
// before they go anywhere a terminal may receive them.
import { agentSafeText } from "../../lib/agentText";
import type { PageError } from "./pageErrors";

export type ComponentHint = { framework: string; name: string; file?: string; line?: number };

/** The page script's report of the element the user clicked while picking. */
export type PickedElement = {
  selector: string;
  tag: string;
  text: string;
  html: string;
  component: ComponentHint | null;
  size: string;
  url: string;
};

type Resolve = (path: string) => string | null;

/** The path of an address, or "/" when it cannot be read as one. */
export function pathOf(url: string): string {
  try {
    return new URL(url).pathname || "/";
  } catch {
    return "/";
  }
}

/** The project file the component comes from, when it is one. */
export function componentFile(picked: PickedElement, resolve: Resolve): string | null {
  const file = picked.component?.file;
  return file ? resolve(file) : null;
}

/** The sentence that tells an agent which element to change and how. */
export function pickedPrompt(picked: PickedElement, request: string, errors: readonly PageError[], resolve: Resolve): string {
  let first = `In the running app (page ${pathOf(picked.url)}), the element ${picked.selector}`;
  if (picked.text) first += ` with text "${picked.text}"`;
  const clauses = [first];
  const hint = picked.component;
  if (hint) {
    let second = `rendered by the ${hint.name} component`;
    if (hint.file) {
      second += ` in ${resolve(hint.file) ?? hint.file}`;
      if (hint.line != null) second += `:${hint.line}`;
    }
    clauses.push(second);
  }
  let text = `${clauses.join(", ")}: ${request.trim() || "look at this element"}.`;
  const newest = errors[0];
  if (newest) {
    text += ` The page console shows: ${newest.message}`;
    if (newest.file) text += ` (${newest.file}:${newest.line})`;
    text += ".";
  }
  return agentSafeText(text);
}

/** A board task's title for the picked element. */
export function pickedTitle(picked: PickedElement, request: string): string {
  const asked = request.trim();
  if (asked) return agentSafeText(asked);
  return agentSafeText(`Fix ${picked.component?.name ?? picked.selector}`);
}

/** What "Fix with agent" types for one page error. */
export function fixPrompt(error: PageError): string {
  const where = error.file ? ` at ${error.file}:${error.line}` : "";
  return agentSafeText(`The running app throws "${error.message}"${where}. Find the cause and fix it.`);
}
