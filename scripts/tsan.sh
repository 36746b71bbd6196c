#!/usr/bin/env bash
# Runs the tests where threads meet (backend, agent, tools) under the thread
# sanitizer, in the build folder build-tsan. Any report of a data race or a
# lock-order inversion fails the run.
#   tsan.sh [CTEST OPTIONS...]   e.g. tsan.sh -R varnix_agent_tests
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tsan
tests=(varnix_app_tests varnix_agent_tests varnix_tools_tests)

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DVARNIX_TSAN=ON -DVARNIX_WERROR=ON >/dev/null
fi
cmake --build "$dir" --target "${tests[@]}" -- --quiet

# halt_on_error: the first report fails the test program; second_deadlock_stack
# shows where both locks of an inversion were taken.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir "$dir" -R "$regex" -j"${VARNIX_TSAN_JOBS:-$(nproc)}" --output-on-failure "$@"
