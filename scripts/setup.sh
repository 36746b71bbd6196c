#!/usr/bin/env bash
# Installs what is missing, and nothing when all is there.
#   setup.sh        what building and running varnix needs
#   setup.sh test   that, and what the tests need besides (test libraries,
#                   clang with libFuzzer, a virtual display, the page-test tools)
# Must run as root (or with sudo available) on Debian 12 when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
want=${1:-run}

packages=(
  g++ cmake ninja-build pkg-config ccache git
  libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libssl-dev libicu-dev libfmt-dev
  libcpp-httplib-dev libpng-dev libturbojpeg0-dev libgif-dev libboost1.81-dev
  libwebkit2gtk-4.1-dev xdg-utils
  # The page check drives a headless chromium.
  chromium
)
if [ "$want" = test ]; then
  packages+=(
    libgtest-dev libgmock-dev curl python3 python3-numpy xvfb xauth x11-apps x11-utils
    # The sanitizer build and the fuzz targets: clang 19 with libFuzzer (older
    # clang lacks what std::expected needs).
    clang-19 libclang-rt-19-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "$want" = test ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installiere: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Page-script test tools from the npm registry, refreshed only when the lock file changed.
if [ "$want" = test ] && [ -f package-lock.json ]; then
  stamp=node_modules/.varnix-lock
  lock=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock" ]; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
    echo "$lock" > "$stamp"
  fi
fi
