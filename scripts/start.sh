#!/usr/bin/env bash
# Installs what is needed, builds, and starts Quorvallen. Arguments are passed
# on, so `scripts/start.sh mcp --root DIR` runs the MCP server instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# In MCP mode stdout carries the protocol, so set-up output goes to stderr.
if [[ "${1:-}" == mcp ]]; then
  scripts/install-deps.sh >&2
  scripts/build.sh >&2
else
  scripts/install-deps.sh
  scripts/build.sh
fi
exec build/quorvallen "$@"
