// Dense L D L^T factor and solve beside Eigen's LDLT and LLT and OpenBLAS's LAPACK ?sytrf/?sytrs
// and ?potrf/?potrs, one thread, float and double, n = 24 to 768. Every contender works on the same
// prebuilt symmetric positive definite matrices, cycled so that caches do not flatter, and copies
// its input before factoring in place as ours does; the solves are timed in interleaved rounds.
// Prints the time per call and ours / peer.
#include "ratio_line.h"
#include "seconds_per_call.h"
#include <tavik_core/linear_algebra/ldlt.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
void openblas_set_num_threads(int);
void spotrf_(const char* uplo, const int* n, float* a, const int* lda, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void spotrs_(const char* uplo, const int* n, const int* nrhs, const float* a, const int* lda, float* b, const int* ldb, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b, const int* ldb,
             int* info);
void ssytrf_(const char* uplo, const int* n, float* a, const int* lda, int* ipiv, float* work, const int* lwork, int* info);
void dsytrf_(const char* uplo, const int* n, double* a, const int* lda, int* ipiv, double* work, const int* lwork, int* info);
void ssytrs_(const char* uplo, const int* n, const int* nrhs, const float* a, const int* lda, const int* ipiv, float* b,
             const int* ldb, int* info);
void dsytrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv, double* b,
             const int* ldb, int* info);
}

namespace {

using tavik::krylov::Direction;
using tavik::krylov::Ownership;

// LAPACK entry points per scalar.
template <typename T>
struct Lapack;
template <>
struct Lapack<float> {
    static constexpr auto potrf = spotrf_;
    static constexpr auto potrs = spotrs_;
    static constexpr auto sytrf = ssytrf_;
    static constexpr auto sytrs = ssytrs_;
};
template <>
struct Lapack<double> {
    static constexpr auto potrf = dpotrf_;
    static constexpr auto potrs = dpotrs_;
    static constexpr auto sytrf = dsytrf_;
    static constexpr auto sytrs = dsytrs_;
};

template <typename T>
using EigenMatrix = Eigen::Matrix<T, -1, -1>;
template <typename T>
using EigenVector = Eigen::Matrix<T, -1, 1>;

struct Row {
    std::string what;
    double ours;
    double peer;
};

void Print(const char* scalar, int n, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        std::printf("%-7s n=%4d %-30s ours %10.2f us  peer %10.2f us  ours/peer %5.2f\n", scalar, n, r.what.c_str(),
                    r.ours * 1e6, r.peer * 1e6, r.ours / r.peer);
        PrintRatio(std::string(scalar) + "_n" + std::to_string(n) + "_" + r.what, r.ours / r.peer, 1.0);
    }
}

// Seconds per call of each body(i), i cycling over `count` inputs, for contenders that read
// inputs of the same size: one call count for all (the slowest lasting about 20 ms), then seven
// rounds that time every body in turn, and the median of each body's rounds. Interleaving lets a
// noisy moment of the shared machine fall on all contenders alike, and each round of one body
// starts on inputs that the others' rounds have pushed out of the cache.
template <typename... Bodies>
std::array<double, sizeof...(Bodies)> InterleavedSecondsPerCall(int count, Bodies&&... bodies) {
    using Clock = std::chrono::steady_clock;
    int calls = 1;
    const auto timed = [&](auto& body) {
        const auto start = Clock::now();
        for (int c = 0; c < calls; ++c) body(c % count);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (;;) {
        double slowest = 0;
        ((slowest = std::max(slowest, timed(bodies))), ...);
        if (slowest > 0.02) break;
        calls *= 2;
    }
    constexpr int kRounds = 7;
    std::array<std::array<double, kRounds>, sizeof...(Bodies)> rounds;
    for (int r = 0; r < kRounds; ++r) {
        size_t k = 0;
        ((rounds[k++][r] = timed(bodies) / calls), ...);
    }
    std::array<double, sizeof...(Bodies)> medians;
    for (size_t k = 0; k < rounds.size(); ++k) {
        std::nth_element(rounds[k].begin(), rounds[k].begin() + kRounds / 2, rounds[k].end());
        medians[k] = rounds[k][kRounds / 2];
    }
    return medians;
}

template <typename T>
void Run(const char* scalar, int n) {
    using Ldlt = tavik::LDLt<T, -1, -1, tavik::LDLtEquilibration::None, 24, 6>;
    using Dense = tavik::Matrix<T, -1, -1>;
    using Vector = tavik::Matrix<T, -1, 1>;
    // enough matrices to exceed the last-level cache of the run
    const int count = std::max(2, int((48u << 20) / (size_t(n) * n * sizeof(T))));
    std::mt19937 engine(n);
    std::uniform_real_distribution<double> values(-1.0, 1.0);
    std::vector<EigenMatrix<T>> inputs(count);
    std::vector<Dense> ours(count);
    for (int i = 0; i < count; ++i) {
        EigenMatrix<double> R(n, n);
        for (int k = 0; k < n * n; ++k) R.data()[k] = values(engine);
        inputs[i] = (R * R.transpose() / n + EigenMatrix<double>::Identity(n, n)).cast<T>();
        ours[i].Resize(n, n);
        std::memcpy(ours[i].data(), inputs[i].data(), sizeof(T) * n * n);
    }
    EigenVector<T> b(n);
    for (int k = 0; k < n; ++k) b(k) = T(values(engine));

    // factorizations
    int status = 0;
    const double oursFactor = SecondsPerCall(count, [&](int i) { Ldlt ldlt(ours[i], status); });
    const double eigenLdlt = SecondsPerCall(count, [&](int i) { Eigen::LDLT<EigenMatrix<T>> f(inputs[i]); });
    const double eigenLlt = SecondsPerCall(count, [&](int i) { Eigen::LLT<EigenMatrix<T>> f(inputs[i]); });
    EigenMatrix<T> work(n, n);
    std::vector<int> ipiv(n);
    int info = 0, lwork = -1;
    T query = 0;
    Lapack<T>::sytrf("L", &n, work.data(), &n, ipiv.data(), &query, &lwork, &info);
    lwork = std::max(1, int(query));
    std::vector<T> sytrfWork(lwork);
    const double lapackSytrf = SecondsPerCall(count, [&](int i) {
        work = inputs[i];
        Lapack<T>::sytrf("L", &n, work.data(), &n, ipiv.data(), sytrfWork.data(), &lwork, &info);
    });
    const double lapackPotrf = SecondsPerCall(count, [&](int i) {
        work = inputs[i];
        Lapack<T>::potrf("L", &n, work.data(), &n, &info);
    });

    // solves with factors made once per input; a solve reads only the lower triangle, so each
    // contender cycles over twice as many factors (every input twice) to stay past the cache
    const int solveCount = 2 * count;
    std::vector<Ldlt> oursFactors;
    std::vector<Eigen::LDLT<EigenMatrix<T>>> ldltFactors;
    std::vector<Eigen::LLT<EigenMatrix<T>>> lltFactors;
    std::vector<EigenMatrix<T>> sytrfFactors(solveCount), potrfFactors(solveCount);
    std::vector<std::vector<int>> pivots(solveCount, std::vector<int>(n));
    for (int i = 0; i < solveCount; ++i) {
        const EigenMatrix<T>& input = inputs[i % count];
        oursFactors.emplace_back(ours[i % count], status);
        ldltFactors.emplace_back(input);
        lltFactors.emplace_back(input);
        sytrfFactors[i] = input;
        Lapack<T>::sytrf("L", &n, sytrfFactors[i].data(), &n, pivots[i].data(), sytrfWork.data(), &lwork, &info);
        potrfFactors[i] = input;
        Lapack<T>::potrf("L", &n, potrfFactors[i].data(), &n, &info);
    }
    Vector x;
    x.Resize(n);
    EigenVector<T> y(n);
    const int one = 1;
    const auto [oursSolve, eigenLdltSolve, eigenLltSolve, sytrsSolve, potrsSolve] = InterleavedSecondsPerCall(
        solveCount,
        [&](int i) {
            std::memcpy(x.data(), b.data(), sizeof(T) * n);
            oursFactors[i].LeftSolveInPlace(x);
        },
        [&](int i) {
            y = b;
            ldltFactors[i].solveInPlace(y);
        },
        [&](int i) {
            y = b;
            lltFactors[i].solveInPlace(y);
        },
        [&](int i) {
            y = b;
            Lapack<T>::sytrs("L", &n, &one, sytrfFactors[i].data(), &n, pivots[i].data(), y.data(), &n, &info);
        },
        [&](int i) {
            y = b;
            Lapack<T>::potrs("L", &n, &one, potrfFactors[i].data(), &n, y.data(), &n, &info);
        });

    Print(scalar, n, {{"factor vs Eigen LDLT", oursFactor, eigenLdlt},
                      {"factor vs Eigen LLT", oursFactor, eigenLlt},
                      {"factor vs OpenBLAS ?sytrf", oursFactor, lapackSytrf},
                      {"factor vs OpenBLAS ?potrf", oursFactor, lapackPotrf},
                      {"solve vs Eigen LDLT", oursSolve, eigenLdltSolve},
                      {"solve vs Eigen LLT", oursSolve, eigenLltSolve},
                      {"solve vs OpenBLAS ?sytrs", oursSolve, sytrsSolve},
                      {"solve vs OpenBLAS ?potrs", oursSolve, potrsSolve}});
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    for (int n : {24, 48, 96, 192, 384, 768}) Run<float>("float", n);
    for (int n : {24, 48, 96, 192, 384, 768}) Run<double>("double", n);
    return 0;
}
