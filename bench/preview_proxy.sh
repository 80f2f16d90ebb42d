#!/usr/bin/env bash
# Requests per second and latency of small answers through the preview proxy
# beside the dev server itself, in one run, with wrk on loopback. The dev
# server is a real Vite server on a tiny project (ui/node_modules/vite).
# Usage: bench/preview_proxy.sh [seconds] [connections]
# QV_PROXY_BENCH names another build of build/preview_proxy_bench to measure
# (an older one, say).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-10}
connections=${2:-32}
# QV_PROXY_BENCH names another build of the bench program (to compare two).
bench_exe=${QV_PROXY_BENCH:-build/preview_proxy_bench}
[ -n "${QV_PROXY_BENCH:-}" ] || cmake --build build --target preview_proxy_bench >/dev/null
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh installs it" >&2; exit 1; }

work=$(mktemp -d /tmp/qv-preview-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/app/public" "$work/app/src"
printf '<!doctype html><html><head><title>b</title></head><body>small<script type="module" src="/src/m0.js"></script></body></html>\n' >"$work/app/index.html"
head -c 512 /dev/zero | tr '\0' 'x' >"$work/app/public/small.txt"
# Module i imports modules 4i+1 .. 4i+4 (those below 203).
for i in $(seq 0 202); do
  {
    for k in 1 2 3 4; do
      j=$((4 * i + k))
      [ "$j" -le 202 ] && printf 'import { v%d } from "./m%d.js";\n' "$j" "$j"
    done
    printf 'export const v%d = %d;\n' "$i" "$i"
    printf 'export function f%d(x) { return x + v%d; }\n' "$i" "$i"
  } >"$work/app/src/m$i.js"
done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work/app" && exec node "$root/ui/node_modules/vite/bin/vite.js" --port "$port" --strictPort --host 127.0.0.1 \
  >"$work/vite.log" 2>&1) &
pids+=($!)
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/small.txt" >/dev/null 2>&1 && break; sleep 0.1; done

mkfifo "$work/in"
"$bench_exe" "http://127.0.0.1:$port" <"$work/in" >"$work/proxy.url" &
pids+=($!)
exec 3>"$work/in"
for _ in $(seq 100); do [ -s "$work/proxy.url" ] && break; sleep 0.1; done
proxy=$(head -1 "$work/proxy.url")

# Page load, direct and through the proxy in turn.
read -r modules pd pp ratio < <(node bench/preview_page_load.mjs "http://127.0.0.1:$port" "$proxy" 30)
printf '%-12s %8s %10s %10s %7s\n' page modules direct_ms proxy_ms ratio
printf '%-12s %8d %10.1f %10.1f %7.2f\n' / "$modules" "$pd" "$pp" "$ratio"
echo

# wrk's summary: requests per second and mean latency in microseconds
# (ratio: proxy against the dev server; ratio_c: against it with a new
# connection per request).
measure() {
  wrk -t2 -c"$connections" -d"${seconds}s" --latency "$@" | awk '
    /Requests\/sec/ { rps = $2 }
    /^    Latency/ { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
                     lat = v * (u == "ms" ? 1000 : u == "s" ? 1000000 : 1) }
    END { printf "%.0f %.0f\n", rps, lat }'
}

# The proxy keeps its connections, so "ratio" (against the dev server with
# kept connections) is the one that counts; "ratio_c" is against the dev
# server with a new connection per request.
printf '%-12s %10s %10s %10s %9s %9s %9s %7s %7s\n' \
  path direct_rps close_rps proxy_rps direct_us close_us proxy_us ratio ratio_c
# Three rounds of the three in turn, so that a busy machine weighs on all
# alike; the medians.
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
for path in /small.txt /; do
  d=() c=() q=() dl=() cl=() ql=()
  for _ in 1 2 3; do
    read -r rps lat < <(measure "http://127.0.0.1:$port$path")
    d+=("$rps") dl+=("$lat")
    read -r rps lat < <(measure "http://127.0.0.1:$port$path" -H "Connection: close")
    c+=("$rps") cl+=("$lat")
    read -r rps lat < <(measure "$proxy$path")
    q+=("$rps") ql+=("$lat")
  done
  awk -v p="$path" -v d="$(median3 "${d[@]}")" -v c="$(median3 "${c[@]}")" -v q="$(median3 "${q[@]}")" \
    -v dl="$(median3 "${dl[@]}")" -v cl="$(median3 "${cl[@]}")" -v pl="$(median3 "${ql[@]}")" 'BEGIN {
    printf "%-12s %10d %10d %10d %9d %9d %9d %6.0f%% %6.0f%%\n", p, d, c, q, dl, cl, pl, 100 * q / d, 100 * q / c }'
done
exec 3>&-

# 2,000 clients that each send half a request head and stop, against a proxy
# whose process has the usual desktop limit of 1,024 descriptors: what its
# process holds, its processor use meanwhile, and a page request's time.
mkfifo "$work/in2"
(ulimit -n 1024 && exec "$bench_exe" "http://127.0.0.1:$port") <"$work/in2" >"$work/proxy2.url" &
pids+=($!)
exec 4>"$work/in2"
for _ in $(seq 100); do [ -s "$work/proxy2.url" ] && break; sleep 0.1; done
echo
printf '%-12s %8s %8s %8s %8s %10s %s\n' half-open clients fds_idle fds_held cpu_pct request_ms answer
read -r n idle held cpu ms answer < <(ulimit -n 4096 2>/dev/null; python3 bench/preview_half_open.py "${pids[-1]}" "$(head -1 "$work/proxy2.url")" 2000)
printf '%-12s %8d %8d %8d %8.1f %10.1f %s\n' "" "$n" "$idle" "$held" "$cpu" "$ms" "${answer//_/ }"
exec 4>&-
