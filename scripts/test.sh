#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the C++ tests (with the
# peer tests against a real model server), the window's journeys in a real
# browser, the unit tests once more under the address and undefined-behaviour
# sanitizers, each fuzz target briefly, and the page-script tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh test
bash scripts/check_layers.sh

# A real model server (llama.cpp's own, with a tiny test model) for the peer
# tests; built once and cached outside the repository.
peer=$(bash tests/peers/llama-server/setup.sh)
export VARNIX_LLAMA_SERVER=$(sed -n 's/^server=//p' <<<"$peer")
export VARNIX_LLAMA_MODEL=$(sed -n 's/^model=//p' <<<"$peer")

bash scripts/build.sh build -DVARNIX_TESTS=ON
ctest --test-dir build -j"$jobs" --output-on-failure

# The window's journeys: the program in its browser shell, the fake model
# server and Debian's chromium. Bounded, so that a hung page cannot stall the run.
timeout 900 node --test --test-concurrency=1 --test-timeout=300000 tests/e2e/

# One clang build serves the unit tests under the sanitizers and the fuzz targets.
bash scripts/sanitized.sh unit_tests fuzz_targets
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure

# Each fuzz target briefly on its seeds (a longer run: scripts/fuzz.sh 600).
bash scripts/fuzz.sh 3

if compgen -G "tests/pages/*.test.mjs" >/dev/null; then
  node --test tests/pages/
fi
echo "Alle Tests bestanden."
