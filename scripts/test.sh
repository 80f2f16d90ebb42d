#!/usr/bin/env bash
# Installs what is needed, checks the formatting and the layering of the
# core, builds, and runs every test: the core's unit and integration tests,
# the page's gates and tests, and the end-to-end tests that drive the real
# window under Xvfb through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== gates"
git ls-files '*.h' '*.cc' | xargs clang-format --dry-run -Werror
scripts/check-layers.sh

scripts/build.sh

echo "== core tests"
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300)

echo "== MCP client tests (the official TypeScript SDK against the server mode)"
(cd tests/mcp && QV_TEST_EXE="$PWD/../../build/quorvallen" node --test)

echo "== page tests"
(cd ui && npx tsc --noEmit && npx eslint . --max-warnings=0 && npx vitest run)

echo "== end-to-end tests"
tests/e2e/run.sh
