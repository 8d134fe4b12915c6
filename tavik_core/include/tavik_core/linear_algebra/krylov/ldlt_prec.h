#pragma once
// Preconditioners that apply the exact inverse of a dense copy of the operator: the explicit
// inverse of a symmetric operator (SymInversePrec), dense L D L^T factors (LDLtPrec) and dense
// L U factors (LUPrec). The operator is copied when the preconditioner is made or refreshed and
// never referenced afterwards; each application costs one dense n x n product or one pair of
// triangular solves.
//
// Operators accepted by the constructors and by SymInversePrec<float>::Update: owning and viewed
// dense float matrices, the block-sparse views of block size 3 and 4 and the compressed-row view
// of const float, and the owning block-sparse 3 and 4 and compressed-row float matrices.
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/ldlt.h>
#include <tavik_core/linear_algebra/lu.h>

namespace tavik::krylov {

// out = A^-1 in with A^-1 stored explicitly; meant for small symmetric operators.
template <typename Scalar>
class SymInversePrec final : public Preconditioner<Scalar> {
public:
    using typename Preconditioner<Scalar>::InVector;
    using typename Preconditioner<Scalar>::OutVector;
    using DenseMatrix = Matrix<Scalar, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;

    // An empty inverse: Update must run before Solve.
    SymInversePrec() = default;

    // Replaces the inverse by SymInverse of op's dense form (the zero matrix when that fails, so
    // that every vector then maps to zero). Instances: see the header comment (float).
    template <typename Op>
    void Update(const Op& op);

    // out = inverse x in; the inverse must be out.Rows() x in.Rows() (a mismatch is a failed
    // check and writes nothing).
    void Solve(InVector in, OutVector out) const override;
    // Rows [info.rBegin, info.rEnd) of out = the same rows of the inverse times the whole of in;
    // no other row is written, so every worker of a parallel solve may call it at once.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    PreconditionerType GetType() const override { return PreconditionerType::SymInverse; }

    DenseMatrix inverse;  // n x n, empty until the first Update
};

// out = A^-1 in through dense L D L^T factors of A. A factorization that rejects a pivot is
// reported once, when the preconditioner is made ("LDLt factorization failed with status flag
// %i." on the Error channel); the preconditioner then acts as the identity, silently, rather
// than solving with partial factors or logging on every Krylov iteration.
class LDLtPrec final : public Preconditioner<float> {
public:
    using Factorization = LDLt<float, -1, -1, LDLtEquilibration::None, 24, 6>;

    // Factors a dense copy of the square op. Instances: see the header comment.
    template <typename Op>
    explicit LDLtPrec(const Op& op);

    // out = A^-1 in (the first out.Rows() entries of in), or out = in after a failed
    // factorization.
    void Solve(InVector in, OutVector out) const override;
    PreconditionerType GetType() const override { return PreconditionerType::LDLT; }

    // The factorization's status flag: 0 for usable factors, else the rejected pivots counted.
    int Status() const { return _status; }

private:
    int _status = 0;
    Factorization _ldlt;
};

// out = A^-1 in through dense L U factors of A (no pivoting; a zero pivot keeps 0 as its
// reciprocal, so such a preconditioner maps that direction to zero).
class LUPrec final : public Preconditioner<float> {
public:
    using Factorization = LU<float, -1, -1, PermuteAlg::None, 24, 6>;

    // Factors a dense copy of the square op. Instances: see the header comment.
    template <typename Op>
    explicit LUPrec(const Op& op);

    // out = A^-1 in (the first out.Rows() entries of in).
    void Solve(InVector in, OutVector out) const override;
    PreconditionerType GetType() const override { return PreconditionerType::LU; }

    const Factorization& Factors() const { return _lu; }

private:
    Factorization _lu;
};

extern template class SymInversePrec<float>;
extern template class SymInversePrec<double>;

}  // namespace tavik::krylov
