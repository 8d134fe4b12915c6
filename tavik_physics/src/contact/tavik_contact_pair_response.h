#pragma once
// Carries the per-point response of a contact pair into the equations: weighted energies into the
// objective, forces through the transposed contact Jacobians into the residual, force
// derivatives as J^T D J blocks (with the cross blocks of every two Jacobians) into the matrix.
#include <contact/tavik_contact_block_adders.h>
#include <contact/tavik_contact_pair_params.h>
#include <contact/tavik_sample_weights.h>

#include <tavik/actor_enums.h>
#include <tavik/export.h>
#include <tavik/allocator.h>
#include <tavik/solver_params.h>
#include <tavik/span.h>
#include <tavik_core/contact/contact_jac.h>
#include <tavik_core/contact/contact_response.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/interval.h>

#include <cstdint>

namespace tavik {

// Adds the contacts [range.begin, range.end) of the pair (colliding, collider): point k weighs
// weights[sampleIndices[k]] (capped as the pair's weights are). `energy` may be null, `residual`
// empty and `matrix` without values.
// With `rigidPair` both are rigid bodies and `jacobians` holds their two Jacobians (colliding
// first), read only for where their six DoFs sit; the pair's wrenches and 12 x 12 block come from
// the poses (the stage-start ones for GradTarget 1). Otherwise every Jacobian must be compressed.
template <int32_t GradTarget>
void AssembleContactPairResponse(const ContactResponseRead& registry, entt::entity colliding, entt::entity collider,
                                 Interval<int> range, const ContactDetectionResult& result,
                                 const CollisionResponseResult& response, SampleWeights weights,
                                 Span<const ContactJac* const> jacobians, Allocator* scratch, double* energy,
                                 ContactResidualView residual, WritableMatrixViewVariant<float>& matrix, bool rigidPair);

// Adds to `magnitude` (over the island's DoFs, as the residual) what the float rounding of the
// positions moves the rigid pair's contact wrenches by, per DoF. Contact k, of normal stiffness
// kn_k per unit area (PenaltyNormalStiffness) and weight w_k, reads its depth from its point in
// the world and in the collider's frame, rounded at the larger of their magnitudes s_k, so its
// force is uncertain by m_k = kn_k w_k s_k units of rounding along its normal n_k, and its moments
// by m_k |r x n_k| about the body's wrench point. Its friction, of tangential stiffness kt_k
// (FrictionTangentStiffness), reads the point's slide from the same coordinates: t_k = kt_k w_k s_k
// across the tangent plane, its moments by t_k times the lever about each axis. At rest kt_k is
// 2 mu f_D / (frictionFalloffVel dt), as stiff as the penalty or stiffer. The contacts of a body
// share the rounding of its pose, so their magnitudes add. The samples summed are those the pair
// assembled, whatever their count and weights: a resting 0.2 m box 10 m up gets a few tenths of a
// newton.
void AddRigidPairResidualMagnitudes(const ContactResponseRead& registry, entt::entity colliding, entt::entity collider,
                                    Interval<int> range, const ContactDetectionResult& result,
                                    Span<const float> stiffness, Span<const float> tangential, SampleWeights weights,
                                    const ContactJac& Jcolliding, const ContactJac& Jcollider, Allocator* scratch,
                                    ContactResidualView magnitude);

// Every contact point of `result` through AssembleContactPairResponse (current poses), the matrix
// as the view of the same kind; for callers outside the island assembly, which does not use it.
TAVIK_API void AssembleCollisionResponse(const ContactResponseRead& registry, entt::entity colliding,
                                         entt::entity collider, const ContactDetectionResult& result,
                                         const CollisionResponseResult& response, SampleWeights weights,
                                         Span<const ContactJac* const> jacobians, Allocator* scratch, double* energy,
                                         ContactResidualView residual, WritableMatrixViewVariant<float> matrix,
                                         bool rigidPair);

// Whether the matrix view holds any value to add to.
bool HasValues(const WritableMatrixViewVariant<float>& matrix);
// A writable view of the matrix the variant holds, of the same kind.
WritableMatrixViewVariant<float> AsWritableMatrixView(OwningMatrixVariant<float>& matrix);

// The response switches of `colliding`'s contacts: the scene's evaluation settings, the extra
// padding of actors without a collider or with a point cloud, the colliding surface's normals
// unless it is a shell or a rod.
ContactEvalConfig MakeContactEvalConfig(const entt::registry& registry, entt::entity colliding, bool fittedFrictionHessian);
// The same from what it reads: the scene's evaluation settings, the colliding actor's collider kind
// and whether it is a shell or a rod.
ContactEvalConfig MakeContactEvalConfig(const ExperimentalEvalParams& eval, ColliderType collidingType,
                                        bool shellOrRod, bool fittedFrictionHessian);

}  // namespace tavik
