#pragma once
// Latency of a call that cycles over prebuilt inputs, so that caches do not flatter it: a fixed
// count of calls timed five times, or whole rounds over the inputs timed for a least duration.
#include <algorithm>
#include <chrono>

// Seconds per call of `body(i)`, i cycling over `count` inputs: the best of five runs of enough
// calls to last about 50 ms on `Clock`.
template <typename Clock = std::chrono::steady_clock, typename Body>
double SecondsPerCall(int count, Body&& body) {
    int calls = 1;
    for (;;) {
        const auto start = Clock::now();
        for (int c = 0; c < calls; ++c) body(c % count);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds > 0.05) break;
        calls *= 2;
    }
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        for (int c = 0; c < calls; ++c) body(c % count);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / calls);
    }
    return best;
}

// Seconds per call of `product(s)`, s running over all `sets` inputs in whole rounds until
// `minSeconds` have passed: the best of three such runs.
template <typename Product>
double SecondsPerCallInRounds(int sets, double minSeconds, Product&& product) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        long calls = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            for (int s = 0; s < sets; ++s) product(s);
            calls += sets;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < minSeconds);
        best = std::min(best, elapsed / double(calls));
    }
    return best;
}
