#!/usr/bin/env bash
# Installs what the benches read beyond the build's own dependencies, as root:
# Rust crate sources from Debian (under /usr/share/cargo/registry) for the
# map's bench tree. CI does not run the benches, so scripts/install-deps.sh
# leaves these out.
set -euo pipefail

# Well-known crates; apt brings their dependencies, a few thousand .rs files
# in all, each crate with its Cargo.toml.
RUST_CRATES=(
  librust-tokio-dev librust-hyper-dev librust-clap-dev librust-regex-dev librust-serde-json-dev
  librust-serde-derive-dev librust-syn-dev librust-rand-dev
)
missing=()
for p in "${RUST_CRATES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
