#!/usr/bin/env bash
# Long fuzz runs by hand: scripts/fuzz.sh [SECONDS] [TARGET...]
# Builds the fuzz targets in a sanitized clang test tree (build-fuzz, or the tree FUZZ_BUILD names)
# and runs each named target (all by default) for SECONDS (600 by default) over its committed
# seeds, one after the other. New inputs and findings go to a fresh <tree>/fuzz/long/<target>/run.XXXXXX/;
# each run ends with libFuzzer's totals (executions, coverage). Copy a finding into
# fuzz/corpus/<target>/ as a regression seed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(record_bytes record_json debugger_message text mesh_import model_file model_hdf5 capture_blob)
build=${FUZZ_BUILD:-"$root/build-fuzz"}
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp
# a long run's new inputs are worth keeping
export FUZZ_KEEP_INPUTS=1

bash "$root/scripts/configure.sh" "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVIK_BUILD_BENCH=OFF -DTAVIK_SANITIZE=address,undefined -DTAVIK_BUILD_EXAMPLES=OFF
cmake --build "$build" -j "$(nproc)" $(printf -- '--target tavik_fuzz_%s ' "${targets[@]}")
for target in "${targets[@]}"; do
  echo "== $target: $seconds s"
  # HDF5 images are longer; mutated ones crash the HDF5 library itself (1.10) now and then, which
  # forked runs go past, counting the crashes
  longest=()
  [[ $target == model_hdf5 ]] && longest=(-max_len=32768 -fork=1 -ignore_crashes=1)
  bash "$root/fuzz/smoke.sh" "$build/fuzz/tavik_fuzz_$target" "$root/fuzz/corpus/$target" \
    "$build/fuzz/long/$target" -1 -max_total_time="$seconds" -malloc_limit_mb=128 "${longest[@]}" 2>&1 | grep -E '^(#|INFO: Seed|INFO: fuzzed for|stat::|==|SUMMARY|fuzz finding|artifact_prefix|Test unit written|INFO: log)' | tail -14 ||
    echo "== $target stopped with a finding (see above)"
done
