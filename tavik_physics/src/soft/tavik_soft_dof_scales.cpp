/*
 * Gives each displacement entry a rounding scale: the largest extent of the elements around its
 * node plus the size of its own displacement, then halved.
 */
#include <soft/tavik_soft_dof_scales.h>

#include <algorithm>

namespace tavik {

namespace {

float MaxAbs(const NdArray<float, 3>& v) { return std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])}); }

}  // namespace

void RestElementExtents(const CLocal2GlobalMap& map, Span<const NdArray<float, 3>> X, int per, std::vector<float>& s) {
    for (int e = 0; e < map.GetNumElements(); ++e) {
        const Span<const int> dofs = map.GetGlobalIndices(e);
        float extent = 0;
        for (size_t a = 0; a < dofs.size(); a += size_t(per)) {
            if (dofs[a] < 0) continue;
            const NdArray<float, 3>& p = X[size_t(dofs[a] / per)];
            // Starting b past a compares each node pair once; entries with a negative index take
            // no part, here or below.
            for (size_t b = a + size_t(per); b < dofs.size(); b += size_t(per)) {
                if (dofs[b] < 0) continue;
                const NdArray<float, 3>& q = X[size_t(dofs[b] / per)];
                extent = std::max(extent, MaxAbs({p[0] - q[0], p[1] - q[1], p[2] - q[2]}));
            }
        }
        // One extent serves x, y and z alike: nodes at (0,0,0) and (2,1,0) raise all six of their
        // entries to at least 2.
        for (int d : dofs)
            if (d >= 0 && size_t(d) < s.size()) s[size_t(d)] = std::max(s[size_t(d)], extent);
    }
}

void SoftDofScales(const CLocal2GlobalMap& map, Span<const NdArray<float, 3>> X, const ActorSnle::Vector& u,
                   const CRestElementExtents* extents, std::vector<float>& s) {
    NodeScales(map, X, u, false, extents, s);
    for (float& v : s) v *= kStateRounding;
}

}  // namespace tavik
