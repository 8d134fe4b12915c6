#pragma once
// The rest-state stiffness of a material, probed from its own batched response at F = I: the 6x6
// Voigt matrix (xx, yy, zz, yz, xz, xy; engineering shear) that stiffness damping reads.
#include <tavik_core/materials/batched_constitutive_response.h>
#include <tavik_core/materials/per_element_material_params.h>

namespace tavik::materials {

// C[I][J] = dP_ij/dF_kl - d_ik P_lj at F = I for the Voigt pairs (i, j) of I and (k, l) of J: the
// derivative of the second Piola-Kirchhoff stress in the Green strain, without the rest stress
// term. Lane 0 carries the element `id`; `response` is a batch-1 callable.
template <int N, typename Response>
    requires(N == 1)
NdArray<typename BatchTypes<1>::Real, 6, 6> ComputeReferenceMaterialStiffnessVoigt(const NdArray<int, 1>& id,
                                                                                   const Response& response) {
    using Real = typename BatchTypes<1>::Real;
    typename BatchTypes<1>::Real3x3 F{};
    for (int i = 0; i < 3; ++i) F[i][i] = Real(1.0f);
    typename BatchTypes<1>::Real3x3 P;
    typename BatchTypes<1>::Real3x3x3x3 A;
    response(id, F, nullptr, &P, &A, false);
    constexpr int kPairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    NdArray<Real, 6, 6> C;
    for (int I = 0; I < 6; ++I)
        for (int J = 0; J < 6; ++J) {
            const int i = kPairs[I][0], j = kPairs[I][1], k = kPairs[J][0], l = kPairs[J][1];
            C[I][J] = i == k ? A[i][j][k][l] - P[l][j] : A[i][j][k][l];
        }
    return C;
}

// `count` matrices (0 gives none), entry e probed with id e; `isotropic` stored as given.
template <typename Response>
PerElementReferenceMaterialStiffness BuildPerElementReferenceMaterialStiffness(const Response& response, int count,
                                                                               bool isotropic) {
    PerElementReferenceMaterialStiffness record;
    record.isotropic = isotropic;
    if (count <= 0) return record;
    record.values.resize(static_cast<size_t>(count));
    for (int e = 0; e < count; ++e) {
        const auto C = ComputeReferenceMaterialStiffnessVoigt<1>(NdArray<int, 1>{e}, response);
        for (int m = 0; m < 36; ++m) record.values[e].data()[m] = C.data()[m][0];
    }
    return record;
}

}  // namespace tavik::materials
