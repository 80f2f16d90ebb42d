#!/usr/bin/env bash
# Configures (when there is no build folder yet, or it was made for another
# build type) and builds everything into build/. Ninja itself configures
# again whenever a CMakeLists.txt changes.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/CMakeCache.txt 2>/dev/null ||
  [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build
