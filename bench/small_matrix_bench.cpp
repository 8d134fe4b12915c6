// Batched small dense kernels beside Eigen's fixed-size code, on the same prebuilt inputs:
//   - 3x3 and 4x4 inverses (float and double): details::Inverse3x3 / Inverse4x4 on fixed-size
//     column-major matrices beside Eigen::Matrix<T, N, N>::inverse();
//   - symmetric 3x3 eigendecompositions with eigenvectors (float): AnalyticalEigendecompSym3x3
//     beside Eigen::SelfAdjointEigenSolver<Matrix3f>::computeDirect.
// Each iteration runs over a batch of 4096 matrices (about 256 KB for the largest inputs, so the
// batch lives in L2 rather than in registers). The program ends with one RATIO line per pair:
// our time / Eigen's time (medians over repetitions), below 1 when ours is faster.
#include "ratio_line.h"
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include "recording_reporter.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using tavik::Matrix;
using tavik::NdArray;
using tavik::Simd;
using Vec4 = Simd<float, 4>;

// Every input and output vector has this length, and it also turns batch times into matrices per
// second, both in SetItemsProcessed and in main's printout.
constexpr int kBatch = 4096;

// well-conditioned matrices: uniform entries in [-1, 1] plus 2n on the diagonal
template <typename T, int N>
const std::vector<Eigen::Matrix<T, N, N>>& EigenInputs() {
    // Built on the first call for each T and N, then shared by reference. The benchmarks fetch it
    // before their timed loop, so generation is never measured.
    static const std::vector<Eigen::Matrix<T, N, N>> inputs = [] {
        // The fixed seed gives the same matrices on every run. Draws are made in double and then
        // converted, so the float batch holds the rounded values of the double batch of the same
        // N.
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        std::vector<Eigen::Matrix<T, N, N>> matrices(kBatch);
        for (auto& A : matrices) {
            for (int i = 0; i < N * N; ++i) A(i) = T(uniform(rng));
            // Makes each matrix strictly diagonally dominant, hence invertible: for N = 3 the
            // diagonal lies in [5, 7], while the other two entries of a row add up to at most 2 in
            // magnitude.
            A.diagonal().array() += T(2 * N);
        }
        return matrices;
    }();
    return inputs;
}

// the same values as column-major tavik matrices
template <typename T, int N>
const std::vector<Matrix<T, N, N>>& OurInputs() {
    static const std::vector<Matrix<T, N, N>> inputs = [] {
        std::vector<Matrix<T, N, N>> matrices(kBatch);
        // Copies by (row, column) rather than by raw memory, so the values match whatever the
        // storage order of either type.
        for (int k = 0; k < kBatch; ++k)
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) matrices[size_t(k)](i, j) = EigenInputs<T, N>()[size_t(k)](i, j);
        return matrices;
    }();
    return inputs;
}

template <typename T, int N>
void BM_OurInverse(benchmark::State& state) {
    const std::vector<Matrix<T, N, N>>& inputs = OurInputs<T, N>();
    // Allocated once outside the loop, so the timing covers the inverses and their stores but no
    // heap work.
    std::vector<Matrix<T, N, N>> outputs(kBatch);
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            // Chosen at compile time. Any N other than 3 takes the 4x4 branch, so instantiate this
            // with 3 or 4 only.
            if constexpr (N == 3) tavik::details::Inverse3x3(inputs[size_t(k)], outputs[size_t(k)]);
            else tavik::details::Inverse4x4(inputs[size_t(k)], outputs[size_t(k)]);
        }
        // Together with the clobber below, this makes the compiler treat the stored results as
        // read; otherwise it could drop the work being timed.
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

template <typename T, int N>
void BM_EigenInverse(benchmark::State& state) {
    const std::vector<Eigen::Matrix<T, N, N>>& inputs = EigenInputs<T, N>();
    std::vector<Eigen::Matrix<T, N, N>> outputs(kBatch);
    for (auto _ : state) {
        // Eigen's inverse() returns an expression; the assignment is what evaluates it into the
        // output.
        for (int k = 0; k < kBatch; ++k) outputs[size_t(k)] = inputs[size_t(k)].inverse();
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// symmetric inputs: A + A^T of the 3x3 float batch
const std::vector<Eigen::Matrix3f>& SymmetricInputs() {
    static const std::vector<Eigen::Matrix3f> inputs = [] {
        std::vector<Eigen::Matrix3f> matrices;
        // The sum is exactly symmetric. Its diagonal lies in [10, 14] and its off-diagonal entries
        // in [-2, 2], so the eigenvalues fall between about 6 and 18 and all are positive.
        for (const Eigen::Matrix3f& A : EigenInputs<float, 3>()) matrices.push_back(A + A.transpose());
        return matrices;
    }();
    return inputs;
}

void BM_OurEigendecomposition(benchmark::State& state) {
    std::vector<NdArray<Vec4, 2>> inputs;
    // Packs each matrix before timing starts: one vector for the diagonal (00, 11, 22), one for
    // the upper off-diagonals (01, 02, 12), with the fourth lane zero.
    for (const Eigen::Matrix3f& A : SymmetricInputs())
        inputs.push_back({Vec4::Set(A(0, 0), A(1, 1), A(2, 2), 0.0f), Vec4::Set(A(0, 1), A(0, 2), A(1, 2), 0.0f)});
    std::vector<Vec4> values(kBatch);
    std::vector<NdArray<Vec4, 3>> vectors(kBatch);
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k)
            tavik::AnalyticalEigendecompSym3x3(inputs[size_t(k)], values[size_t(k)], &vectors[size_t(k)]);
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(vectors.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_EigenEigendecomposition(benchmark::State& state) {
    const std::vector<Eigen::Matrix3f>& inputs = SymmetricInputs();
    std::vector<Eigen::Vector3f> values(kBatch);
    std::vector<Eigen::Matrix3f> vectors(kBatch);
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver;
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            // With its default options computeDirect also computes eigenvectors, so both sides do
            // the same job. The copies below are timed too, leaving a full batch of results in
            // memory.
            solver.computeDirect(inputs[size_t(k)]);
            values[size_t(k)] = solver.eigenvalues();
            vectors[size_t(k)] = solver.eigenvectors();
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(vectors.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The registered name is the text of the macro argument, and main looks results up by that text.
// Keep the two spelled alike, including the space after the comma.
BENCHMARK(BM_OurInverse<float, 3>);
BENCHMARK(BM_EigenInverse<float, 3>);
BENCHMARK(BM_OurInverse<float, 4>);
BENCHMARK(BM_EigenInverse<float, 4>);
BENCHMARK(BM_OurInverse<double, 3>);
BENCHMARK(BM_EigenInverse<double, 3>);
BENCHMARK(BM_OurInverse<double, 4>);
BENCHMARK(BM_EigenInverse<double, 4>);
BENCHMARK(BM_OurEigendecomposition);
BENCHMARK(BM_EigenEigendecomposition);

}  // namespace

int main(int argc, char** argv) {
    tavik_bench::RecordingReporter reporter;
    if (!tavik_bench::RunBenchmarks(argc, argv, reporter)) return 1;
    tavik_bench::PrintComparisons(
        reporter,
        {
            {"3x3 float inverse", "BM_OurInverse<float, 3>", "BM_EigenInverse<float, 3>", 1.0},
            {"4x4 float inverse", "BM_OurInverse<float, 4>", "BM_EigenInverse<float, 4>", 1.0},
            {"3x3 double inverse", "BM_OurInverse<double, 3>", "BM_EigenInverse<double, 3>", 1.0},
            {"4x4 double inverse", "BM_OurInverse<double, 4>", "BM_EigenInverse<double, 4>", 1.0},
            {"symmetric 3x3 float eigendecomposition", "BM_OurEigendecomposition", "BM_EigenEigendecomposition", 1.0},
        },
        [](const tavik_bench::Comparison& c, double ours, double peer) {
            // Turns seconds per batch into millions of matrices per second: 20.48 us for 4096
            // matrices prints as 200.0 M/s. Higher is faster here, the reverse of the time ratio.
            std::printf("%s: %.1f M/s / %.1f M/s\n", c.name.c_str(), kBatch / ours * 1e-6, kBatch / peer * 1e-6);
        });
    return 0;
}
