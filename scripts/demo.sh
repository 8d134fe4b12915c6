#!/usr/bin/env bash
# Set-up, build and run the example simulation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/configure.sh" "$root/build" -DTAVIK_BUILD_BENCH=OFF
cmake --build "$root/build" -j "$(nproc)" --target tavik_demo
"$root/build/examples/tavik_demo"
