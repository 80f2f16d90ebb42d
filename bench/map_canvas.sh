#!/usr/bin/env bash
# The map canvas on 10,000 files in the real window under Xvfb (see bench/map_canvas.mjs).
# QV_TIER=low|mid|high picks the device tier (high by default).
set -euo pipefail
cd "$(dirname "$0")/.."
QV_E2E_COMMAND="node bench/map_canvas.mjs" exec tests/e2e/run.sh
