#!/usr/bin/env bash
# The map layout's time at 400 and 2,000 districts (see bench/map_layout.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/map_layout.mjs
