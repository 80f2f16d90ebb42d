#!/usr/bin/env bash
# Runs the end-to-end tests against the real window: a private X server
# (Xvfb), WebKitWebDriver, and a throw-away home folder so that the
# application's data, settings and window state start empty.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
exe="${QV_EXE:-$root/build/quorvallen}"
[ -x "$exe" ] || { echo "build/quorvallen is missing: build first" >&2; exit 1; }

work=$(mktemp -d /tmp/qv-e2e.XXXXXX)
# Each child leads a process group of its own, ended whole however this
# script ends (a signal included), so nothing it started outlives it.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Members of a group that are not this script's children (the window and
  # its web processes, the desktop's bus) end in their own time: wait for
  # every group to empty, and end at once what is still there after 5 s.
  local p left
  for _ in $(seq 50); do
    left=0
    for p in "${pids[@]}"; do kill -0 -- "-$p" 2>/dev/null && left=1; done
    [ "$left" -eq 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL -- "-$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display itself and reports it, so two runs on one
# machine can never race for the same number. It never resets: a server
# resets when its last client leaves, and a window started then, as the
# next test's is right after the last one closed, finds no display.
: >"$work/display"
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(tr -d '[:space:]' <"$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The search path without the folders inside the runner's own home: the
# tool managers' shims there (rustup, pyenv) read their set-up from that
# home, which the tests replace, so they only fail there, slowly, each time
# the application probes the tools it finds on the path.
if [ -n "${HOME:-}" ] && [ "$HOME" != / ]; then
  PATH=$(tr ':' '\n' <<<"$PATH" | grep -v -e "^${HOME%/}/" -e "^${HOME%/}\$" | paste -sd: -)
fi
export DISPLAY="$display"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset APPDATA
setsid WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$port/status" >/dev/null 2>&1 && break
  sleep 0.1
done

export QV_EXE="$exe" QV_DRIVER="http://127.0.0.1:$port" QV_E2E_WORK="$work"
# The tests run in the background so that a signal reaches the traps above
# at once rather than when they end.
if [ -n "${QV_E2E_COMMAND:-}" ]; then
  setsid bash -c "$QV_E2E_COMMAND" &
elif [ -n "${QV_E2E_QUEUE:-}" ]; then
  # QV_E2E_QUEUE names a file of test files, one per line, shared by runs
  # side by side (scripts/test.sh), each with its own display and driver:
  # each run takes the next file until none is left, so the runs end
  # together. How long each file took is appended to QV_E2E_TIMES.
  # A file that shares its window through tests/e2e/panes.mjs hands it to
  # the next such file (QV_E2E_HANDOVER); a file that opens windows of its
  # own, and the end of the run, end it first.
  export QV_E2E_HANDOVER="$work/handover"
  setsid bash -c '
    end_handed_over() {
      [ -s "$QV_E2E_HANDOVER" ] || return 0
      curl -fs -X DELETE "$QV_DRIVER/session/$(cat "$QV_E2E_HANDOVER")" >/dev/null 2>&1 || true
      rm -f "$QV_E2E_HANDOVER"
    }
    status=0
    while file=$(flock "$QV_E2E_QUEUE.lock" sh -c "head -n 1 \"\$0\"; sed -i 1d \"\$0\"" "$QV_E2E_QUEUE") &&
      [ -n "$file" ]; do
      grep -q "panes\.mjs" "$file" || end_handed_over
      began=$(date +%s%N)
      # A test that hangs fails after five minutes rather than holding the run.
      node --test --test-timeout=300000 "$file" || status=1
      echo "$(( ($(date +%s%N) - began) / 1000000 )) $file" >>"${QV_E2E_TIMES:-/dev/null}"
    done
    end_handed_over
    exit $status' &
else
  setsid node --test --test-concurrency=1 --test-timeout=300000 tests/e2e/*.test.mjs &
fi
pids+=($!)
status=0
wait "$!" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- driver log"; tail -50 "$work/driver.log" || true
fi
exit "$status"
