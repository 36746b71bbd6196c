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
  "model search store"
  "tools"
  "agent"
  "app"
  "shell"
)

declare -A level
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do level[$folder]=$i; done
done

bad=0
for folder in "${!level[@]}"; do
  [ -d "src/$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    [ "$target" = "$folder" ] && continue
    if [ -z "${level[$target]+x}" ]; then
      echo "$file: Ordner \"$target\" steht in keiner Schicht" >&2; bad=1
    elif [ "${level[$target]}" -ge "${level[$folder]}" ]; then
      echo "$file: \"$folder\" darf \"$target\" nicht einbinden" >&2; bad=1
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "src/$folder" || true)
done
[ "$bad" -eq 0 ] || { echo "Die Schichtordnung der Quellordner ist verletzt." >&2; exit 1; }
