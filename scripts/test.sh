#!/usr/bin/env bash
# Set-up; the public headers alone under both compilers; the engine folders' layers; the library
# and the multi-threaded tests (ctest label `threads`) in a g++ build under the thread sanitizer, whose library is also installed
# (and one of its units checked by g++ under the undefined-behaviour sanitizer)
# and used by an example program the way an outside project would; every test in an optimized
# clang build that carries the address and undefined-behaviour sanitizers, with the bounded smoke
# runs of the fuzz targets (ctest label `fuzz`). Prints each phase's wall time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# the tests share one precompiled header, which the compiler cache keeps only when told to; paths
# under the clone count relative to it, and the working folder does not count (line tables only), so
# a clone of the same commit in another folder compiles from what this one left in the cache
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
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

# line tables only: full debug information costs a third more compile time and no test reads it;
# lld links the sanitized binaries three times faster than the default linker
build_tree() {
  local dir=$1 flags="$2 -g1 -DNDEBUG"
  shift 2
  bash "$root/scripts/configure.sh" "$root/$dir" -DTAVIK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld "$@"
}

# g++, the library at -O1 and the test code at -O0: this one tree is both the library's g++ build
# and the threads tests' sanitized one; at -O0 every inlined helper of the library is a call the
# sanitizer enters and leaves, and the threads tests ran five times longer for about the same
# compile time
build_threads() {
  CC=gcc CXX=g++ build_tree build-tsan -O1 -DTAVIK_SANITIZE=thread -DTAVIK_BUILD_EXAMPLES=OFF -DTAVIK_TEST_FLAGS=-O0
  cmake --build "$root/build-tsan" -j "$jobs" --target tavik_physics tavik_threads_tests
}
# g++ under the undefined-behaviour sanitizer refuses some constant expressions it takes
# otherwise (a function pointer compared in `if constexpr`): the unit of the scene's constraint
# creators is checked so, as a syntax-only pass of the g++ tree's own command (seconds, no object)
check_gcc_ubsan() {
  local dir="$root/build-tsan" unit
  unit=$(grep -l 'scene/tavik_scene_constraints.cpp' "$dir"/tavik_physics/CMakeFiles/tavik_engine.dir/Unity/*.cxx)
  ninja -C "$dir" -t commands "${unit#"$dir/"}.o" | tail -n 1 |
    sed -e 's/ -o [^ ]*//' -e 's/ -c / -fno-sanitize=thread -fsanitize=undefined -fsyntax-only -c /' | (cd "$dir" && bash)
}
# the installed package, found by an outside project: the examples built against it and run by their
# ctest, each a check of its figures followed by the check of its picture (linked with the sanitizer
# the installed library carries)
check_package() {
  local prefix="$root/build-tsan/package" examples="$root/build-tsan/examples-package"
  rm -rf "$prefix" "$examples"
  cmake --install "$root/build-tsan" --prefix "$prefix" >/dev/null
  cmake -S "$root/examples" -B "$examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
  cmake --build "$examples" -j "$jobs"
  ctest --test-dir "$examples" -j "$jobs" --output-on-failure
}
# clang: with these sanitizers it compiles the tests three times faster than g++; the library at the
# level users build it, the test code unoptimized (half the compile time of -O1; the code under test and
# the tests' Eigen kernels keep -O2)
build_sanitized() {
  CC=clang CXX=clang++ build_tree build-asan -O2 -DTAVIK_SANITIZE=address,undefined -DTAVIK_BUILD_EXAMPLES=OFF \
    -DTAVIK_TEST_FLAGS=-O0
  cmake --build "$root/build-asan" -j "$jobs"
}

phase setup bash "$root/scripts/setup.sh"
phase headers bash "$root/scripts/check-headers.sh"
phase layers bash "$root/scripts/check-layers.sh"
phase build-tsan build_threads
phase ubsan-gcc check_gcc_ubsan
phase package check_package
phase test-tsan ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure -L threads
phase build-asan build_sanitized
phase test-asan ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure
