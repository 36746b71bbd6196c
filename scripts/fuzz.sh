#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with the address and undefined-
# behaviour sanitizers) in build-asan and runs each for a few seconds on its
# seeds in fuzz/corpus/<target>.
#   fuzz.sh [SECONDS]     seconds per target, default 5
# Inputs found along the way go to build-asan/corpus, crashing ones to
# build-asan/crashes; the seeds in the repository stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
dir=build-asan
mkdir -p "$dir"
if ! bash scripts/sanitized.sh fuzz_targets >"$dir/fuzz-build.log" 2>&1; then
  cat "$dir/fuzz-build.log" >&2
  exit 1
fi

failed=()
mkdir -p "$dir/crashes"
for target in "$dir"/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  seeds=fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "$name: keine Seeds in $seeds" >&2
    failed+=("$name")
    continue
  fi
  found="$dir/corpus/$name"
  mkdir -p "$found"
  log="$dir/$name.log"
  # The first folder takes what the run finds; the seeds are only read.
  if "$target" "$found" "$seeds" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$dir/crashes/$name-" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: $runs Läufe, kein Fehler"
  else
    echo "$name: FEHLER" >&2
    tail -n 40 "$log" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz-Ziele mit Fehlern: ${failed[*]}" >&2
  exit 1
fi
