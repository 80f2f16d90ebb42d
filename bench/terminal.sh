#!/usr/bin/env bash
# Terminal output in the real window, under Xvfb through WebKitWebDriver:
# throughput to the page against a bare reader, echo in one pane while
# another floods, and the web process's memory (see bench/terminal.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/pty_stream_bench ] || { echo "build with -DQV_BUILD_BENCH=ON first" >&2; exit 1; }
# QV_SCRIPT_HEAP=1: the engine's collector log on in the window, so that the
# memory over a long flood also gives the script heap at each collection.
[ "${QV_SCRIPT_HEAP:-}" = 1 ] && export JSC_logGC=1
QV_E2E_COMMAND="node bench/terminal.mjs" exec tests/e2e/run.sh
