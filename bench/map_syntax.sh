#!/usr/bin/env bash
# The files the map marks as syntax errors in real folders, each checked with
# its language's own parser: TypeScript's (the typescript package of ui/),
# Python's ast module, and rustfmt (editions 2024, 2021, 2018 and 2015 in
# turn). A file the map marks and its own parser accepts is a false mark.
#
#   bench/map_syntax.sh FOLDER...     (run from the repository, after a build)
#
# MAP_BENCH names the map_build_bench to use (default build/map_build_bench).
# Prints, per folder, each marked file with its line and the parser's verdict,
# then the counts. Exits 1 when any marked file is accepted by its parser.
set -euo pipefail

bench=${MAP_BENCH:-build/map_build_bench}
here=$(pwd)
ts_module="$here/ui/node_modules/typescript"
python=$(command -v python3 || true)
rustfmt=$(command -v rustfmt || true)
false_marks=0

# One verdict line per "file<TAB>line" on standard input.
check_typescript() {
  node -e '
    const ts = require(process.argv[1]);
    const fs = require("fs");
    const kinds = { ts: "TS", mts: "TS", cts: "TS", tsx: "TSX", js: "JS", jsx: "JSX", mjs: "JS", cjs: "JS" };
    for (const line of fs.readFileSync(0, "utf8").split("\n").filter(Boolean)) {
      const [file] = line.split("\t");
      const kind = ts.ScriptKind[kinds[file.split(".").pop().toLowerCase()]];
      const sf = ts.createSourceFile(file, fs.readFileSync(file, "utf8"), ts.ScriptTarget.Latest, false, kind);
      const d = sf.parseDiagnostics;
      if (!d.length) { console.log(line + "\taccepted"); continue; }
      const at = sf.getLineAndCharacterOfPosition(d[0].start).line + 1;
      console.log(line + "\trejected at " + at + ": " + ts.flattenDiagnosticMessageText(d[0].messageText, " "));
    }' "$ts_module"
}

check_python() {
  "$python" -c '
import ast, sys
for line in sys.stdin.read().splitlines():
    file = line.split("\t")[0]
    try:
        ast.parse(open(file, "rb").read(), file)
        print(line + "\taccepted")
    except SyntaxError as e:
        print(f"{line}\trejected at {e.lineno}: {e.msg}")
'
}

check_rust() {
  while IFS= read -r line; do
    file=${line%%$'\t'*}
    verdict=""
    for edition in 2024 2021 2018 2015; do
      if err=$("$rustfmt" --edition "$edition" --emit stdout <"$file" 2>&1 >/dev/null); then
        verdict="accepted (edition $edition)"
        break
      fi
    done
    [[ -n $verdict ]] || verdict="rejected: $(grep -m1 '^error' <<<"$err")"
    printf '%s\t%s\n' "$line" "$verdict"
  done
}

for folder in "$@"; do
  folder=$(cd "$folder" && pwd)
  marked=$(mktemp)
  "$bench" --json "$folder" | node -e '
    const map = JSON.parse(require("fs").readFileSync(0, "utf8"));
    // Ids write "%", "\\" and bytes that are no UTF-8 as %XX.
    const path = (id) => { try { return decodeURIComponent(id); } catch { return id; } };
    for (const n of map.nodes)
      for (const p of n.problems)
        if (p.kind === "syntax") console.log(process.argv[1] + "/" + path(n.id) + "\t" + p.line);
    console.error(map.files + " files mapped");' "$folder" >"$marked" 2>"$marked.count"
  echo "== $folder: $(cat "$marked.count"), $(wc -l <"$marked") marked as syntax errors"
  verdicts=$(
    grep -E '\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)	' "$marked" | check_typescript || true
    if [[ -n $python ]]; then grep -E '\.pyi?	' "$marked" | check_python || true; fi
    if [[ -n $rustfmt ]]; then grep -E '\.rs	' "$marked" | check_rust || true; fi
  )
  [[ -z $verdicts ]] || printf '%s\n' "$verdicts" | sed "s#^$folder/#  #"
  accepted=$(grep -c $'\taccepted' <<<"$verdicts" || true)
  echo "   accepted by their own parser: $accepted"
  false_marks=$((false_marks + accepted))
  rm -f "$marked" "$marked.count"
done
((false_marks == 0))
