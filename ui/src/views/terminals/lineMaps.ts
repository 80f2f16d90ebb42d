// Every line a full scrollback scrolls in is an old line the terminal
// recycles: it copies a blank line into it, and the copy makes two new
// objects for the line's maps of combined characters and of extended
// attributes, even when both are empty and stay so. In a flood that is two
// objects per line, about half the garbage of a `yes` in a pane. A recycled
// line whose maps are empty keeps them when the copied line's are empty
// too; every other copy goes as the terminal makes it.
import type { Terminal } from "@xterm/xterm";

type Maps = Record<string, unknown>;
type Line = {
  _data: Uint32Array;
  length: number;
  isWrapped: boolean;
  _combined: Maps;
  _extendedAttrs: Maps;
  copyFrom: (line: Line) => void;
};

const patched = new WeakSet<object>();

function isEmpty(map: Maps): boolean {
  for (const _ in map) return false;
  return true;
}

// A line of the terminal's own make, as the copy below expects it.
function isLine(line: unknown): line is Line {
  const l = line as Partial<Line> | null;
  return (
    typeof l === "object" &&
    l !== null &&
    l._data instanceof Uint32Array &&
    typeof l.length === "number" &&
    typeof l.isWrapped === "boolean" &&
    typeof l._combined === "object" &&
    l._combined !== null &&
    typeof l._extendedAttrs === "object" &&
    l._extendedAttrs !== null &&
    typeof l.copyFrom === "function" &&
    l.copyFrom.length === 1
  );
}

/**
 * Makes the terminal's line copies keep a line's empty maps. Answers whether
 * the terminal's lines are as expected (and so copy this way); a terminal
 * whose lines look otherwise is left as it is.
 */
export function keepEmptyLineMaps(terminal: Terminal): boolean {
  type Lines = { get?: (i: number) => unknown };
  const core = (terminal as { _core?: { _bufferService?: { buffer?: { lines?: Lines } } } })._core;
  const lines = core?._bufferService?.buffer?.lines;
  const line = typeof lines?.get === "function" ? lines.get(0) : undefined;
  if (!isLine(line)) return false;
  const proto = Object.getPrototypeOf(line) as Line;
  if (patched.has(proto)) return true;
  patched.add(proto);
  const own = proto.copyFrom;
  proto.copyFrom = function (this: Line, from: Line) {
    const empty = isEmpty(this._combined) && isEmpty(this._extendedAttrs);
    if (!empty || !isEmpty(from._combined) || !isEmpty(from._extendedAttrs)) {
      own.call(this, from);
      return;
    }
    if (this.length !== from.length) this._data = new Uint32Array(from._data);
    else this._data.set(from._data);
    this.length = from.length;
    this.isWrapped = from.isWrapped;
  };
  return true;
}
