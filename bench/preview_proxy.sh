#!/usr/bin/env bash
# Requests per second and latency of small answers through the preview proxy
# beside the dev server itself, in one run, with wrk on loopback. The dev
# server is a real Vite server on a tiny project (ui/node_modules/vite).
# Usage: bench/preview_proxy.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-10}
connections=${2:-32}
cmake --build build --target preview_proxy_bench >/dev/null
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh installs it" >&2; exit 1; }

work=$(mktemp -d /tmp/qv-preview-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/app/public"
printf '<!doctype html><html><head><title>b</title></head><body>small</body></html>\n' >"$work/app/index.html"
head -c 512 /dev/zero | tr '\0' 'x' >"$work/app/public/small.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work/app" && exec node "$root/ui/node_modules/vite/bin/vite.js" --port "$port" --strictPort --host 127.0.0.1 \
  >"$work/vite.log" 2>&1) &
pids+=($!)
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/small.txt" >/dev/null 2>&1 && break; sleep 0.1; done

mkfifo "$work/in"
build/preview_proxy_bench "http://127.0.0.1:$port" <"$work/in" >"$work/proxy.url" &
pids+=($!)
exec 3>"$work/in"
for _ in $(seq 100); do [ -s "$work/proxy.url" ] && break; sleep 0.1; done
proxy=$(head -1 "$work/proxy.url")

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

# The proxy closes every connection after one answer, so it is measured
# beside the dev server both with its connections kept and with a new one
# per request (what the proxy itself asks of the dev server).
printf '%-12s %10s %10s %10s %9s %9s %9s %7s %7s\n' \
  path direct_rps close_rps proxy_rps direct_us close_us proxy_us ratio ratio_c
for path in /small.txt /; do
  read -r drps dlat < <(measure "http://127.0.0.1:$port$path")
  read -r crps clat < <(measure "http://127.0.0.1:$port$path" -H "Connection: close")
  read -r prps plat < <(measure "$proxy$path")
  awk -v p="$path" -v d="$drps" -v c="$crps" -v q="$prps" -v dl="$dlat" -v cl="$clat" -v pl="$plat" 'BEGIN {
    printf "%-12s %10d %10d %10d %9d %9d %9d %6.0f%% %6.0f%%\n", p, d, c, q, dl, cl, pl, 100 * q / d, 100 * q / c }'
done
exec 3>&-
