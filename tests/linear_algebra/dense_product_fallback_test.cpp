// Every combination of layouts, destination operation and factor that the dispatch accepts links
// and computes C (op)= [s x] A x B, through a listed instance or the fallback path.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tavik::details {
namespace dense_product_fallback_test {

// an M x N matrix in one layout, with its leading dimension padded by 3
template <typename T>
struct Stored {
    int rows, cols;
    bool colMajor;
    std::vector<T> values;
    int Ld() const { return (colMajor ? rows : cols) + 3; }
    T& At(int i, int j) { return values[colMajor ? size_t(j) * Ld() + i : size_t(i) * Ld() + j]; }
    T At(int i, int j) const { return values[colMajor ? size_t(j) * Ld() + i : size_t(i) * Ld() + j]; }
};

template <typename T>
Stored<T> Random(int rows, int cols, bool colMajor, unsigned seed) {
    Stored<T> s{rows, cols, colMajor, {}};
    s.values.resize(size_t(s.Ld()) * size_t(colMajor ? cols : rows));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<T> u(-1, 1);
    for (T& v : s.values) v = u(rng);
    return s;
}

template <typename T, bool kCol>
using Acc = std::conditional_t<kCol, Accessor<T, 1, -1>, Accessor<T, -1, 1>>;

// runs one combination: C (op)= [s x] A x B with C, A, B in the given layouts
template <typename T, DestOp Op, bool kColC, bool kColA, bool kColB, bool kFactor>
void Run(Stored<T>& c, const Stored<T>& a, const Stored<T>& b, T s) {
    DestinationAccessor<Op, Acc<T, kColC>> dest(Acc<T, kColC>(c.values.data(), c.Ld()));
    const Acc<const T, kColA> lhs(a.values.data(), a.Ld());
    const Acc<const T, kColB> rhs(b.values.data(), b.Ld());
    const IntOrEmpty<-1> m(a.rows), n(b.cols), k(a.cols);
    if constexpr (kFactor) DoProduct<T>(dest, lhs, rhs, m, n, k, Multiplier<T>{s});
    else DoProduct<T>(dest, lhs, rhs, m, n, k, Multiplier<void>());
}

struct Combination {
    int op;  // DestOp
    bool colC, colA, colB, factor;
    void (*runFloat)(Stored<float>&, const Stored<float>&, const Stored<float>&, float);
};

template <int Index>
constexpr Combination Make() {
    constexpr DestOp kOp = DestOp(Index & 3);
    constexpr bool kColC = Index & 4, kColA = Index & 8, kColB = Index & 16, kFactor = Index & 32;
    return {int(kOp), kColC, kColA, kColB, kFactor, &Run<float, kOp, kColC, kColA, kColB, kFactor>};
}

template <int... I>
constexpr std::array<Combination, sizeof...(I)> Table(std::integer_sequence<int, I...>) {
    return {Make<I>()...};
}

// sizes that reach each route: small, the large product, along K, along M on the transpose
struct Size {
    int m, n, k;
} constexpr kSizes[] = {{5, 3, 4}, {20, 8, 20}, {6, 2, 40}, {1, 5, 9}};

TEST(DenseProductDispatch, EveryLayoutOperationAndFactorLinksAndIsRight) {
    constexpr auto table = Table(std::make_integer_sequence<int, 64>());
    for (const Combination& combo : table)
        for (const Size& size : kSizes) {
            const auto a = Random<float>(size.m, size.k, combo.colA, 1);
            const auto b = Random<float>(size.k, size.n, combo.colB, 2);
            auto c = Random<float>(size.m, size.n, combo.colC, 3);
            const auto c0 = c;
            const float s = combo.factor ? -1.5f : 1.0f;
            combo.runFloat(c, a, b, s);
            const std::string what = "op " + std::to_string(combo.op) + " C " + (combo.colC ? "col" : "row") + " A " +
                                     (combo.colA ? "col" : "row") + " B " + (combo.colB ? "col" : "row") +
                                     (combo.factor ? " with factor" : "") + " m " + std::to_string(size.m);
            for (int i = 0; i < size.m; ++i)
                for (int j = 0; j < size.n; ++j) {
                    double ab = 0;
                    for (int l = 0; l < size.k; ++l) ab += double(a.At(i, l)) * double(b.At(l, j));
                    const double v = s * ab, d = c0.At(i, j);
                    const double expected = combo.op == 0 ? d + v : combo.op == 1 ? v : combo.op == 2 ? d - v : -v;
                    // 40 terms below 1 and a factor of 1.5: float rounding stays under 1e-4
                    ASSERT_NEAR(c.At(i, j), expected, 1e-4) << what << " at " << i << ", " << j;
                }
            // the padding of the leading dimension is never written
            for (size_t x = 0; x < c.values.size(); ++x) {
                const int major = int(x) / c.Ld(), minor = int(x) % c.Ld();
                if (minor >= (combo.colC ? c.rows : c.cols)) {
                    ASSERT_EQ(c.values[x], c0.values[x]) << what << major;
                }
            }
        }
}

// the expressions that named the missing instances: a factor over products of run-time column-
// major matrices, added into a row-major one, and a nested product through a 3 x 3 row-major
// view with leading dimension 4
TEST(DenseProductDispatch, ScaledAndNestedProductExpressionsLink) {
    using MatrixXf = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    using RowMatrixXf = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;
    const int m = 7, k = 5, n = 4;
    MatrixXf A, B, X;
    RowMatrixXf D;
    A.Resize(m, k);
    B.Resize(k, n);
    X.Resize(m, n);
    D.Resize(m, n);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < m; ++i) A(i, j) = u(rng);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < k; ++i) B(i, j) = u(rng);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) X(i, j) = D(i, j) = u(rng);
    const MatrixXf Y = X + 0.5f * (A * B);
    D += 2.0f * (A * B);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double ab = 0;
            for (int l = 0; l < k; ++l) ab += double(A(i, l)) * double(B(l, j));
            EXPECT_NEAR(Y(i, j), X(i, j) + 0.5 * ab, 1e-5) << i << ", " << j;
            EXPECT_NEAR(D(i, j), X(i, j) + 2.0 * ab, 1e-5) << i << ", " << j;
        }

    std::vector<float> viewStorage(12, 99.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) viewStorage[size_t(i) * 4 + size_t(j)] = float(i - j) * 0.25f + 0.5f;
    const Matrix<const float, 3, 3, krylov::Direction::RowMajor, krylov::Ownership::View, 4> V(viewStorage.data());
    MatrixXf L, R, E;
    L.Resize(2, 3);
    R.Resize(3, 2);
    E.Resize(2, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) L(i, j) = R(j, i) = float(i + j) * 0.5f - 0.25f;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) E(i, j) = 1;
    E -= 3.0f * ((L * V) * R);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double sum = 0;
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) sum += double(L(i, p)) * viewStorage[size_t(p) * 4 + size_t(q)] * R(q, j);
            EXPECT_NEAR(E(i, j), 1 - 3 * sum, 1e-5) << i << ", " << j;
        }
}

}  // namespace dense_product_fallback_test
}  // namespace tavik::details
