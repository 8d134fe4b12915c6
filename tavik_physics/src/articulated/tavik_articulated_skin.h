#pragma once
// The skin of an articulated actor: a tetrahedral or triangle mesh whose nodes follow the links by
// skinning weights (bone i is link i, bound at set-up). It has no DoFs of its own: each stage its
// displacements (skinned minus rest positions) and their derivatives by the bones and by the
// reduced DoFs are recomputed from the link frames.
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_skinning_transform.h>

#include <tavik/error.h>
#include <tavik/model_data.h>
#include <tavik_core/articulated_body/articulated_jacobian.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/dskinning.h>
#include <tavik_core/utils/vector_component.h>

#include <memory>

namespace tavik {

class Shape;
struct CActiveUniqueNodes;

template <TimeStep S>
using CSkinnedDisplacement = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Skinned>, S>;

namespace articulated::compound {

struct ArticulatedSkinningData {
    VectorXf restPositions;  // 3 per skin node, the mesh positions at set-up
    SkinningData skinningData;
    DSkinningTransform transform = DSkinningTransform(SkinningWeightsByBone({}, {}, 0, 0), std::nullopt);
    DSkinningTransform::DBones dBones;  // d skinned positions / d bones (6 columns per bone)
    JacobianMatrix dJoints;             // d skinned positions / d reduced DoFs, 3 rows per node
};

struct CArticulatedSkinningData {
    ArticulatedSkinningData value;
};

// Bone i = member i's centre-of-mass frame, referred to the root link's frame; "Not a compound
// actor" (default parameters) without group members.
skinning::SkinningParams CreateSkinningParams(const entt::registry& registry, entt::entity skeleton,
                                              bool allowUnusedBones, Error& error);

// Displacements := skinned − rest positions: of the listed active nodes only, unless `full` or
// there is no list, then of every node.
template <TimeStep S, bool full>
void ResolveSkinning(const CArticulatedLinkTransforms<S>& bones, const CArticulatedSkinningData& skin,
                     const CActiveUniqueNodes* active, CSkinnedDisplacement<S>& displacements);

// dBones at the current bones, then dJoints = dBones J, restricted to the active nodes' rows
// when a list is given.
void ResolveSkinningJacobianDJoints(const CArticulatedLinkTransforms<TimeStep::Current>& bones,
                                    const CArticulatedJacobian& J, const CActiveUniqueNodes* active,
                                    CArticulatedSkinningData& skin);
// out = dBones J on the listed nodes' rows (3 per node), or on every row without a list; the bits
// of the sparse product at any worker count.
void DJointsProduct(const DSkinningTransform::DBones& dBones, const JacobianMatrix& J, JacobianMatrix& out,
                    Span<const int> nodes);
// dBones only, at the given bones and rest positions.
void ResolveSkinningJacobianDBones(Span<const TransformRT> bones, DSkinningTransform::VectorView rest,
                                   ArticulatedSkinningData& skin, const CActiveUniqueNodes* active);

// The systems of the step pipelines on one entity: nothing unless it carries a skin and the inputs.
template <TimeStep S, bool full>
void ResolveSkinningOf(entt::registry& registry, entt::entity e);
void ResolveSkinningJacobianOf(entt::registry& registry, entt::entity e);

}  // namespace articulated::compound

// Gives `skin` its mesh components (unless it has a simplicial mesh already), zero skinned
// displacement slices as its final displacements and the skinning data bound to `skeleton`'s
// links. "Mesh not available", "Skinning data not available", "Not a compound actor".
void InitSkinnedMesh(entt::registry& registry, entt::entity skin, entt::entity skeleton,
                     std::shared_ptr<const Shape> shape, Error& error);

}  // namespace tavik
