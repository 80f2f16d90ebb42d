#!/usr/bin/env bash
# Checks the layering of the core by its includes, and that CMake builds
# every source file:
# - base includes nothing of ours above it;
# - the framework includes only base;
# - only commands files, the host (which carries the page's calls to the
#   dispatcher), the composition root and tests include the framework;
# - only the composition root includes it, and only it and the host include
#   the host;
# - every .cc file of a folder is named in that folder's CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
complain() {
  echo "$1" >&2
  status=1
}

while IFS= read -r file; do
  rel=${file#src/}
  dir=${rel%%/*}
  name=${rel##*/}
  is_test=false
  [[ $name == *_test.cc ]] && is_test=true
  while IFS= read -r inc; do
    [[ $inc == */* ]] || continue
    top=${inc%%/*}
    [ -d "src/$top" ] || continue
    case $dir in
      base)
        [ "$top" = base ] || complain "$file includes $inc: base includes nothing of ours above it" ;;
      framework)
        [[ $top == base || $top == framework ]] ||
          complain "$file includes $inc: the framework includes no subsystem" ;;
    esac
    case $top in
      framework)
        if ! $is_test && [[ $dir != framework && $dir != app && $dir != host &&
          $name != commands.h && $name != commands.cc ]]; then
          complain "$file includes $inc: only commands files and the composition root include the framework"
        fi ;;
      app)
        [ "$dir" = app ] || complain "$file includes $inc: nothing includes the composition root" ;;
      host)
        [[ $dir == host || $dir == app ]] ||
          complain "$file includes $inc: only the composition root includes the host" ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")

  if [[ $name == *.cc && $dir != tools ]] &&
    ! grep -qwF "$name" "src/$dir/CMakeLists.txt" 2>/dev/null; then
    complain "$file is not named in src/$dir/CMakeLists.txt"
  fi
done < <(git ls-files 'src/*.h' 'src/*.cc')

exit $status
