#pragma once
// The preconditioner that changes nothing, used for PreconditionerType::None and as the
// fallback when a requested kind cannot be made.
#include <tavik_core/linear_algebra/krylov/preconditioner.h>

namespace tavik::krylov {

template <typename Scalar>
class IdentityPrec final : public Preconditioner<Scalar> {
public:
    using typename Preconditioner<Scalar>::InVector;
    using typename Preconditioner<Scalar>::OutVector;

    // For an operator of `size_` rows.
    explicit IdentityPrec(int32_t size_ = 0) : size(size_) {}

    // out = in over the length of out; in holds at least as many entries.
    void Solve(InVector in, OutVector out) const override;
    // out = in over the rows [info.rBegin, info.rEnd).
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    PreconditionerType GetType() const override { return PreconditionerType::None; }

    int32_t size = 0;  // rows of the operator it was made or last updated for
};

extern template class IdentityPrec<float>;
extern template class IdentityPrec<double>;

}  // namespace tavik::krylov
