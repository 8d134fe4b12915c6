#pragma once
// The rounding floor of an assembled residual, estimated from its derivative: a residual entry
// r_i evaluated at a float state moves by about sqrt(sum_j (dr_i/dx_j s_j)^2) when each coordinate
// x_j is off by its own rounding scale s_j (the magnitude of what the assembly reads for that
// coordinate, in units of float rounding), the coordinates' roundings being independent. The
// stop test compares a residual with these magnitudes (actorResidualMagnitudes of SnleProblem).
#include <tavik/span.h>
#include <tavik_core/solvers/actor_snle.h>

namespace tavik {

// out_i = sqrt(sum_j (A_ij s_j)^2) over the stored entries of A (every alternative of the
// variant); `out` is resized to A's row count. s holds at least A's column count entries.
void RoundingSpreadRows(const OwningMatrixVariant<float>& A, Span<const float> s, ActorSnle::Vector& out);

}  // namespace tavik
