#!/usr/bin/env bash
# Configures and builds one build folder.
#   build.sh [DIR [CMAKE OPTIONS...]]   default: build, optimised, without debug
#                                        information (a developer's own build
#                                        can choose RelWithDebInfo)
# Options given are applied each time, so that one folder can be switched
# between a build with and without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVARNIX_WERROR=ON "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake "$dir" "$@" >/dev/null
fi
cmake --build "$dir" -- --quiet
