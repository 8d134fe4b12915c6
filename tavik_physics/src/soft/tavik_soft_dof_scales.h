#pragma once
// The rounding scales of the DoFs of bodies with nodes, for the rounding floor of the residual of
// the Newton stop test: one unit of rounding of each coordinate the elements read.
#include <soft/tavik_soft_components.h>
#include <world/tavik_discretization_components.h>

#include <tavik_core/solvers/actor_snle.h>

#include <cmath>
#include <vector>

namespace tavik {

// The stop test's floor is two units of rounding times the magnitudes: each coordinate moved by one
// unit of its rounding (half the scale), a few times what rounding to nearest leaves in it.
inline constexpr float kStateRounding = 0.5f;

// The rounding scales of a soft body's DoFs over its displacements u (rest positions X): one unit
// of rounding of the coordinate the elements read, half of its displacement plus the extent of the
// elements around its node (read from `extents` when it covers the DoFs, else worked out).
void SoftDofScales(const CLocal2GlobalMap& map, Span<const NdArray<float, 3>> X, const ActorSnle::Vector& u,
                   const CRestElementExtents* extents, std::vector<float>& s);

// s[d] = max(s[d], the largest extent (coordinate difference) of the elements of `map` around DoF
// d's node), `per` DoFs a node, rest positions X; s keeps its size.
void RestElementExtents(const CLocal2GlobalMap& map, Span<const NdArray<float, 3>> X, int per, std::vector<float>& s);

// The scales of a soft body (its elements read the displacements u) or of a shell (node positions
// X + u), not yet in units of rounding; `extents`, when it covers the DoFs, holds the rest element
// extents, else they are worked out.
template <typename Vector>
void NodeScales(const CLocal2GlobalMap& map, Span<const NdArray<float, 3>> X, const Vector& u, bool positions,
                const CRestElementExtents* extents, std::vector<float>& s) {
    s.assign(size_t(u.Rows()), 0.0f);
    // a coordinate's rounding is its own, and the strain an element forms (a soft body's
    // deformation gradient, a shell's metric) rounds at 1 across it
    if (extents != nullptr && extents->perDof.size() == s.size())
        s = extents->perDof;
    else
        RestElementExtents(map, X, 3, s);
    for (int node = 0; 3 * node + 2 < u.Rows(); ++node)
        for (int c = 0; c < 3; ++c) {
            const float d = u(3 * node + c);
            const float read = positions && size_t(node) < X.size() ? X[size_t(node)][size_t(c)] + d : d;
            s[size_t(3 * node + c)] += std::abs(read);
        }
}

}  // namespace tavik
