#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the C++ tests (with the
# peer tests against a real model server), the unit tests once more under the
# address and undefined-behaviour sanitizers, the page-script tests and the
# window's journeys in a real browser.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh
bash scripts/check_layers.sh

# A real model server (llama.cpp's own, with a tiny test model) for the peer
# tests; built once and cached outside the repository.
peer=$(bash tests/peers/llama-server/setup.sh)
export VARNIX_LLAMA_SERVER=$(sed -n 's/^server=//p' <<<"$peer")
export VARNIX_LLAMA_MODEL=$(sed -n 's/^model=//p' <<<"$peer")

bash scripts/build.sh build
ctest --test-dir build -j"$jobs" --output-on-failure

# The window's journeys: the program in its browser shell, the fake model
# server and Debian's chromium. Bounded, so that a hung page cannot stall the run.
timeout 900 node --test --test-concurrency=1 --test-timeout=300000 tests/e2e/

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNIX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure

# Each fuzz target briefly on its seeds (a longer run: scripts/fuzz.sh 600).
bash scripts/fuzz.sh 3

if compgen -G "tests/pages/*.test.js" >/dev/null; then
  node --test tests/pages/
fi
echo "Alle Tests bestanden."
