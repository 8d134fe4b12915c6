#!/usr/bin/env bash
# Times a cold CI run: clones the given commit (default HEAD) into a scratch folder and runs the CI
# command there on two cores (taskset -c 0,1) with an empty compiler cache, then prints the time
# of each phase and the total.
#   scripts/ci-time.sh [commit] [scratch-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse "${1:-HEAD}")
scratch=${2:-$(mktemp -d /tmp/tavik-ci-time.XXXXXX)}

git clone -q "$root" "$scratch/tavik"
git -C "$scratch/tavik" checkout -q "$commit"
mkdir -p "$scratch/ccache"

start=$SECONDS
status=0
CCACHE_DIR="$scratch/ccache" taskset -c 0,1 bash "$scratch/tavik/.ci/run" >"$scratch/log" 2>&1 || status=$?
sed -n '/^phase times:/,$p' "$scratch/log"
echo "commit $commit: $((SECONDS - start)) s in all on 2 cores, exit $status (log: $scratch/log)"
exit "$status"
