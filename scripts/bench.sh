#!/usr/bin/env bash
# Builds the benchmarks optimised, in their own build folder (build-bench),
# and runs every one of them beside its peer: ripgrep and find for the search,
# git, chromium for the page check and the window, the engine's own small
# browser for the desktop window (under a virtual display), the fake model server, and
# the real model server of the peer tests (VARNIX_LLAMA_SERVER/_MODEL).
#
#   bench.sh [NAME]   only the benchmarks whose program or script name contains NAME
set -euo pipefail
cd "$(dirname "$0")/.."
only=${1:-}
dir=build-bench

bash scripts/setup.sh
# The search is timed against ripgrep, which building does not need.
if ! command -v rg >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ripgrep >/dev/null
fi

peer=$(bash tests/peers/llama-server/setup.sh)
export VARNIX_LLAMA_SERVER=$(sed -n 's/^server=//p' <<<"$peer")
export VARNIX_LLAMA_MODEL=$(sed -n 's/^model=//p' <<<"$peer")

# Release without warnings as errors: at -O3 g++ 12 reports false -Wrestrict
# findings in the standard library.
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNIX_BENCH=ON -DVARNIX_WERROR=OFF >/dev/null
fi
cmake --build "$dir" --target benchmarks -- --quiet

failed=()
run() {
  local name=$1
  shift
  [[ -z "$only" || "$name" == *"$only"* ]] || return 0
  echo "== $name"
  if ! "$@"; then failed+=("$name"); fi
  echo
}

# The machine is shared: its load goes beside the figures.
echo "Last (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"

# Every program named *_bench; the helpers they start (search_cli, app_probe) are not run alone.
# The desktop window needs a display of its own.
while IFS= read -r program; do
  run "$(basename "$program")" "$program"
done < <(find "$dir/bench" -type f -name '*_bench' ! -name window_bench -perm -u+x | sort)
if [ -x "$dir/bench/window/window_bench" ]; then
  run window_bench xvfb-run -a -s "-screen 0 1600x1000x24" "$dir/bench/window/window_bench"
fi

run pages/run.mjs node bench/pages/run.mjs
run pages/window.js env VARNIX_BUILD="$PWD/$dir" node bench/pages/window.js

if [ ${#failed[@]} -gt 0 ]; then
  echo "Gescheitert: ${failed[*]}"
  exit 1
fi
echo "Alle Benchmarks gelaufen."
