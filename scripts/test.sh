#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the C++ tests, the unit
# tests once more under the address and undefined-behaviour sanitizers, and the
# page-script tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

bash scripts/build.sh build
ctest --test-dir build -j"$jobs" --output-on-failure

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNIX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure

if compgen -G "tests/pages/*.test.js" >/dev/null; then
  node --test tests/pages/
fi
echo "Alle Tests bestanden."
