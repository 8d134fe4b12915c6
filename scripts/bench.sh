#!/usr/bin/env bash
# Installs the peer libraries, builds and runs every benchmark side by side with its peer; lists
# the benchmarks that failed at the end and then exits non-zero.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --peers
bash "$root/scripts/configure.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
cmake --build "$root/build-bench" -j "$(nproc)"
# every benchmark runs, also after one that fails; the failed ones are listed at the end
failed=()
for b in "$root"/build-bench/bench/*_bench; do
  [[ -x "$b" ]] || continue
  "$b" || failed+=("$(basename "$b") (exit $?)")
done
if ((${#failed[@]} > 0)); then
  echo "failed benchmarks:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
