#!/usr/bin/env bash
# The Code view's keystroke-to-paint in the real window, under Xvfb through
# WebKitWebDriver (see bench/code_typing.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
QV_E2E_COMMAND="node bench/code_typing.mjs" exec tests/e2e/run.sh
