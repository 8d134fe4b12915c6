#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/solvers/low_rank_augmented_pcg.h>
#include <tavik_core/solvers/net_correction.h>
#include <tavik_core/solvers/net_residual.h>

#include <cmath>
#include <variant>

namespace tavik {

namespace {

// y = A x over the whole island (y sized by the caller).
void Apply(const LinearOperatorVariant& op, const Matrix<float, -1, 1>& x, Matrix<float, -1, 1>& y,
           Matrix<float, -1, 1>& dense) {
    std::visit([&](const auto& A) { krylov::details::ApplyInto(A, x, y.data(), dense); }, op);
}

double Det3(const double M[3][3]) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
}

// The solution of the symmetric 3 x 3 system H c = b (Cramer's rule in double), false unless H
// is positive definite.
bool SolvePositive3(const double H[3][3], const double b[3], double c[3]) {
    const double det = Det3(H);
    if (!(H[0][0] > 0 && H[0][0] * H[1][1] - H[0][1] * H[1][0] > 0 && det > 0)) return false;
    for (int k = 0; k < 3; ++k) {
        double M[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) M[i][j] = j == k ? b[i] : H[i][j];
        c[k] = Det3(M) / det;
    }
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

}  // namespace

bool CorrectNetTranslations(const SnleProblem<float>& problem, const LinearOperatorVariant& op,
                            Span<const int> actors, Matrix<float, -1, 1>& step, NetCorrectionWork& work) {
    const auto r = problem.GetResidual();
    const int n = step.Rows();
    bool corrected = false;
    if (actors.empty() || r.Rows() != n) return corrected;
    work.product.Resize(n);
    work.unit.Resize(n);
    work.column.Resize(n);
    Apply(op, step, work.product, work.dense);
    for (const int a : actors) {
        if (a < 0 || a >= int(problem.actorResiduals.size())) continue;
        const int o = problem.actorResiduals[size_t(a)].first;
        const int count = problem.actorResiduals[size_t(a)].second->Rows();
        const int stride = NodeStrideAt(problem, o);
        if (stride < 3 || o < 0 || o + count > n) continue;
        // T^T (r - A step), in double: the sums must not add the rounding they resolve
        double net[3] = {}, H[3][3] = {};
        for (int d = 0; d < count; ++d)
            if (d % stride < 3) net[d % stride] += double(r(o + d)) - double(work.product(o + d));
        // T^T A T, a column a translation; where the rows of a translation's own axis cancel by
        // more than a tenth, their sum is mostly the rounding of the elastic forces (which a
        // translation leaves in exact arithmetic), not the inertia and supports it is to weigh
        bool weighed = true;
        for (int axis = 0; axis < 3; ++axis) {
            work.unit.Fill(0);
            for (int d = axis; d < count; d += stride) work.unit(o + d) = 1;
            Apply(op, work.unit, work.column, work.dense);
            double terms = 0;
            for (int d = 0; d < count; ++d) {
                if (d % stride >= 3) continue;
                H[d % stride][axis] += double(work.column(o + d));
                if (d % stride == axis) terms += std::abs(double(work.column(o + d)));
            }
            weighed = weighed && H[axis][axis] >= 0.9 * terms;
        }
        double c[3];
        if (!weighed || !SolvePositive3(H, net, c)) continue;
        for (int d = 0; d < count; ++d)
            if (d % stride < 3) step(o + d) += float(c[d % stride]);
        corrected = true;
    }
    return corrected;
}

}  // namespace tavik
