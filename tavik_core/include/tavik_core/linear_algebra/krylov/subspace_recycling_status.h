#pragma once
// The recycled subspace that the conjugate gradient with subspace recycling keeps from one solve
// to the next, owned by the linear solver.
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>

namespace tavik {

template <typename Scalar>
struct SubspaceRecyclingStatus {
    using Dense = Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

    Dense basis;                // system size x capacity: the recycled vectors W
    Dense basisImage;           // the same shape: A W for the operator they were last multiplied with
    int32_t numVectors = 0;     // valid columns of both
    bool matrixChanged = true;  // the operator changed since basisImage was formed
};

}  // namespace tavik
