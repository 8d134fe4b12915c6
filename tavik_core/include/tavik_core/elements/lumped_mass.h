#pragma once
// Row-sum lumping of a consistent mass matrix stored over a sparsity pattern.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/graph.h>

namespace tavik::deformable {

// lumped[i] = the sum of row i's mass values, one entry per row of `pattern` (0 for an empty row),
// in a fixed order: per 32-value block four 8-lane accumulators A..D combined as A + ((B + C) + D),
// then 8 values at a time, the lanes reduced 4-7 onto 0-3, 2-3 onto 0-1, 1 onto 0, then the last
// values one by one. A `massValues` not one per target of the pattern is a failed check and
// leaves `lumped` empty.
void ComputeLumpedMassMatrix(const Graph<int, int, DynamicArray>& pattern, Span<const float> massValues,
                             DynamicArray<float>& lumped);

}  // namespace tavik::deformable
