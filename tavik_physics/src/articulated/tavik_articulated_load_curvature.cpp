#include <articulated/tavik_articulated_load_curvature.h>

#include <constraint/tavik_constraint_curvature.h>

#include <tavik_core/utils/quaternion_ops.h>

namespace tavik::articulated {

namespace {

// C's rotational block += sym(f sᵀ) − (f·s) I with its negative eigenvalues cut
void AddLever(const NdArray<float, 3>& f, const NdArray<float, 3>& s, Block6& C) {
    const float fv[3] = {f[0], f[1], f[2]}, sv[3] = {s[0], s[1], s[2]};
    float G[9];
    RigidPointCurvature(fv, sv, G);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[3 + i][3 + j] += G[3 * i + j];
}

}  // namespace

void AddLoadCurvature(Span<const int> parents, Span<const TransformRT> links,
                      Span<const ArticulatedRestTransform> rest, const float* forces,
                      std::vector<NdArray<float, 3>>& F, Span<Block6> C) {
    const size_t L = parents.size();
    F.resize(L);
    for (size_t l = 0; l < L; ++l) F[l] = {forces[3 * l], forces[3 * l + 1], forces[3 * l + 2]};
    // F_m = Σ over m's subtree of the links' forces
    for (size_t l = L; l-- > 0;) {
        const int p = parents[l];
        if (p < 0) continue;
        for (size_t k = 0; k < 3; ++k) F[size_t(p)][k] += F[l][k];
    }
    for (size_t l = 0; l < L; ++l) {
        // p: the centre of l's joint, on l and on its parent
        const NdArray<float, 3>& c = links[l].translation;
        const NdArray<float, 3> p = TransformPoint(links[l], rest[l].boneFromJoint.translation);
        AddLever(F[l], {c[0] - p[0], c[1] - p[1], c[2] - p[2]}, C[l]);
        const int parent = parents[l];
        if (parent < 0) continue;
        const NdArray<float, 3>& cp = links[size_t(parent)].translation;
        AddLever(F[l], {p[0] - cp[0], p[1] - cp[1], p[2] - cp[2]}, C[size_t(parent)]);
    }
}

}  // namespace tavik::articulated
