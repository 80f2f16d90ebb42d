#!/usr/bin/env bash
# Idle processor use of the web process on every view of the real window,
# under Xvfb through WebKitWebDriver (see bench/idle_cpu.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
QV_E2E_COMMAND="node bench/idle_cpu.mjs" exec tests/e2e/run.sh
