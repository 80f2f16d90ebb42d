#!/usr/bin/env bash
# Installs what is needed, checks the formatting and the layering of the
# core, builds, and runs every test: the core's unit and integration tests,
# the MCP client tests, the page's gates and tests, and the end-to-end tests
# that drive the real window under Xvfb through WebKitWebDriver.
#
# Stages that do not depend on each other run side by side: the gates and
# the page's checks beside the build; once it is built, the core and MCP
# client tests and the end-to-end files, these from one queue shared by
# several runs, each with its own display and driver. Each stage's output is
# shown whole when it ends.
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
# log ending with how long it took, as the leader of a process group of its
# own.
start() {
  local name=$1
  shift
  setsid bash -c 'began=$SECONDS; "$@" && status=0 || status=$?
    echo "($0: $((SECONDS - began)) s)"; exit $status' "$name" "$@" >"$(log_of "$name")" 2>&1 &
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

start "gates" bash -c "git ls-files '*.h' '*.cc' | xargs clang-format --dry-run -Werror &&
  scripts/check-layers.sh"
# The page's type check and lint keep what they learnt under node_modules/.cache,
# so a run over unchanged files redoes only what changed (the lint's rules
# read one file at a time; the type check follows each file's imports).
mkdir -p ui/node_modules/.cache/quorvallen
start "page types" bash -c 'cd ui && npx tsc --noEmit --incremental \
  --tsBuildInfoFile node_modules/.cache/quorvallen/tsbuildinfo'
start "page lint" bash -c 'cd ui && npx eslint . --max-warnings=0 --cache --cache-strategy content \
  --cache-location node_modules/.cache/quorvallen/eslint'
start "page tests" bash -c 'cd ui && npx vitest run'
echo "== build"
build_status=0
build_began=$SECONDS
setsid scripts/build.sh &
stage_pid[build]=$!
wait "${stage_pid[build]}" || build_status=$?
unset 'stage_pid[build]'
echo "(build: $((SECONDS - build_began)) s)"
if [ "$build_status" -ne 0 ]; then
  finish "gates" "page types" "page lint" "page tests"
  echo "== build FAILED (exit $build_status)"
  exit 1
fi

# The end-to-end files are shared out as the runs become free, longest
# first, by the times of the last run (kept in the build folder); a file with
# no time yet goes first, larger files before smaller. They start first: the
# longest of them bounds the whole.
shares=${QV_E2E_SHARES:-3}
times=build/e2e-times
touch "$times"
queue=$logs/e2e-queue
for file in tests/e2e/*.test.mjs; do
  ms=$(awk -v f="$file" '$2 == f { ms = $1 } END { print ms }' "$times")
  if [ -n "$ms" ]; then echo "1 $ms $file"; else echo "2 $(stat -c %s "$file") $file"; fi
done | sort -k1,1nr -k2,2nr | cut -d' ' -f3 >"$queue"
e2e=()
for i in $(seq "$shares"); do
  e2e+=("end-to-end tests $i/$shares")
  start "${e2e[-1]}" env QV_E2E_QUEUE="$queue" QV_E2E_TIMES="$logs/e2e-times" tests/e2e/run.sh
done
start "core tests" bash -c 'cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300'
start "MCP client tests" bash -c 'cd tests/mcp && QV_TEST_EXE="$PWD/../../build/quorvallen" node --test'
finish "gates" "page types" "page lint" "page tests" "core tests" "MCP client tests" "${e2e[@]}"
if [ -s "$logs/e2e-times" ]; then
  # The newest time of each file that ran, the older ones of those that did not.
  cat "$times" "$logs/e2e-times" | awk '{ ms[$2] = $1 } END { for (f in ms) print ms[f], f }' \
    >"$times.new" && mv "$times.new" "$times"
fi

if ((${#failed[@]})); then
  echo "== FAILED: ${failed[*]}"
  exit 1
fi
echo "== all tests passed in $SECONDS s"
