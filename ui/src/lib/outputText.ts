// A session's output as text for the pane's scanners, decoded from the
// bytes only as far as a scanner needs. The terminal takes the bytes
// themselves; making a string of every message of a flood would cost the
// page more than everything else it does with the output.

const EMPTY = new Uint8Array(0);

const isContinuation = (b: number) => (b & 0xc0) === 0x80;

/**
 * How many bytes at the end of `bytes` start a character that is not yet
 * finished: what a streaming UTF-8 decoder holds back for the next input.
 * Bytes that can no longer become a character are not held back (the
 * decoder has already replaced them).
 */
export function unfinishedTail(bytes: Uint8Array): number {
  const n = bytes.length;
  for (let back = 1; back <= Math.min(3, n); back++) {
    const lead = bytes[n - back];
    if (isContinuation(lead)) continue;
    const length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    if (length <= back) return 0;
    if (back >= 2) {
      // The second byte's range depends on the first (no overlong forms,
      // surrogates or code points past U+10FFFF).
      const second = bytes[n - back + 1];
      const low = lead === 0xe0 ? 0xa0 : lead === 0xf0 ? 0x90 : 0x80;
      const high = lead === 0xed ? 0x9f : lead === 0xf4 ? 0x8f : 0xbf;
      if (second < low || second > high) return 0;
    }
    return back;
  }
  return 0;
}

/**
 * The text of one message at a time, as a streaming decoder of the whole
 * output would give it: a character cut between two messages belongs to the
 * second, and the bytes of an unfinished character at the end wait for the
 * next message.
 */
export class OutputText {
  private readonly decoder = new TextDecoder();
  // The unfinished character at the end of the message before (copied: the
  // message's buffer goes back to its pool).
  private lead: Uint8Array = EMPTY;
  private next: Uint8Array = EMPTY;
  private bytes: Uint8Array = EMPTY;
  // The message's bytes that finish characters: those before `end`.
  private end = 0;
  private whole: string | null = null;

  /** Takes the next message; the other methods answer about it. */
  message(bytes: Uint8Array): void {
    this.lead = this.next;
    this.bytes = bytes;
    this.whole = null;
    // A short message may continue the lead's character without finishing it.
    const joined = this.lead.length > 0 && bytes.length < 4 ? concat(this.lead, bytes) : bytes;
    const held = unfinishedTail(joined);
    this.next = held === 0 ? EMPTY : joined.slice(joined.length - held);
    this.end = bytes.length - held;
  }

  /** The message's whole text. */
  all(): string {
    if (this.whole !== null) return this.whole;
    if (this.end < 0) return (this.whole = "");
    if (this.lead.length > 0) this.decoder.decode(this.lead, { stream: true });
    return (this.whole = this.decoder.decode(this.bytes.subarray(0, this.end)));
  }

  /**
   * The text from byte `start`, which must begin a character; `start` 0 is
   * the whole text.
   */
  from(start: number): string {
    if (start === 0) return this.all();
    return start >= this.end ? "" : this.decoder.decode(this.bytes.subarray(start, this.end));
  }

  /** Where the message's last line starts (after its last "\n" or "\r"); -1 without one. */
  lastLineStart(): number {
    const at = Math.max(this.bytes.lastIndexOf(0x0a), this.bytes.lastIndexOf(0x0d));
    return at < 0 ? -1 : at + 1;
  }

  /** The message's bytes (good until the message is released). */
  get raw(): Uint8Array {
    return this.bytes;
  }
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}
