#!/usr/bin/env bash
# Installs what is needed, checks the formatting and the layering of the
# core, builds, and runs every test: the core's unit and integration tests,
# the MCP client tests, the page's gates and tests, and the end-to-end tests
# that drive the real window under Xvfb through WebKitWebDriver.
#
# Stages that do not depend on each other run side by side: the page's
# checks beside the build, the core and MCP client tests together, and the
# end-to-end files in shares, each share with its own display and driver.
# Each stage's output is shown whole when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

logs=$(mktemp -d /tmp/qv-test.XXXXXX)
trap 'rm -rf "$logs"' EXIT
declare -A stage_pid=()
failed=()

# A stage's log file: its name with anything but letters and digits as "_".
log_of() { echo "$logs/${1//[^A-Za-z0-9]/_}"; }
# start NAME COMMAND...: runs the command in the background, its output in a
# log, as the leader of a process group of its own.
start() {
  local name=$1
  shift
  setsid "$@" >"$(log_of "$name")" 2>&1 &
  stage_pid[$name]=$!
}
# A signal ends every stage still running, with all it started.
stop_stages() {
  local pid
  for pid in "${stage_pid[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap 'stop_stages; exit 129' HUP
trap 'stop_stages; exit 130' INT
trap 'stop_stages; exit 143' TERM
# finish NAME...: waits for each stage, then shows its output and its result.
finish() {
  local name status
  for name in "$@"; do
    status=0
    wait "${stage_pid[$name]}" || status=$?
    echo "== $name"
    cat "$(log_of "$name")"
    if [ "$status" -ne 0 ]; then
      echo "== $name FAILED (exit $status)"
      failed+=("$name")
    fi
  done
}

echo "== gates"
git ls-files '*.h' '*.cc' | xargs clang-format --dry-run -Werror
scripts/check-layers.sh

start "page tests" bash -c 'cd ui && npx tsc --noEmit && npx eslint . --max-warnings=0 && npx vitest run'
echo "== build"
build_status=0
setsid scripts/build.sh &
stage_pid[build]=$!
wait "${stage_pid[build]}" || build_status=$?
unset 'stage_pid[build]'
if [ "$build_status" -ne 0 ]; then
  finish "page tests"
  echo "== build FAILED (exit $build_status)"
  exit 1
fi

start "core tests" bash -c 'cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300'
start "MCP client tests" bash -c 'cd tests/mcp && QV_TEST_EXE="$PWD/../../build/quorvallen" node --test'
finish "page tests" "core tests" "MCP client tests"

shares=${QV_E2E_SHARES:-3}
for i in $(seq "$shares"); do
  start "end-to-end tests $i/$shares" env QV_E2E_SHARD="$i/$shares" tests/e2e/run.sh
done
for i in $(seq "$shares"); do finish "end-to-end tests $i/$shares"; done

if ((${#failed[@]})); then
  echo "== FAILED: ${failed[*]}"
  exit 1
fi
echo "== all tests passed"
