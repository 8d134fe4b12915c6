// The products along M (DirectProductSimdAlongM) beside OpenBLAS (one thread) and Eigen's
// fixed-size products, single precision, on the same inputs: (a) matrix-vector y = A x; (b)
// tall-skinny X F with F fixed N x N; (c) panel updates C -= A B; (d) the cost of the rows left
// under the last block of 32. Small products cycle through enough operand sets to leave the
// caches; rates are GFLOP/s and GB/s (operands read and results written once), beside a measured
// triad. The RATIO lines are time ours / peer.
#include <tavik_core/linear_algebra/dense_product.h>

#include <Eigen/Dense>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ratio_line.h"
#include "seconds_per_call.h"

extern "C" void openblas_set_num_threads(int numThreads);

namespace {

using tavik::details::Accessor;
using tavik::details::DestinationAccessor;
using tavik::details::DestOp;
using tavik::details::IntOrEmpty;
using tavik::details::Multiplier;

constexpr double kMinSeconds = 0.15;  // per measurement
constexpr double kCycledBytes = 64e6;  // operand sets cycled through, beyond the last-level cache

int SetsFor(double bytesPerSet) { return std::clamp(int(kCycledBytes / bytesPerSet), 1, 256); }

std::vector<float> Random(size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> values(-1, 1);
    std::vector<float> v(count);
    for (float& x : v) x = values(engine);
    return v;
}

// The STREAM triad a = b + s c over 3 x 32 MB, in GB/s.
double TriadGBs() {
    const size_t n = size_t(8) << 20;
    std::vector<float> a(n), b = Random(n, 1), c = Random(n, 2);
    const float s = 1.5f;
    const double seconds = SecondsPerCallInRounds(1, kMinSeconds, [&](int) {
        for (size_t i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
    });
    if (a[n / 2] == 12345.0f) std::puts("");
    return 3.0 * n * sizeof(float) / seconds * 1e-9;
}

// (a) y = A x, A M x K column-major: ours, sgemv and Eigen; returns ours / sgemv.
double MatrixVector(int M, int K) {
    const int sets = SetsFor(4.0 * M * K);
    std::vector<std::vector<float>> a(sets), x(sets);
    for (int s = 0; s < sets; ++s) a[s] = Random(size_t(M) * K, 10 + s), x[s] = Random(size_t(K), 500 + s);
    std::vector<float> y(M), yBlas(M);
    const auto ours = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
        DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>> dest(Accessor<float, 1, -1>(y.data(), M));
        tavik::details::DirectProductSimdAlongM<float>(dest, Accessor<const float, 1, -1>(a[s].data(), M),
                                                       Accessor<const float, 1, -1>(x[s].data(), K), IntOrEmpty<-1>(M),
                                                       IntOrEmpty<1>(), IntOrEmpty<-1>(K), Multiplier<void>());
    });
    const auto blas = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
        cblas_sgemv(CblasColMajor, CblasNoTrans, M, K, 1.0f, a[s].data(), M, x[s].data(), 1, 0.0f, yBlas.data(), 1);
    });
    Eigen::VectorXf yEigen(M);
    const auto eigen = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
        yEigen.noalias() = Eigen::Map<const Eigen::MatrixXf>(a[s].data(), M, K) * Eigen::Map<const Eigen::VectorXf>(x[s].data(), K);
    });
    const double flops = 2.0 * M * K * 1e-9, bytes = 4.0 * (double(M) * K + K + M) * 1e-9;
    std::printf("  M %7d K %5d  ours %6.2f GFLOP/s %6.2f GB/s   sgemv %6.2f GFLOP/s   Eigen %6.2f GFLOP/s\n", M, K,
                flops / ours, bytes / ours, flops / blas, flops / eigen);
    return ours / blas;
}

// (b) R = X F, X M x N column-major, F N x N fixed: ours and Eigen's fixed-size product.
template <int N>
double TallSkinny(int M) {
    const int sets = SetsFor(8.0 * M * N);
    std::vector<std::vector<float>> x(sets), f(sets);
    for (int s = 0; s < sets; ++s) x[s] = Random(size_t(M) * N, 20 + s), f[s] = Random(size_t(N) * N, 700 + s);
    std::vector<float> r(size_t(M) * N);
    const auto ours = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
        DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>> dest(Accessor<float, 1, -1>(r.data(), M));
        tavik::details::DirectProductSimdAlongM<float>(dest, Accessor<const float, 1, -1>(x[s].data(), M),
                                                       Accessor<const float, 1, N>(f[s].data()), IntOrEmpty<-1>(M),
                                                       IntOrEmpty<N>(), IntOrEmpty<-1>(N), Multiplier<void>());
    });
    Eigen::Matrix<float, Eigen::Dynamic, N> rEigen(M, N);
    const auto eigen = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
        rEigen.noalias() = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, N>>(x[s].data(), M, N) *
                           Eigen::Map<const Eigen::Matrix<float, N, N>>(f[s].data());
    });
    const double flops = 2.0 * M * N * N * 1e-9, bytes = 8.0 * M * N * 1e-9;
    std::printf("  N %2d M %8d  ours %6.2f GFLOP/s %6.2f GB/s   Eigen %6.2f GFLOP/s %6.2f GB/s\n", N, M, flops / ours,
                bytes / ours, flops / eigen, bytes / eigen);
    return ours / eigen;
}

// (c) C -= A B, C M x N, A M x K, B K x N, all column-major: ours and sgemm.
double PanelUpdate(int M, int N, int K) {
    const int sets = SetsFor(4.0 * (double(M) * K + double(K) * N + double(M) * N));
    std::vector<std::vector<float>> a(sets), b(sets), c(sets);
    for (int s = 0; s < sets; ++s)
        a[s] = Random(size_t(M) * K, 30 + s), b[s] = Random(size_t(K) * N, 900 + s), c[s] = Random(size_t(M) * N, 1900 + s);
    const auto ours = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
        DestinationAccessor<DestOp::Subtract, Accessor<float, 1, -1>> dest(Accessor<float, 1, -1>(c[s].data(), M));
        tavik::details::DirectProductSimdAlongM<float>(dest, Accessor<const float, 1, -1>(a[s].data(), M),
                                                       Accessor<const float, 1, -1>(b[s].data(), K), IntOrEmpty<-1>(M),
                                                       IntOrEmpty<-1>(N), IntOrEmpty<-1>(K), Multiplier<void>());
    });
    const auto blas = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
        cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, M, N, K, -1.0f, a[s].data(), M, b[s].data(), K, 1.0f,
                    c[s].data(), M);
    });
    const double flops = 2.0 * M * N * K * 1e-9;
    std::printf("  M %4d N %2d K %2d  ours %6.2f GFLOP/s   sgemm %6.2f GFLOP/s   ours/sgemm %5.2f\n", M, N, K,
                flops / ours, flops / blas, ours / blas);
    return ours / blas;
}

// (d) y = A x with M = 32 q + r: nanoseconds per row, the rows left under the last block of 32
// against the rows of whole blocks.
void TailCost() {
    constexpr int K = 64;
    for (const int q : {1, 4}) {
        std::printf("  q %d:", q);
        for (int r = 0; r < 32; r += 3) {
            const int M = 32 * q + r;
            const int sets = SetsFor(4.0 * M * K);
            std::vector<std::vector<float>> a(sets);
            for (int s = 0; s < sets; ++s) a[s] = Random(size_t(M) * K, 40 + s);
            const std::vector<float> x = Random(K, 41);
            std::vector<float> y(M);
            const auto ours = SecondsPerCallInRounds(sets, kMinSeconds, [&](int s) {
                DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>> dest(Accessor<float, 1, -1>(y.data(), M));
                tavik::details::DirectProductSimdAlongM<float>(
                    dest, Accessor<const float, 1, -1>(a[s].data(), M), Accessor<const float, 1, -1>(x.data(), K),
                    IntOrEmpty<-1>(M), IntOrEmpty<1>(), IntOrEmpty<-1>(K), Multiplier<void>());
            });
            std::printf(" r%-2d %5.2f", r, ours / M * 1e9);
        }
        std::printf("  ns/row\n");
    }
}

double GeometricMean(const std::vector<double>& values) {
    double log = 0;
    for (const double v : values) log += std::log(v);
    return std::exp(log / double(values.size()));
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    std::printf("dense_along_m_bench: products along M, single precision, one thread\n");
    std::printf("triad %.1f GB/s\n", TriadGBs());

    std::printf("(a) y = A x\n");
    double small = 0, large = 0;
    for (const int n : {64, 256, 1024, 4096}) {
        const double ratio = MatrixVector(n, n);
        if (n <= 100) small = ratio;
    }
    large = MatrixVector(100000, 32);

    std::printf("(b) X F, F fixed N x N\n");
    std::vector<double> skinny;
    for (const int M : {1000, 100000, 1000000}) {
        skinny.push_back(TallSkinny<3>(M));
        skinny.push_back(TallSkinny<6>(M));
        skinny.push_back(TallSkinny<11>(M));
    }

    std::printf("(c) C -= A B\n");
    std::vector<double> panels;
    for (const int N : {1, 4, 6, 12, 24})
        for (const int K : {4, 8, 12, 24})
            for (const int M : {16, 64, 512}) panels.push_back(PanelUpdate(M, N, K));

    std::printf("(d) rows left under the last block of 32, y = A x with K = 64\n");
    TailCost();

    PrintRatio("along_m_gemv_large_m", large, 1.05);
    PrintRatio("along_m_gemv_small_m", small, 0.7);
    PrintRatio("along_m_tall_skinny_vs_eigen_fixed", GeometricMean(skinny), 1.0);
    PrintRatio("along_m_panel_update_vs_sgemm", GeometricMean(panels), 1.4);
    return 0;
}
