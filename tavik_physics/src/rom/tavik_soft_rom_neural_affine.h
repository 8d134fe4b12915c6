#pragma once
// The neural affine reduced-order model: before every step its linear basis is replaced by the
// decoder's Jacobian at a latent state matching the actor's current deformation (found by the
// encoder or by Gauss-Newton fitting of the decoder), optionally blended toward the subspace
// fitted to the last encoder results. The new basis is staged; the pre-step's commit makes it active.
#include <rom/tavik_soft_rom_components.h>
#include <soft/tavik_soft_recentering.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>

#include <tavik_core/rom/rom_types.h>

#include <cstdint>

namespace tavik::rom {

// What a Gauss-Newton fit did: accepted steps, rejected line-search trials, and the residual norm
// |u - d(q)| at the starting and at the final latent state (never larger than the start).
struct LatentFit {
    int32_t iterations = 0;
    int32_t rejectedTrials = 0;
    float startResidual = 0;
    float residual = 0;
};

// Fits q to the world displacement u (the decoder moved by the rigid frame about the pivot):
// Gauss-Newton steps by thin QR with a halving line search that accepts no larger residual (ten
// trials, then q stays), stopping when a step gains less than a relative 1e-5 or after 100 steps.
// `basis` (3n x L) receives the actor-frame decoder Jacobian at the final q.
LatentFit FitLatentState(const TetrahedralMesh& mesh, const CNeuralNetCromModel& model,
                         CNeuralNetCromDecoderData& decoderData, DenseVector& latentState, const ConstVectorView& u,
                         const TransformRT& rigid, const NdArray<float, 3>& pivot, DenseMatrix& basis);

// Orthonormal columns spanning the point at fraction t of the Grassmann geodesic from span(P)
// (t = 0) to span(J) (t = 1); P and J are 3n x L.
DenseMatrix BlendSubspaces(const DenseMatrix& P, const DenseMatrix& J, float t);

// The pre-step system: the latent state by the actor's method, the basis at it staged.
void UpdateNeuralAffineBasis(entt::get_t<TagRomActor>, CNeuralAffineRomStrategy& strategy,
                             const soft::DisplacementSlice<TimeStep::Current>& x, CRomLinearBasis& basis,
                             const CTetrahedralMesh& mesh, const CRigidState<TimeStep::Current>& rigid,
                             const CMeshPivot& pivot, CAuxiliaryPositionsForRomRigidTransform& positions);

}  // namespace tavik::rom
