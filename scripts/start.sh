#!/usr/bin/env bash
# Installs what is needed, builds, and starts Quorvallen. Arguments are passed
# on, so `scripts/start.sh mcp --root DIR` runs the MCP server instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/quorvallen "$@"
