#!/usr/bin/env bash
# Fails on an include that runs upward between the engine's folders: each folder of
# tavik_physics/src/ has a layer in the table of engine layers of docs/layout.md, and a file may include
# engine headers of its own layer or below only: scripts/check-layers.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src="$root/tavik_physics/src"

# the table's rows: | N | `a/`, `b/` | ... |
declare -A layer
while IFS= read -r row; do
  n=$(sed -E 's/^\| *([0-9]+) *\|.*/\1/' <<<"$row")
  folders=$(cut -d'|' -f3 <<<"$row" | grep -oE '`[a-z_]+/`' | tr -d '`/')
  for f in $folders; do layer[$f]=$n; done
done < <(sed -n '/^<!-- engine layers -->$/,/^$/p' "$root/docs/layout.md" | grep -E '^\| *[0-9]+ *\|')

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [[ -z ${layer[$folder]:-} ]]; then
    echo "check-layers: engine folder $folder/ has no layer in docs/layout.md's table" >&2
    status=1
  fi
done
[[ $status -eq 0 ]] || exit 1

count=0
while IFS=: read -r file line text; do
  folder=${file#"$src/"}
  [[ $folder == */* ]] || continue # the root's precompiled header includes whatever it speeds up
  folder=${folder%%/*}
  [[ $text =~ ^#include\ *[\<\"]([a-z_]+)/ ]] || continue
  target=${BASH_REMATCH[1]}
  [[ -n ${layer[$target]:-} && $target != "$folder" ]] || continue
  if ((layer[$target] > layer[$folder])); then
    echo "check-layers: ${file#"$root/"}:$line: $folder/ (layer ${layer[$folder]}) includes $target/ (layer ${layer[$target]}): ${text}" >&2
    count=$((count + 1))
  fi
done < <(grep -rnE '^#include *[<"][a-z_]+/' "$src" --include='*.h' --include='*.cpp' --include='*.inc')

if ((count > 0)); then
  echo "check-layers: $count upward include(s) between engine folders" >&2
  exit 1
fi
echo "check-layers: ${#layer[@]} engine folders in layers, no upward include"
