#!/usr/bin/env bash
# Set-up; the public headers alone under both compilers; the library in an optimized g++ build,
# installed and used by an example program the way an outside project would; every test in an
# optimized clang build that carries the address and undefined-behaviour sanitizers, with the
# bounded smoke runs of the fuzz targets (ctest label `fuzz`); the multi-threaded tests (ctest label
# `threads`) under the thread sanitizer. Prints each phase's wall time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# the tests share one precompiled header, which the compiler cache keeps only when told to
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export ASAN_OPTIONS=detect_leaks=0 # type infos live for the whole process by design
export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1

phases=()
# the times so far, also when a phase fails
report() {
  echo "phase times:"
  printf '  %s\n' "${phases[@]}"
}
trap report EXIT
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  phases+=("$(printf '%-12s %5d s' "$name" $((SECONDS - start)))")
}

# line tables only: full debug information costs a third more compile time and no test reads it
build_tree() {
  local dir=$1 flags="$2 -g1 -DNDEBUG"
  shift 2
  bash "$root/scripts/configure.sh" "$root/$dir" -DTAVIK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" "$@"
}

build_library() {
  build_tree build -O2
  cmake --build "$root/build" -j "$jobs" --target tavik_physics tavik_demo
}
# the installed package, found by an outside project: the examples built against it and run
check_package() {
  local prefix="$root/build/package"
  rm -rf "$prefix" "$root/build/examples-package"
  cmake --install "$root/build" --prefix "$prefix" >/dev/null
  cmake -S "$root/examples" -B "$root/build/examples-package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$root/build/examples-package" -j "$jobs"
  "$root/build/examples-package/tavik_demo" >/dev/null
}
# clang: with these sanitizers it compiles the tests three times faster than g++
build_sanitized() {
  CC=clang CXX=clang++ build_tree build-asan -O2 -DTAVIK_SANITIZE=address,undefined -DTAVIK_BUILD_EXAMPLES=OFF
  cmake --build "$root/build-asan" -j "$jobs"
}
# clang, which compiles this tree a quarter faster than g++; unoptimized, since the thread
# sanitizer checks the same accesses at any level and -O0 compiles a third faster than -O1
build_threads() {
  CC=clang CXX=clang++ build_tree build-tsan -O0 -DTAVIK_SANITIZE=thread -DTAVIK_BUILD_EXAMPLES=OFF
  cmake --build "$root/build-tsan" -j "$jobs" --target tavik_threads_tests
}

phase setup bash "$root/scripts/setup.sh"
phase headers bash "$root/scripts/check-headers.sh"
phase build build_library
phase package check_package
phase build-asan build_sanitized
phase test-asan ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure
phase build-tsan build_threads
phase test-tsan ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure -L threads
