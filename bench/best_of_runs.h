#pragma once
// The timing loops the stepping benchmarks share: a fixed count of calls timed as one run, and the
// best of a few such runs, in seconds per call (the best, as the slower runs only add the
// machine's noise).
#include <algorithm>
#include <array>
#include <chrono>

// Seconds per call of `calls` calls of `call()`, timed as one run.
template <typename Call>
double SecondsPerCallOfRun(int calls, Call&& call) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int c = 0; c < calls; ++c) call();
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// The best of `runs` runs of SecondsPerCallOfRun.
template <typename Call>
double BestSecondsPerCall(int runs, int calls, Call&& call) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) best = std::min(best, SecondsPerCallOfRun(calls, call));
    return best;
}

// The best of `runs` runs of SecondsPerCallOfRun for each of `sides`, taken in turn (one run of
// each, then the next round): a slow spell of a shared machine then weighs on every side alike
// instead of on whichever was being timed.
template <typename... Calls>
std::array<double, sizeof...(Calls)> BestSecondsPerCallInTurn(int runs, int calls, Calls&... sides) {
    std::array<double, sizeof...(Calls)> best;
    best.fill(1e30);
    for (int r = 0; r < runs; ++r) {
        size_t i = 0;
        ((best[i] = std::min(best[i], SecondsPerCallOfRun(calls, sides)), ++i), ...);
    }
    return best;
}
