#pragma once
// Preconditioners and vectors shared by the Krylov solver tests.
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <Eigen/Dense>

#include <functional>
#include <random>

namespace tavik::krylov::test_support {

// A preconditioner defined by a function of its call number (from 0) and the input, counting
// its calls.
class FunctionPrec final : public Preconditioner<float> {
public:
    using Fn = std::function<void(int call, const float* in, float* out, int n)>;
    explicit FunctionPrec(Fn fn) : _fn(std::move(fn)) {}
    void Solve(InVector in, OutVector out) const override { _fn(_calls++, in.data(), out.data(), out.Rows()); }
    PreconditionerType GetType() const override { return PreconditionerType::Jacobi; }
    int Calls() const { return _calls; }

private:
    Fn _fn;
    mutable int _calls = 0;
};

// M^-1 = s I.
inline FunctionPrec::Fn Scaling(float s) {
    return [s](int, const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i) out[i] = s * in[i];
    };
}

// M^-1 = diag(d)^-1.
inline FunctionPrec::Fn InverseDiagonal(const Eigen::VectorXf& d) {
    return [d](int, const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i) out[i] = in[i] / d(i);
    };
}

// Entries uniform in [-1, 1].
inline Eigen::VectorXf RandomVector(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::VectorXf v(n);
    for (int i = 0; i < n; ++i) v(i) = u(rng);
    return v;
}

// Entries uniform in [-1, 1].
inline Eigen::MatrixXf RandomMatrix(int rows, int cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::MatrixXf M(rows, cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) M(i, j) = u(rng);
    return M;
}

using DenseView = Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;

// A column-major view of A's values, which A keeps.
inline DenseView ViewOf(const Eigen::MatrixXf& A) { return DenseView(A.data(), int(A.rows()), int(A.cols())); }

}  // namespace tavik::krylov::test_support
