#pragma once
// Composite rigid-body blocks: each link's 6 x 6 block (about its centre of mass, linear rows
// first) summed over the links below it, and the reduced matrix K = Σ_l J_lᵀ H_l J_l they give for
// links without coupling between them. Each column of J moves the links below its joint rigidly,
// J_l[:, c] = Φ(x_l - x_m) J_m[:, c] for the link m of joint c, so with C_m = Σ_{l below m} Φᵀ H_l Φ
// the entries are K(a, b) = J_m[:, a]ᵀ C_m J_m[:, b] for b a DoF of m's own joint and a any DoF
// moving m: O(links x depth), not x DoFs² (the composite-rigid-body inertia, Featherstone 2008,
// ch. 6). The step's reduced assembly and the Newton-Euler terms both build their matrices so.
#include <tavik/articulated_shape_info.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>

#include <algorithm>

namespace tavik::articulated {

using Block6 = NdArray<float, 6, 6>;

// Cp += Φ(d)ᵀ C Φ(d): a child's composite block moved to its parent's centre, d = x_c - x_p.
void AddCarried(const Block6& C, const float* d, Block6& Cp);

// C holds each link's block on entry and its composite block on return; `links` are the links'
// centre-of-mass frames, parents before their children. For each link m, `dofsOf(m)` lists the DoFs
// moving it with m's own joint's last, and `column(m, k)` gives column dofsOf(m)[k] of m's rows of J
// as a 6-vector; `put(a, b, value)` stores K(a, b). Entries of DoFs that move no common link are
// not written.
template <typename DofsOf, typename Column, typename Put>
void ReduceCompositeBlocks(Span<const int> parents, Span<const TransformRT> links,
                           Span<const ArticulatedDofInfo> dofInfos, Span<Block6> C, DofsOf&& dofsOf, Column&& column,
                           Put&& put) {
    using Vec6 = NdArray<float, 6>;
    const size_t L = parents.size();
    for (size_t l = L; l-- > 0;) {
        const int p = parents[l];
        if (p < 0) continue;
        const float d[3] = {links[l].translation[0] - links[size_t(p)].translation[0],
                            links[l].translation[1] - links[size_t(p)].translation[1],
                            links[l].translation[2] - links[size_t(p)].translation[2]};
        AddCarried(C[l], d, C[size_t(p)]);
    }
    for (size_t m = 0; m < L; ++m) {
        const auto& dofs = dofsOf(m);
        const int k = int(dofs.size());
        const int own = std::min(k, dofInfos[m].numLinear + dofInfos[m].numAngular);
        for (int pb = k - own; pb < k; ++pb) {
            const Vec6 jb = column(m, pb);
            Vec6 u{}, w{};  // C jb and Cᵀ jb
            for (int i = 0; i < 6; ++i)
                for (int q = 0; q < 6; ++q) {
                    u[size_t(i)] += C[m][i][q] * jb[size_t(q)];
                    w[size_t(i)] += C[m][q][i] * jb[size_t(q)];
                }
            const int b = dofs[size_t(pb)];
            for (int pa = 0; pa < k; ++pa) {
                const Vec6 ja = column(m, pa);
                float ab = 0, ba = 0;
                for (int r = 0; r < 6; ++r) {
                    ab += ja[size_t(r)] * u[size_t(r)];
                    ba += w[size_t(r)] * ja[size_t(r)];
                }
                const int a = dofs[size_t(pa)];
                put(a, b, ab);
                put(b, a, ba);
            }
        }
    }
}

}  // namespace tavik::articulated
