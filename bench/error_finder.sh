#!/usr/bin/env bash
# The terminal error finder's throughput on floods of error output (see
# bench/error_finder.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/error_finder.mjs
