// ParallelForRange beside oneTBB's parallel_for: the same chunks of the same ranges over the same
// number of threads, with an empty body and with about 20 microseconds of work per chunk. Two
// cuts: 512 one-index chunks per loop, and the loop's own cut of 2 x threads chunks (64 indices
// each). Overhead per chunk is the thread time not spent in bodies:
// (threads x wall time - body time) / chunks. A nested row runs an outer loop of 8 one-index
// chunks, each running an inner loop of 1e4 empty one-index chunks, beside oneTBB's nested
// parallel_for.
#include "ratio_line.h"
#include <tavik_core/utils/parallel_for.h>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFineChunks = 512;
constexpr int kNaturalChunkSize = 64;
constexpr double kWorkMicroseconds = 20.0;
constexpr int kOuterChunks = 8;
constexpr int kInnerChunks = 10000;

// Spin iterations that make one chunk's work last about kWorkMicroseconds; set by Calibrate.
int64_t g_spinIterations = 0;
// Measured single-thread time of one chunk's work, in ns.
double g_workNs = 0.0;

// a serial chain of multiply-adds that the compiler cannot shorten
void Spin(int64_t iterations) {
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int64_t i = 0; i < iterations; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    benchmark::DoNotOptimize(x);
}

double MeasureSpinNs(int64_t iterations, int calls) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) Spin(iterations);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

void Calibrate() {
    const int64_t probe = 100000;
    g_spinIterations = static_cast<int64_t>(probe * (kWorkMicroseconds * 1000.0) / MeasureSpinNs(probe, 50));
    g_workNs = MeasureSpinNs(g_spinIterations, 2000);
}

enum class Body { Empty, Work };
enum class Cut { OneIndex, Natural };

// One benchmark case: thread count, body and cut, from the benchmark's arguments.
struct Case {
    int threads;
    Body body;
    Cut cut;

    explicit Case(const benchmark::State& state)
        : threads(static_cast<int>(state.range(0))),
          body(static_cast<Body>(state.range(1))),
          cut(static_cast<Cut>(state.range(2))) {}
    int ChunkSize() const { return cut == Cut::OneIndex ? 1 : kNaturalChunkSize; }
    int NumChunks() const { return cut == Cut::OneIndex ? kFineChunks : 2 * threads; }
    int NumIndices() const { return ChunkSize() * NumChunks(); }
    auto Key() const { return std::tuple(static_cast<int>(cut), threads, static_cast<int>(body)); }
};

// Range body; a working chunk spins for kWorkMicroseconds in all, the empty one only keeps the
// call from being removed.
struct ChunkBody {
    Body kind;
    int64_t spinPerIndex;
    void operator()(int first, int last) const {
        for (int i = first; i < last; ++i) {
            if (kind == Body::Work) {
                Spin(spinPerIndex);
            } else {
                benchmark::DoNotOptimize(i);
            }
        }
    }
};

ChunkBody MakeBody(const Case& c) { return {c.body, g_spinIterations / c.ChunkSize()}; }

struct Result {
    double oursNs = 0.0;
    double tbbNs = 0.0;
};
std::map<std::tuple<int, int, int>, Result> g_results;  // (cut, threads, body) -> overhead per chunk

void Report(benchmark::State& state, Clock::duration elapsed, bool ours) {
    const Case c(state);
    const double wallNs = std::chrono::duration<double, std::nano>(elapsed).count() / state.iterations();
    const double bodyNs = c.body == Body::Work ? g_workNs * c.NumChunks() : 0.0;
    const double overhead = (c.threads * wallNs - bodyNs) / c.NumChunks();
    state.counters["overhead_ns_per_chunk"] = overhead;
    Result& result = g_results[c.Key()];
    (ours ? result.oursNs : result.tbbNs) = overhead;
}

void BM_ParallelForRange(benchmark::State& state) {
    const Case c(state);
    const ChunkBody body = MakeBody(c);
    // the calling thread runs chunks too, so threads - 1 workers
    tavik::TaskScheduler scheduler(c.threads - 1);
    // one-index chunks through the maximum; the natural cut is the loop's own for a minimum of 1,
    // which also sends its wake-up tasks
    const int minChunk = c.cut == Cut::OneIndex ? 2 : 1;
    const int maxChunk = c.cut == Cut::OneIndex ? 1 : 2147483647;
    const auto start = Clock::now();
    for (auto _ : state) tavik::ParallelForRange("Bench", 0, c.NumIndices(), minChunk, maxChunk, body);
    Report(state, Clock::now() - start, true);
}

// oneTBB caps its workers at the cores the process may run on: lifted, so that both sides run
// the same number of threads also when they are more than the cores
tbb::global_control TbbThreads(int threads) {
    return tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
}

void BM_TbbParallelFor(benchmark::State& state) {
    const Case c(state);
    const ChunkBody body = MakeBody(c);
    const tbb::global_control parallelism = TbbThreads(c.threads);
    // an arena of `threads` slots: the calling thread and threads - 1 workers
    tbb::task_arena arena(c.threads);
    Clock::duration elapsed{};
    arena.execute([&] {
        const auto start = Clock::now();
        for (auto _ : state) {
            tbb::parallel_for(
                tbb::blocked_range<int>(0, c.NumIndices(), c.ChunkSize()),
                [&body](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); }, tbb::simple_partitioner());
        }
        elapsed = Clock::now() - start;
    });
    Report(state, elapsed, false);
}

void Arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "work", "natural"});
    for (const Cut cut : {Cut::OneIndex, Cut::Natural})
        for (const int threads : {2, 8})
            for (const Body body : {Body::Empty, Body::Work})
                b->Args({threads, static_cast<int>(body), static_cast<int>(cut)});
    b->UseRealTime();
}

std::map<int, Result> g_nestedResults;  // threads -> overhead per inner chunk

void ReportNested(benchmark::State& state, Clock::duration elapsed, bool ours) {
    const int threads = static_cast<int>(state.range(0));
    const double wallNs = std::chrono::duration<double, std::nano>(elapsed).count() / state.iterations();
    const double overhead = threads * wallNs / (kOuterChunks * kInnerChunks);
    state.counters["overhead_ns_per_chunk"] = overhead;
    (ours ? g_nestedResults[threads].oursNs : g_nestedResults[threads].tbbNs) = overhead;
}

void BM_NestedParallelForRange(benchmark::State& state) {
    tavik::TaskScheduler scheduler(static_cast<int>(state.range(0)) - 1);
    const ChunkBody body{Body::Empty, 0};
    const auto outer = [&body](int, int) { tavik::ParallelForRange("Inner", 0, kInnerChunks, 2, 1, body); };
    const auto start = Clock::now();
    for (auto _ : state) tavik::ParallelForRange("Outer", 0, kOuterChunks, 2, 1, outer);
    ReportNested(state, Clock::now() - start, true);
}

void BM_NestedTbbParallelFor(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const tbb::global_control parallelism = TbbThreads(threads);
    tbb::task_arena arena(threads);
    const ChunkBody body{Body::Empty, 0};
    const auto inner = [&body](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); };
    const auto outer = [&inner](const tbb::blocked_range<int>&) {
        tbb::parallel_for(tbb::blocked_range<int>(0, kInnerChunks, 1), inner, tbb::simple_partitioner());
    };
    Clock::duration elapsed{};
    arena.execute([&] {
        const auto start = Clock::now();
        for (auto _ : state)
            tbb::parallel_for(tbb::blocked_range<int>(0, kOuterChunks, 1), outer, tbb::simple_partitioner());
        elapsed = Clock::now() - start;
    });
    ReportNested(state, elapsed, false);
}

BENCHMARK(BM_ParallelForRange)->Apply(Arguments);
BENCHMARK(BM_TbbParallelFor)->Apply(Arguments);
BENCHMARK(BM_NestedParallelForRange)->ArgName("threads")->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_NestedTbbParallelFor)->ArgName("threads")->Arg(2)->Arg(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    Calibrate();
    std::printf("work of %.2f us per chunk measured on one thread\n", g_workNs / 1000.0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // the final ratio is the geometric mean over the empty bodies, whose time is all overhead; with
    // working bodies the overhead is a small difference of large times, within noise of zero for
    // oneTBB, so a ratio there says little
    double logSum = 0.0;
    int numEmpty = 0;
    for (const auto& [key, result] : g_results) {
        const auto [cut, threads, body] = key;
        std::printf("%s chunks, threads %d, %s body: overhead per chunk ours %.0f ns, tbb %.0f ns, ratio %.2f\n",
                    cut == static_cast<int>(Cut::OneIndex) ? "one-index" : "natural", threads,
                    body == static_cast<int>(Body::Work) ? "20 us" : "empty", result.oursNs, result.tbbNs,
                    result.oursNs / result.tbbNs);
        if (body == static_cast<int>(Body::Empty)) {
            logSum += std::log(result.oursNs / result.tbbNs);
            ++numEmpty;
        }
    }
    if (numEmpty > 0) PrintRatio("parallel_for_overhead_per_chunk", std::exp(logSum / numEmpty), 1.0);

    double nestedLogSum = 0.0;
    for (const auto& [threads, result] : g_nestedResults) {
        std::printf("nested 8 x 1e4 chunks, threads %d: overhead per inner chunk ours %.0f ns, tbb %.0f ns, ratio %.2f\n",
                    threads, result.oursNs, result.tbbNs, result.oursNs / result.tbbNs);
        nestedLogSum += std::log(result.oursNs / result.tbbNs);
    }
    if (!g_nestedResults.empty())
        PrintRatio("parallel_for_nested_overhead_per_chunk", std::exp(nestedLogSum / g_nestedResults.size()), 1.0);
    return 0;
}
