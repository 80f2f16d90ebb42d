// Page-wide registry of running panes' input: other views hand text to an
// agent's pane by its key; the text is pasted, never submitted.
type Receiver = (text: string) => void;

const receivers = new Map<string, Receiver>();

export function registerPaneInput(key: string, receiver: Receiver): () => void {
  receivers.set(key, receiver);
  return () => {
    if (receivers.get(key) === receiver) receivers.delete(key);
  };
}

/** Pastes `text` into the pane with that key; false when there is none. */
export function typeIntoPane(key: string, text: string): boolean {
  const receiver = receivers.get(key);
  if (!receiver) return false;
  receiver(text);
  return true;
}
