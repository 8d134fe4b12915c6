// Finite-difference checks of an assembly function: is the residual the objective's gradient and
// the DResidual the residual's Jacobian? Debugging aids; every DOF costs four assemblies.
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/solvers/snle_problem.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace tavik {

namespace {

// Fills a request for the objective, the residual or both. The checks below ask for one at a time,
// so each value comes from its own assembly.
AssemblyParams Request(bool objective, bool residual) {
    AssemblyParams request;
    request.assemObj = objective;
    request.assemRes = residual;
    request.psdProjection = true;
    return request;
}

// y = A x for a view of any of the four forms.
template <typename X, typename Y>
void ApplyView(const MatrixViewVariant<float>& A, const X& x, Y& y) {
    // Dense views have no Apply path here and go through operator*, while the other forms write
    // into y. The caller sizes y to the view's rows first, as is done for `analytical`.
    std::visit(
        [&](const auto& m) {
            if constexpr (details::kIsDenseMatrix<std::remove_cvref_t<decltype(m)>>)
                y = m * x;
            else
                m.Apply(x, y);
        },
        A);
}

// v[i], zero past v's end (the residual of a problem whose blocks do not cover every DOF).
template <typename V>
float At(const V& v, int i) {
    return i < v.Rows() ? v(i) : 0.0f;
}

}  // namespace

// Compares column by column. Perturbing DOF i gives entry i of the gradient from the objective and
// column i of the Jacobian from the residual. Results are only logged, and the solution is put
// back to s0 after each sample.
template <typename Scalar>
void SnleProblem<Scalar>::ConsistencyCheckResDRes(Scalar h, int entries) {
    // Both analytical quantities are assembled at the unperturbed point before the loop. The
    // residual is then copied to r0, because each sample assembles _residual again.
    UpdateObjResDRes(Request(false, true));
    AssemblyParams dresRequest;
    dresRequest.assemDRes = true;
    dresRequest.fittedSaturationHessian = {false, false, false};
    UpdateObjResDRes(dresRequest);

    const int n = GetDofsSize();
    const Vector s0(_solution);
    const Vector r0(_residual);
    const MatrixViewVariant<Scalar> dres = GetDResidual();
    const int dresRows = details::NumRows(dres);
    Vector plus(_residual), minus(_residual), analytical, delta;
    analytical.Resize(dresRows);
    delta.Resize(n);
    // the rows compared: DOFs that both the residual and the DResidual hold
    const int rows = std::min({n, r0.Rows(), dresRows});
    const int printed = std::min(n, entries);
    float resError = 0, resNorm = 0, dresError = 0, dresNorm = 0;
    for (int i = 0; i < n; ++i) {
        // central difference: objective and residual at s0 +- h/2 e_i
        const auto sample = [&](Scalar offset, Vector& residual) {
            delta.SetZero();
            delta(i) = offset;
            MoveBy(delta.AsConstView());
            UpdateObjResDRes(Request(true, false));
            const double f = objective;
            UpdateObjResDRes(Request(false, true));
            residual = _residual;
            // Restoring from the copy, rather than moving back by -offset, keeps rounding from
            // building up over the 2n moves.
            SetSolution(s0.AsConstView(), true);
            return f;
        };
        const double fPlus = sample(h / 2, plus);
        const double fMinus = sample(-h / 2, minus);
        const int m = std::min(plus.Rows(), minus.Rows());
        const Scalar invH = Scalar(1) / h;
        // `plus` is reused to hold the finite-difference column. With h = 0.01, samples 2.03 and
        // 2.01 give 100 * 0.02 = 2.
        for (int j = 0; j < m; ++j) plus(j) = invH * (plus(j) - minus(j));

        // Multiplying by the unit vector e_i extracts column i whatever the storage form.
        // _increment serves as scratch here, so its former content is lost.
        _increment.SetZero();
        _increment(i) = 1;
        ApplyView(dres, _increment, analytical);
        const double d = (fPlus - fMinus) / double(h);

        // Only the leading block is printed, but the sums below cover all DOFs. With n = 100 and
        // entries = 3 this logs 3 residual lines and 9 DResidual lines.
        if (i < entries) {
            TAVIK_LOG(LogChannel::Info, "res ( %i ) | Analytical: %.10e, Finite Difference: %.10e", i,
                      double(At(r0, i)), d);
            for (int j = 0; j < printed; ++j)
                TAVIK_LOG(LogChannel::Info, "Dres ( %i,%i ) | Analytical: %.10e, Finite Difference: %.10e", j, i,
                          double(At(analytical, j)), double(At(plus, j)));
        }
        const float ri = At(r0, i);
        resError += (ri - float(d)) * (ri - float(d));
        resNorm += ri * ri;
        for (int j = 0; j < rows; ++j) {
            const float e = analytical(j) - At(plus, j);
            dresError += e * e;
            dresNorm += analytical(j) * analytical(j);
        }
    }
    // The sums become Euclidean norms, for the DResidual the Frobenius norm over the compared
    // rows.
    resError = std::sqrt(resError);
    resNorm = std::sqrt(resNorm);
    dresError = std::sqrt(dresError);
    dresNorm = std::sqrt(dresNorm);
    // Keeps a zero norm from giving 0 / 0: when error and norm are both zero the ratio is 0.
    // Beside an ordinary norm the term vanishes in rounding.
    constexpr float kTiny = std::numeric_limits<float>::min();
    TAVIK_LOG(LogChannel::Info, "res ratio: %.4e (%.4e / %.4e). Dres ratio: %.4e (%.4e / %.4e)",
              double(resError / (resNorm + kTiny)), double(resError), double(resNorm),
              double(dresError / (dresNorm + kTiny)), double(dresError), double(dresNorm));
}

// A cheaper check along a single direction, with three assemblies whatever the DOF count. Returns
// | |r| - d | / |r|, where d is the central difference of the objective along r.
template <typename Scalar>
Scalar SnleProblem<Scalar>::ConsistencyCheckResNorm(Scalar h, VerbosityLevel verbosity) {
    const Vector s0(_solution);
    UpdateObjResDRes(Request(false, true));
    // The floor keeps both divisions by s defined when the residual is zero.
    const Scalar s = std::max(krylov::UsualDot().Norm(_residual), std::numeric_limits<Scalar>::epsilon());

    // the objective at s0 +- (h/2) r/|r|: its central difference approximates |r| when r is its gradient
    Vector delta;
    delta.Resize(GetDofsSize());
    delta.SetZero();
    // Makes the step h/2 long. For r = (3, 4) and h = 0.1, s = 5 and scale = 0.01, so delta =
    // (0.03, 0.04) of length 0.05. An objective with that constant gradient changes by 0.5 between
    // the two samples, and 0.5 / 0.1 = 5 = s.
    const Scalar scale = h / (2 * s);
    for (int i = 0; i < std::min(delta.Rows(), _residual.Rows()); ++i) delta(i) = scale * _residual(i);
    MoveBy(delta.AsConstView());
    UpdateObjResDRes(Request(true, false));
    const double fPlus = objective;
    SetSolution(s0.AsConstView(), true);

    // The backward step is built from _increment, so it depends on _increment still holding the
    // forward step at this point.
    for (int i = 0; i < delta.Rows(); ++i) delta(i) = -_increment(i);
    MoveBy(delta.AsConstView());
    UpdateObjResDRes(Request(true, false));
    const double fMinus = objective;
    SetSolution(s0.AsConstView(), true);

    const Scalar d = Scalar((fPlus - fMinus) / double(h));
    const Scalar error = std::abs(s - d);
    const Scalar ratio = error / s;
    if (verbosity > VerbosityLevel::Warning)
        TAVIK_LOG(LogChannel::Info,
                  "\nConsistencyCheckResNorm: ||res|| = %.10e, finite diff = %.10e, error = %.10e, ratio = %.4e\n",
                  double(s), double(d), double(error), double(ratio));
    return ratio;
}

// The member templates are defined in a source file, so other translation units link against these
// instantiations. ApplyView takes float views, which ties the first check to float.
template void SnleProblem<float>::ConsistencyCheckResDRes(float, int);
template float SnleProblem<float>::ConsistencyCheckResNorm(float, VerbosityLevel);

}  // namespace tavik
