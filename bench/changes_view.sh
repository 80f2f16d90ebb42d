#!/usr/bin/env bash
# The Changes view on 1,000 changed files in the real window under Xvfb (see bench/changes_view.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
QV_E2E_COMMAND="node bench/changes_view.mjs" exec tests/e2e/run.sh
