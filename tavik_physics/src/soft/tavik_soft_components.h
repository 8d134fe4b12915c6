#pragma once
// The soft module's own components; the others a soft actor carries belong to the subsystems that
// register them.
#include <tavik/actor_enums.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/elements/eval_point.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/elements/tetrahedral_element.h>

#include <cstdint>
#include <vector>

namespace tavik {

// The terms a soft-skinned actor assembles itself in the skeleton's posed frame; the plain soft
// assembly leaves them out.
struct CSkinnedEnergy {
    bool skinnedGravity = false;
    bool skinnedInertia = false;
    bool skinnedStress = false;
};

// Made with the mesh and its element map (which do not change after): per DoF, the largest extent
// (coordinate difference) of the rest elements around its node, a rounding scale of the strain the
// elements form (a soft body's deformation gradient, a shell's metric), for the rounding floor of
// the residual.
struct CRestElementExtents {
    std::vector<float> perDof;
};

// The displacement the stress terms are evaluated on, a view of the actor's own state.
struct CStressDisplacementRef {
    int32_t size = 0;
    const float* data = nullptr;
};

// What the prefab exporter needs of a soft actor beyond its parameters.
struct CSoftExportParams {
    ActorBoundaryElementType boundaryElementType = ActorBoundaryElementType::Default;
};

// The point whose rigid frame a soft actor's root transform follows.
template <typename Element>
struct CRigidTransformEvalPointT : EvalPoint<Element> {
    CRigidTransformEvalPointT() = default;
    CRigidTransformEvalPointT(const Element& element, const NdArray<float, 3>& point)
        : EvalPoint<Element>(element, point) {}
};
using CRigidTransformEvalPoint = CRigidTransformEvalPointT<tetrahedral::Pk3DElement<1, 1>>;

namespace soft {

// Registers CRigidTransformEval, CRigidTransformEvalPointT, CSkinnedEnergy, CStressDisplacementRef
// and CSoftExportParams, in this order (the contact module registers CActorAsyncContactSemaphore),
// then the volume and boundary assembly schedules and the per-element masses.
void InitializeOnce(entt::registry& registry);
// Registers CSoftMaterialParams.
void InitializeMaterialOnce(entt::registry& registry);

}  // namespace soft

}  // namespace tavik
