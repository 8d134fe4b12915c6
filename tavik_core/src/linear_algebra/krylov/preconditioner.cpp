/*
 * Supplies the default ConcurrentSolve, which fails its check whenever it is called, so a
 * preconditioner meant for parallel solves must bring its own.
 */
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

template <typename Scalar>
void Preconditioner<Scalar>::ConcurrentSolve(InVector, OutVector, const ParallelWorkerInfo&) const {
    TAVIK_CHECK(false, "Parallel solve not supported for this preconditioner.");
}

template class Preconditioner<float>;
template class Preconditioner<double>;

}  // namespace tavik
