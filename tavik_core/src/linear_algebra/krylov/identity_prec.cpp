/*
 * Leaves a vector unchanged by copying input to output, either whole or one worker's row range at
 * a time.
 */
#include <tavik_core/linear_algebra/krylov/identity_prec.h>

#include <cstring>

namespace tavik::krylov {

namespace {

template <typename Scalar>
void CopyRows(const Scalar* in, Scalar* out, int first, int last) {
    // A range with last <= first copies nothing; without this test a negative length would become
    // a huge size_t.
    if (last > first) std::memcpy(out + first, in + first, size_t(last - first) * sizeof(Scalar));
}

}  // namespace

template <typename Scalar>
void IdentityPrec<Scalar>::Solve(InVector in, OutVector out) const {
    CopyRows(in.data(), out.data(), 0, out.Rows());
}

template <typename Scalar>
void IdentityPrec<Scalar>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    CopyRows(in.data(), out.data(), info.rBegin, info.rEnd);
}

template class IdentityPrec<float>;
template class IdentityPrec<double>;

}  // namespace tavik::krylov
