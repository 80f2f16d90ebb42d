#!/usr/bin/env bash
# Round trip and channel throughput in the real web view, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
exe="$(pwd)/build/ipc_host_bench"
cmake --build build --target ipc_host_bench >/dev/null
work=$(mktemp -d /tmp/qv-bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
# Xvfb picks a free display and reports it.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(tr -d '[:space:]' <"$work/display")"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export DISPLAY="$display" HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/.local/share"
WebKitWebDriver --port="$port" >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/status" >/dev/null 2>&1 && break; sleep 0.1; done
QV_DRIVER="http://127.0.0.1:$port" QV_BENCH_EXE="$exe" node bench/ipc.mjs
