#pragma once
// The conjugate gradient with subspace recycling: the successive linear solves of one Newton
// step deflate each other. A call compresses the vectors kept from earlier solves to the
// combinations of smallest harmonic Ritz value, corrects x by a Galerkin projection onto them,
// runs the flexible PCG with a preconditioner that keeps its directions A-orthogonal to them,
// and appends the first directions of this run, which the criterion's recycling bin collected,
// for the next solve. The preconditioner is the adapted deflation A-DEF2 of Tang, Nabben, Vuik
// and Erlangga (J. Sci. Comput. 39, 2009), which equals plain deflation in exact arithmetic and,
// unlike it, also reduces the rounding that reaches the residual's part in the kept space.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/column_block_kernels.h>
#include <tavik_core/linear_algebra/krylov/eigen_decomposition.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/linear_algebra/krylov/pcg.h>
#include <tavik_core/linear_algebra/krylov/subspace_recycling_status.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/linear_algebra/ldlt.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavik::krylov {

// Solves A x = b (A symmetric positive definite) from the x given. With k kept vectors in
// `recycling` (k > 0): their images are recomputed once when operatorChanged is set; the
// f = min(k, numRecycledVectors) combinations of smallest harmonic Ritz value replace them; x
// gains the Galerkin correction W (W^T A W)^-1 W^T (b - A x); PCG runs with the deflated
// preconditioner (its coarse term on every call with reproject, every other call without). Without
// kept vectors, or when the projected problems cannot be solved (the eigen decomposition or a
// factorization fails, or a value is not finite), the run is the plain flexible PCG with prec
// and nothing of the old subspace is kept. After a run that iterated, the bin's pairs are
// appended: numVectors = f + pairs (0 + pairs when nothing was kept). A run without iterations
// appends nothing. The criterion must carry a bin ("Recycling bin has not been set.") and the
// algorithm must be HarmonicRitz ("Unsupported recycling algorithm."), both failed checks
// after the run. Returns the inner PCG's status unchanged.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Recycling, typename Dot, typename Criterion,
          typename Factory>
LinearSolverStatus AugmentedPCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                                Criterion& criterion, const RecyclingParams& params, Recycling& recycling,
                                bool abortIfNotSpd, VerbosityLevel verbosity, bool reproject, Dot dot, Factory factory);

// ---------------------------------------------------------------------------------------------

namespace details {

using SmallLdlt = LDLt<float, -1, -1, LDLtEquilibration::None, 24, 6>;
using SmallVector = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;
using SmallDense = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;

// Factors a copy of the f x f matrix at `a` (leading dimension f); false when a pivot fails.
inline bool FactorSmall(SmallLdlt& factor, const float* a, int f) {
    factor.n = f;
    factor.factors.Resize(f, f);
    if (f > 0) std::memcpy(factor.factors.data(), a, sizeof(float) * size_t(f) * f);
    factor.status = 0;
    factor.Factorize(true);
    return factor.status == 0;
}

inline bool AllFinite(const float* a, ptrdiff_t count) {
    for (ptrdiff_t i = 0; i < count; ++i)
        if (!std::isfinite(a[i])) return false;
    return true;
}

// z = (I - W E^-1 (AW)^T) M^-1 r + W E^-1 W^T r, E = W^T A W, over the f kept vectors W (n rows)
// and their images AW: M^-1 r made A-orthogonal to W, plus the coarse solve in span(W), which is
// zero while r is orthogonal to W and otherwise removes that part (float rounding puts it there,
// and a deflated iteration alone never reduces it). The coarse term runs on every call with
// reproject, on every other call (the first, third, ...) without.
template <typename Prec>
class DeflatedPreconditioner {
public:
    DeflatedPreconditioner(const Prec& prec, const float* W, const float* AW, int n, int f, const SmallLdlt& E,
                           bool reproject)
        : _prec(prec), _W(W), _AW(AW), _n(n), _f(f), _E(E), _reproject(reproject) {
        _s.Resize(f);
        _t.Resize(f);
    }

    template <typename R, typename Z>
    void operator()(const R& r, Z& z) const {
        using In = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
        _prec(In(r.data(), _n), z);
        // z += W E^-1 (W^T r - AW^T z): both coefficient sets in one pass over W
        TransposedProduct(_s.data(), _AW, _n, z.data(), _n, _f);
        if (_project) {
            TransposedProduct(_t.data(), _W, _n, r.data(), _n, _f);
            for (int i = 0; i < _f; ++i) _s.data()[i] = _t.data()[i] - _s.data()[i];
        } else {
            for (int i = 0; i < _f; ++i) _s.data()[i] = -_s.data()[i];
        }
        _E.LeftSolveInPlace(_s);
        AddColumns(z.data(), _W, _n, _s.data(), _n, _f);
        if (!_reproject) _project = !_project;
    }

private:
    const Prec& _prec;
    const float* _W;
    const float* _AW;
    int _n;
    int _f;
    const SmallLdlt& _E;  // W^T A W
    bool _reproject;
    mutable bool _project = true;
    mutable SmallVector _s;
    mutable SmallVector _t;
};

// The compressed subspace of one solve: W_f and AW_f are the leading f columns of the recycling
// status; E factors W_f^T A W_f.
struct KeptSubspace {
    int f = 0;
    SmallLdlt E;
};

// Recomputes the k images when the operator changed, replaces the k kept pairs by the
// f = min(k, t) combinations of smallest harmonic Ritz value (the matrices shaped to `total`
// columns, n and m rows) and factors W_f^T A W_f. False when the eigen decomposition or the
// factorization fails or a projected value is not finite.
template <typename Op, typename Recycling>
bool CompressKeptSubspace(const Op& A, Recycling& recycling, int k, int t, int total, KeptSubspace& kept) {
    using Product = OperatorProduct<Op>;
    using ConstColumn = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
    using tavik::details::DestOp;
    const int n = Product::Cols(A), m = Product::Rows(A);
    if (recycling.operatorChanged) {
        SmallVector work;
        work.Resize(m);
        for (int c = 0; c < k; ++c)
            ApplyInto(A, ConstColumn(recycling.vectors.data() + ptrdiff_t(c) * n, n),
                      recycling.images.data() + ptrdiff_t(c) * m, work);
    }
    const float* W = recycling.vectors.data();
    const float* AW = recycling.images.data();
    // S = W^T AW, T = AW^T AW (lower triangle, which is all the eigen solver reads); T y = theta S y
    // gives the harmonic Ritz values theta
    SmallDense S, T, Y;
    SmallVector theta;
    S.Resize(k, k);
    T.Resize(k, k);
    for (int j = 0; j < k; ++j) {
        TransposedProduct(S.data() + ptrdiff_t(j) * k, W, n, AW + ptrdiff_t(j) * m, n, k);
        for (int i = j; i < k; ++i)
            T.data()[i + ptrdiff_t(j) * k] = details::Dot(AW + ptrdiff_t(i) * m, AW + ptrdiff_t(j) * m, m);
    }
    if (!GeneralizedSelfAdjointEigenDecomposition(GeneralizedEigenInput<float>(T.data(), k, k),
                                                  GeneralizedEigenInput<float>(S.data(), k, k), Y, theta))
        return false;
    const int f = std::min(k, t);
    // W Y_f and AW Y_f, the images from the old ones, replace the leading columns
    SmallDense Z;
    Z.Resize(n, f);
    BlockProduct<DestOp::Store>(Z.data(), n, W, n, Y.data(), k, n, k, f);
    recycling.vectors.Resize(n, total);
    Copy(recycling.vectors.data(), Z.data(), n * f);
    Z.Resize(m, f);
    BlockProduct<DestOp::Store>(Z.data(), m, AW, m, Y.data(), k, m, k, f);
    recycling.images.Resize(m, total);
    Copy(recycling.images.data(), Z.data(), m * f);

    // G = Y_f^T S Y_f = W_f^T A W_f (the identity up to rounding, computed)
    SmallDense SY, G;
    SY.Resize(k, f);
    BlockProduct<DestOp::Store>(SY.data(), k, S.data(), k, Y.data(), k, k, k, f);
    G.Resize(f, f);
    for (int j = 0; j < f; ++j)
        TransposedProduct(G.data() + ptrdiff_t(j) * f, Y.data(), k, SY.data() + ptrdiff_t(j) * k, k, f);
    kept.f = f;
    return AllFinite(G.data(), ptrdiff_t(f) * f) && FactorSmall(kept.E, G.data(), f);
}

// x += W_f E^-1 (W_f^T b - AW_f^T x); false, x untouched, when the coefficients are not finite.
template <typename Rhs, typename Sol>
bool GalerkinCorrection(const float* W, const float* AW, int n, const KeptSubspace& kept, const Rhs& b, Sol& x) {
    const int f = kept.f;
    SmallVector s, sx;
    s.Resize(f);
    sx.Resize(f);
    TransposedProduct(s.data(), W, n, b.data(), n, f);
    TransposedProduct(sx.data(), AW, n, x.data(), n, f);
    Subtract(s.data(), sx.data(), f);
    kept.E.LeftSolveInPlace(s);
    if (!AllFinite(s.data(), f)) return false;
    BlockProduct<tavik::details::DestOp::Add>(x.data(), n, W, n, s.data(), f, n, f, 1);
    return true;
}

}  // namespace details

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Recycling, typename Dot, typename Criterion,
          typename Factory>
LinearSolverStatus AugmentedPCG(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter,
                                Criterion& criterion, const RecyclingParams& params, Recycling& recycling,
                                bool abortIfNotSpd, VerbosityLevel verbosity, bool reproject, Dot dot, Factory factory) {
    using namespace details;
    using Product = OperatorProduct<Op>;
    const int n = Product::Cols(A), m = Product::Rows(A);
    const int total = std::max(0, params.numRecycledVectors) + std::max(0, params.numNewVectors);
    int k = recycling.numVectors;
    // a subspace of another system size, beyond the columns held, or not to be carried over:
    // this solve's directions replace it
    if (k > 0 && (recycling.vectors.Rows() != n || recycling.images.Rows() != m || k > recycling.vectors.Cols() ||
                  k > recycling.images.Cols() || params.numRecycledVectors <= 0)) {
        recycling.numVectors = 0;
        k = 0;
    }

    LinearSolverStatus result{};
    int kept = 0;
    if (k > 0) {
        KeptSubspace subspace;
        const bool usable = CompressKeptSubspace(A, recycling, k, params.numRecycledVectors, total, subspace) &&
                            GalerkinCorrection(recycling.vectors.data(), recycling.images.data(), n, subspace, b, x);
        if (usable) {
            kept = subspace.f;
            const DeflatedPreconditioner<Prec> deflated(prec, recycling.vectors.data(), recycling.images.data(), n,
                                                        kept, subspace.E, reproject);
            result = PCG(A, b, x, deflated, maxIter, criterion, abortIfNotSpd, verbosity, true, dot, factory);
        } else {
            // the kept subspace is degenerate (dependent or stale vectors): solve without it
            recycling.numVectors = 0;
            k = 0;
        }
    }
    if (k == 0) {
        recycling.vectors.Resize(n, total);
        recycling.images.Resize(m, total);
        result = PCG(A, b, x, prec, maxIter, criterion, abortIfNotSpd, verbosity, true, dot, factory);
    }

    if (result.iterations <= 0) return result;
    TAVIK_CHECK(criterion._container.has_value(), "Recycling bin has not been set.");
    if (params.algorithm != RecyclingAlgorithm::HarmonicRitz) {
        TAVIK_CHECK(false, "Unsupported recycling algorithm.");
        return result;
    }
    int added = 0;
    if (criterion._container.has_value()) {
        const auto& bin = *criterion._container;
        added = std::min({bin.NumVectors(), bin.Capacity(), total - kept});
        if (added > 0 && (bin.Vectors().Rows() != n || bin.Images().Rows() != m)) added = 0;
        if (added > 0) {
            Copy(recycling.vectors.data() + ptrdiff_t(kept) * n, bin.Vectors().data(), added * n);
            Copy(recycling.images.data() + ptrdiff_t(kept) * m, bin.Images().data(), added * m);
        }
    }
    recycling.numVectors = kept + std::max(0, added);
    return result;
}

}  // namespace tavik::krylov
