#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, as root.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git patch
  nlohmann-json3-dev libboost-dev libtbb-dev libbrotli-dev zlib1g-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nettle-dev clang-format xvfb xauth webkit2gtk-driver xdotool universal-ctags curl python3 wrk
  xfwm4 dbus-daemon x11-utils
  nodejs npm
  # The real tools the checks' integration tests run.
  python3-pytest cargo
  # A real full-screen program the terminals' end-to-end tests run in a pane.
  tmux
  # Rust sources (one crate and its few dependencies, under
  # /usr/share/cargo/registry) for the training run of the parse profile,
  # beside Python's standard library and ui/node_modules.
  librust-syn-dev
)
# One query for the whole set: what is not fully installed is missing. The
# query fails when any package is unknown to dpkg, as on a fresh machine;
# what it printed for the others still counts.
installed=" $({ dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${APT_PACKAGES[@]}" 2>/dev/null || true; } |
  awk '$1 == "ii" { printf "%s ", $2 }')"
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
# A Node.js that did not come from Debian (the machine's own) satisfies the
# page build as well; only install Debian's when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages from the committed lock files; install scripts never run.
# A folder's `patches/*.patch` (our fixes to a package, each saying why) are
# applied after it; one that no longer fits fails the install. A folder is
# installed again only when its lock file, its patches or Node.js changed
# since its last install: `npm ci` wipes node_modules, and the build would
# then compile everything made from it again. The stamp lives inside
# node_modules, so a wiped or half-made install has none.
# The folders are independent, so they are installed side by side.
node_version=$(node --version)
installs=()
for dir in ui third_party tests/mcp tests/checks; do
  [ -f "$dir/package-lock.json" ] || continue
  patches=()
  for p in "$dir"/patches/*.patch; do [ -f "$p" ] && patches+=("${p#"$dir"/}"); done
  want="$(cd "$dir" && cat package-lock.json "${patches[@]}" | sha256sum | cut -d' ' -f1) node $node_version"
  if [ "$(cat "$dir/node_modules/.installed-from" 2>/dev/null)" != "$want" ]; then
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error &&
      for p in "${patches[@]}"; do patch -p1 --forward --silent <"$p" || exit 1; done &&
      echo "$want" >node_modules/.installed-from) &
    installs+=($!)
  fi
done
for pid in "${installs[@]}"; do wait "$pid"; done
