#pragma once
// The recycled subspace that the conjugate gradient with subspace recycling keeps from one solve
// to the next, owned by the linear solver, and the settings of that recycling.
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>

namespace tavik {

template <typename Scalar>
struct SubspaceRecyclingStatus {
    using Dense = Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

    Dense vectors;                // system size x capacity: the recycled vectors W
    Dense images;                 // the same shape: A W for the operator they were last multiplied with
    int32_t numVectors = 0;       // valid columns of both
    bool operatorChanged = true;  // the operator changed since images was formed
};

namespace krylov {

// How kept vectors are selected for the next solve.
enum class RecyclingAlgorithm : uint8_t {
    HarmonicRitz = 0,  // the combinations of smallest harmonic Ritz value, then this solve's first directions
};

struct RecyclingParams {
    int32_t numRecycledVectors = 32;  // most kept vectors carried into the next solve
    int32_t numNewVectors = 8;        // most new directions one solve appends (its bin's capacity)
    RecyclingAlgorithm algorithm = RecyclingAlgorithm::HarmonicRitz;
};

}  // namespace krylov

}  // namespace tavik
