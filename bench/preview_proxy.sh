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
[ -x build/preview_proxy_bench ] || { echo "build first: build/preview_proxy_bench is missing" >&2; exit 1; }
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

# wrk's summary: requests per second and mean latency in microseconds.
measure() {
  wrk -t2 -c"$connections" -d"${seconds}s" --latency "$1" | awk '
    /Requests\/sec/ { rps = $2 }
    /^    Latency/ { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
                     lat = v * (u == "ms" ? 1000 : u == "s" ? 1000000 : 1) }
    END { printf "%.0f %.0f\n", rps, lat }'
}

printf '%-12s %12s %12s %12s %12s %8s %10s\n' path direct_rps proxy_rps direct_us proxy_us ratio added_us
for path in /small.txt /; do
  read -r drps dlat < <(measure "http://127.0.0.1:$port$path")
  read -r prps plat < <(measure "$proxy$path")
  awk -v p="$path" -v d="$drps" -v q="$prps" -v dl="$dlat" -v pl="$plat" 'BEGIN {
    printf "%-12s %12d %12d %12d %12d %7.0f%% %10d\n", p, d, q, dl, pl, 100 * q / d, pl - dl }'
done
exec 3>&-
