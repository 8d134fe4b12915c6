#!/usr/bin/env bash
# Times a cold CI run: clones the given commit (default HEAD) into a scratch folder and runs the CI
# command there on two cores (taskset -c 0,1) with an empty compiler cache, then prints the time
# of each phase and the total.
#   scripts/ci-time.sh [--project] [--cache DIR] [commit] [scratch-dir]
# --project also prints the compile job-seconds of each tree, per thousand lines of library and
# test code, and the projected cold time at twice and four times today's lines.
# --cache DIR uses DIR as the compiler cache, kept as it is: a second run with the same DIR in
# another scratch folder times CI warmed by a developer's own run in another clone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
project=0 cache=""
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --project) project=1 ;;
    --cache) cache=$2; shift ;;
    *) echo "ci-time: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
commit=$(git -C "$root" rev-parse "${1:-HEAD}")
scratch=${2:-$(mktemp -d /tmp/tavik-ci-time.XXXXXX)}

git clone -q "$root" "$scratch/tavik"
git -C "$scratch/tavik" checkout -q "$commit"
cache=${cache:-$scratch/ccache}
mkdir -p "$cache"
CCACHE_DIR=$cache ccache -z >/dev/null 2>&1 || true

start=$SECONDS
status=0
CCACHE_DIR=$cache taskset -c 0,1 bash "$scratch/tavik/.ci/run" >"$scratch/log" 2>&1 || status=$?
total=$((SECONDS - start))
sed -n '/^phase times:/,$p' "$scratch/log"
echo "commit $commit: $total s in all on 2 cores, exit $status (log: $scratch/log)"
CCACHE_DIR=$cache ccache -s 2>/dev/null | sed -n 's/^ *Hits: */compiler cache hits: /p' | head -1 || true

if [[ $project == 1 ]]; then
  clone=$scratch/tavik
  lines() { git -C "$clone" ls-files -- "$@" | grep -E '\.(h|cpp)$' | sed "s#^#$clone/#" | xargs cat | wc -l; }
  lib=$(lines include reflection tavik_core tavik_physics)
  tst=$(lines tests fuzz)
  echo "lines: library $lib, tests and fuzz targets $tst"
  # the last record of each output in ninja's log: compile job-seconds of library and test objects,
  # of the precompiled headers (the library's and the tests'), and of the links and archives
  for tree in build-tsan build-asan; do
    awk -F'\t' -v tree="$tree" -v lib="$lib" -v tst="$tst" '
      !/^#/ { t[$4] = $2 - $1 }
      END {
        for (o in t) {
          if (o ~ /\.(pch|gch)$/) pch += t[o]
          else if (o !~ /\.o$/) link += t[o]
          else if (o ~ /^(tests|fuzz)\//) test += t[o]
          else library += t[o]
        }
        printf "%s: compile job-s library %.0f (%.1f per 1k lines), tests %.0f (%.1f per 1k lines), precompiled headers %.0f; links %.0f\n",
          tree, library / 1000, library / lib, test / 1000, test / tst, pch / 1000, link / 1000
      }' "$clone/$tree/.ninja_log"
  done
  # set-up does not grow with the code; every other phase is compiling or running that code
  setup=$(sed -n 's/^ *setup *\([0-9]*\) s$/\1/p' "$scratch/log")
  for x in 2 4; do
    echo "projected cold run on 2 cores at ${x}x today's lines: $((setup + x * (total - setup))) s"
  done
fi
exit "$status"
