// Dense products C = A x B of square column-major matrices, single and double precision, beside
// OpenBLAS (?gemm, one thread) and Eigen (C.noalias() = A * B, one thread), on the same inputs.
// Small sizes cycle through enough distinct operand sets to leave the first-level caches. Rates
// are GFLOP/s (2 n^3 per product); the share of peak is against this core's measured AVX2 FMA
// rate in that precision; ratios are ours over the peer, > 1 meaning faster.
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <Eigen/Dense>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fma_peak.h"
#include "seconds_per_call.h"

extern "C" void openblas_set_num_threads(int numThreads);
extern "C" char* openblas_get_corename(void);

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMinSeconds = 0.3;  // per measurement
constexpr int kSizes[] = {8, 32, 64, 128, 256, 512, 1024};

template <typename T>
void Gemm(int n, const T* a, const T* b, T* c) {
    if constexpr (std::is_same_v<T, float>)
        cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a, n, b, n, 0.0f, c, n);
    else
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0, c, n);
}

template <typename T>
void Run(const char* precision) {
    using Ours = tavik::Matrix<T, -1, -1>;
    using Theirs = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    const double peak = PeakGflops<T>();
    std::printf("\n%s precision, peak %.1f GFLOP/s (AVX2 FMA, one core)\n", precision, peak);
    std::printf("%6s %12s %12s %12s %8s %10s %10s\n", "n", "ours", "OpenBLAS", "Eigen", "peak", "/OpenBLAS", "/Eigen");
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> values(-1, 1);
    for (const int n : kSizes) {
        // distinct operand sets: about 4 MB of A and B in all, at least one
        const int sets = std::max(1, int(4'000'000 / (2 * sizeof(T) * size_t(n) * n)));
        std::vector<Theirs> a(sets), b(sets);
        std::vector<Ours> oa(sets), ob(sets);
        for (int s = 0; s < sets; ++s) {
            a[s] = Theirs::NullaryExpr(n, n, [&]() { return T(values(engine)); });
            b[s] = Theirs::NullaryExpr(n, n, [&]() { return T(values(engine)); });
            oa[s].Resize(n, n);
            ob[s].Resize(n, n);
            std::copy(a[s].data(), a[s].data() + n * n, oa[s].data());
            std::copy(b[s].data(), b[s].data() + n * n, ob[s].data());
        }
        Ours oc;
        oc.Resize(n, n);
        Theirs c(n, n), blas(n, n);

        const double ours = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) { oc = oa[s] * ob[s]; });
        const double openblas =
            SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) { Gemm(n, a[s].data(), b[s].data(), blas.data()); });
        const double eigen = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) { c.noalias() = a[s] * b[s]; });

        // the three agree on the last set
        double diff = 0;
        for (int k = 0; k < n * n; ++k)
            diff = std::max({diff, double(std::abs(oc.data()[k] - c.data()[k])), double(std::abs(blas.data()[k] - c.data()[k]))});
        if (diff > (sizeof(T) == 4 ? 1e-3 : 1e-10) * n) std::printf("  results differ by %g\n", diff);

        const double flops = 2.0 * n * n * n * 1e-9;
        std::printf("%6d %12.2f %12.2f %12.2f %7.0f%% %10.2f %10.2f\n", n, flops / ours, flops / openblas, flops / eigen,
                    100.0 * flops / ours / peak, openblas / ours, eigen / ours);
    }
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    std::printf("dense_product_bench: C = A x B, square column-major; OpenBLAS core %s, one thread\n",
                openblas_get_corename());
    std::printf("GFLOP/s of each; ratios are ours / peer in speed\n");
    Run<float>("single");
    Run<double>("double");
    return 0;
}
