#!/usr/bin/env bash
# Terminal output in the real window, under Xvfb through WebKitWebDriver:
# throughput to the page against a bare reader, echo in one pane while
# another floods, and the web process's memory (see bench/terminal.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target pty_stream_bench >/dev/null
# QV_SCRIPT_HEAP=1: the engine's collector log on in the window, so that the
# memory over a long flood also gives the script heap at each collection.
[ "${QV_SCRIPT_HEAP:-}" = 1 ] && export JSC_logGC=1
QV_E2E_COMMAND="node bench/terminal.mjs" exec tests/e2e/run.sh
