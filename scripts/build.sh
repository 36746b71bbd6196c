#!/usr/bin/env bash
# Configures (once) and builds one build folder.
#   build.sh [DIR [CMAKE OPTIONS...]]   default: build, optimised with debug information
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIX_WERROR=ON "$@" >/dev/null
fi
cmake --build "$dir" -- --quiet
