#!/usr/bin/env bash
# Installs what is missing, builds and starts varnix with the given flags.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DVARNIX_TESTS=OFF
exec build/varnix "$@"
