#pragma once
// What the point and block SSOR tests share: their float vectors, one solve into a vector that
// no solve leaves as it was, the relative error against a double reference, and the owning and
// view forms of one operand.
#include <solvers/island_test_support.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>

#include <Eigen/Dense>
#include <variant>

namespace tavik::krylov::ssor_prec_fixture {

using test::BlockKind;
using test::EigenDense;
using In = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Out = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Vec = Eigen::VectorXf;

// prec.Solve(x) into a vector filled with -7 first, so that an entry the solve skips shows
template <typename Prec>
Vec Apply(const Prec& prec, const Vec& x) {
    Vec out = Vec::Constant(x.size(), -7.0f);
    prec.Solve(In(x.data(), int(x.size())), Out(out.data(), int(out.size())));
    return out;
}

inline double RelativeError(const Vec& z, const Eigen::VectorXd& expected) {
    return (z.cast<double>() - expected).lpNorm<Eigen::Infinity>() / expected.lpNorm<Eigen::Infinity>();
}

// Calls f(operand, name) on the owning and view forms of A in the storage of `kind`.
template <typename F>
void ForEachForm(BlockKind kind, const EigenDense& A, F&& f) {
    const OwningMatrixVariant<float> owning = test::BlockFromDense<float>(kind, A);
    std::visit([&](const auto& m) { f(m, "owning"); }, owning);
    std::visit([&](const auto& m) { f(m, "view"); }, AsConstView(owning));
}

}  // namespace tavik::krylov::ssor_prec_fixture
