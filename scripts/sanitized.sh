#!/usr/bin/env bash
# Configures (once) and builds targets in build-asan: clang 19 with the address
# and undefined-behaviour sanitizers and libFuzzer's coverage, one build that
# serves both the unit tests under the sanitizers and the fuzz targets.
#   sanitized.sh TARGET...     e.g. unit_tests fuzz_targets
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-asan
# clang 19: older ones lack the C++20 concepts that std::expected needs.
cxx=$(command -v clang++-19 || true)
if [ -z "$cxx" ]; then
  echo "clang++-19 fehlt (scripts/setup.sh test installiert es)." >&2
  exit 1
fi
# -O0: half the compile time of -O1; the tests then run about twice as long,
# which costs far less than the compiling saves.
flags="-O0 -gline-tables-only"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= \
    -DCMAKE_CXX_FLAGS="$flags" -DVARNIX_FUZZ=ON >/dev/null
elif ! grep -qxF "CMAKE_CXX_FLAGS:STRING=$flags" "$dir/CMakeCache.txt"; then
  cmake "$dir" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
fi
cmake --build "$dir" --target "$@" -- --quiet
