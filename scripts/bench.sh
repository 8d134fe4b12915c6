#!/usr/bin/env bash
# Installs the peer libraries, builds and runs every benchmark side by side with its peer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --peers
bash "$root/scripts/configure.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
cmake --build "$root/build-bench" -j "$(nproc)"
for b in "$root"/build-bench/bench/*_bench; do
  [[ -x "$b" ]] && "$b"
done
