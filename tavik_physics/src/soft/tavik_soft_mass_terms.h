#pragma once
// Gravity and inertia (with mass damping) are linear in the displacement: without stress their
// residual is the consistent mass times one vector per node, read through the mass values kept in
// the Hessian's pattern, which costs a fraction of the element pass and equals it within rounding.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

namespace tavik::soft {

// The terms of one residual: gravity g (times the density inside M), inertia of step size h
// towards us + h vs, and mass damping at rate rM towards us.
struct MassTerms {
    bool gravity = false;
    bool inertia = false;
    NdArray<float, 3> g{};
    float stepSize = 0;
    float massDampingRate = 0;
};

// r = M w with w = (1/h^2 + rM) (u - us) - vs / h - g at every node, M the mass values in
// `pattern`'s block layout. False, nothing written, when the sizes do not match.
bool StoreMassTermsResidual(const BlockSparseMatrix<float, 3>& pattern, Span<const float> mass, const MassTerms& terms,
                            Span<const float> u, Span<const float> us, Span<const float> vs, Span<float> r);

}  // namespace tavik::soft
