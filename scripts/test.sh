#!/usr/bin/env bash
# Set-up, configure, build and run every test; then the scheduler tests under the thread sanitizer
# and every test under the address sanitizer. Each phase's wall time is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# sanitizer builds: light optimization and line tables only, which halves their compile time
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

phases=()
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  phases+=("$(printf '%-12s %5d s' "$name" $((SECONDS - start)))")
}

build_main() {
  bash "$root/scripts/configure.sh" "$root/build" -DTAVIK_BUILD_BENCH=OFF
  cmake --build "$root/build" -j "$jobs"
}
build_tsan() {
  bash "$root/scripts/configure.sh" "$root/build-tsan" -DTAVIK_SANITIZE=thread "${sanitizer_flags[@]}" \
    -DTAVIK_BUILD_BENCH=OFF -DTAVIK_BUILD_EXAMPLES=OFF
  cmake --build "$root/build-tsan" -j "$jobs" --target tavik_fiber_tests tavik_utils_tests \
    tavik_ecs_tests tavik_physics_tests
}
build_asan() {
  bash "$root/scripts/configure.sh" "$root/build-asan" -DTAVIK_SANITIZE=address "${sanitizer_flags[@]}" \
    -DTAVIK_BUILD_BENCH=OFF -DTAVIK_BUILD_EXAMPLES=OFF
  cmake --build "$root/build-asan" -j "$jobs"
}

phase setup bash "$root/scripts/setup.sh"

phase build build_main
phase test ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

# fibers, parallel loops, the registry and the multi-threaded context tests again under the
# thread sanitizer
phase build-tsan build_tsan
phase test-tsan env TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$root/build-tsan" -j "$jobs" \
  --output-on-failure \
  -R '^(SchedulerTest|FiberTest|WorkerTest|ConditionVariableTest|RingQueueTest|TaskS|Parallel|BusyWait|ContextThreads|CallbackSet|TypeIndex|ScheduleFixture|SceneTest.CallbackHandlesFromSeveralThreads)'

# every test again under the address sanitizer (type infos live for the whole process by design)
phase build-asan build_asan
phase test-asan env ASAN_OPTIONS="detect_leaks=0" ctest --test-dir "$root/build-asan" -j "$jobs" \
  --output-on-failure

echo "phase times:"
printf '  %s\n' "${phases[@]}"
