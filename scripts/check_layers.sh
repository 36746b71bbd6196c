#!/usr/bin/env bash
# Holds the include graph of src/ to the layer order: a folder includes only
# from itself and from lower layers. CMake allows cycles between static
# libraries, so the build alone would not notice one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Lowest first; folders on one line share a layer and may not include each other.
layers=(
  "base"
  "platform"
  "common"
  "catalog"
  "model search store preview"
  "snapshot mcp"
  "tools"
  "versions account"
  "agent"
  "app"
  "shell"
)

# One pass over every include line: "file:line:#include "folder/...".
(grep -rnE '^#include "[a-z_]+/' src || true) | awk -v order="$(printf '%s\n' "${layers[@]}")" '
  BEGIN {
    n = split(order, rows, "\n")
    for (i = 1; i <= n; i++) { m = split(rows[i], names, " "); for (j = 1; j <= m; j++) level[names[j]] = i }
  }
  {
    file = substr($0, 1, index($0, ":") - 1)
    split(file, parts, "/"); folder = parts[2]
    if (!(folder in level)) next
    match($0, /#include "[a-z_]+\//); target = substr($0, RSTART + 10, RLENGTH - 11)
    if (target == folder) next
    if (!(target in level)) { printf "%s: Ordner \"%s\" steht in keiner Schicht\n", file, target > "/dev/stderr"; bad = 1 }
    else if (level[target] >= level[folder]) { printf "%s: \"%s\" darf \"%s\" nicht einbinden\n", file, folder, target > "/dev/stderr"; bad = 1 }
  }
  END { if (bad) { print "Die Schichtordnung der Quellordner ist verletzt." > "/dev/stderr"; exit 1 } }'
