#pragma once
// State components that every actor kind and the scene share: rigid frames, bounds, convergence,
// scene time and the integration histories of nodal and rigid state.
#include <tavik/quaternion.h>
#include <tavik/recentering_params.h>
#include <tavik/span.h>
#include <tavik/state_enums.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/state_reflection.h>
#include <tavik_core/utils/vector_component.h>

#include <typlex/declare.h>

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

namespace tavik {

// On every actor, and on compounds: the actor's name (possibly empty) and kind.
struct CActorInfo {
    std::string name;
    ActorType type = ActorType::None;
};

// The kind tags of actor entities; the operations tell kinds apart by these, not by ActorType.
struct TagArticulatedActor {};      // the top-level entity of an articulated actor (also a compound)
struct TagArticulatedLinkActor {};  // a link of an articulated actor (also rigid)
struct TagBlendedActor {};
struct TagCompoundActor {};
struct TagRigidActor {};            // rigid actors, static or not, and articulated links
struct TagRomActor {};              // reduced-order soft actors (also soft)
struct TagSoftActor {};
struct TagSoftSkinnedActor {};
struct TagShellActor {};
struct TagRodActor {};
// A rod whose contact goes through its visual mesh instead of its centre line.
struct TagUseVisualMeshContact {};
struct TagStaticActor {};
// Soft, shell and rod actors: their bounds belong to captured state.
struct TagDeformableActor {};
struct TagHasZaduZuruCollider {};
struct TagExcludedFromDebugDraw {};
// Skin meshes of articulated actors, and rods that take part in skinned contact.
struct TagSkinnedContact {};
// Emplaced last on an actor, island or constraint whose creation is complete.
struct TagFullyInitialized {};

// A rigid transform as a record of its own; the default is the identity.
struct TransformRTContainer {
    TransformRT value;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The rigid frame of a body at one time slice (translation = centre of mass); copies byte for byte.
template <TimeStep S>
struct CRigidState : TransformRTContainer {};

// An actor's frame now, at the end of the previous step and at the start of the stage.
struct CRootTransform : NoCopy {
    TransformRT worldFromLocal;
    TransformRT worldFromLocalPrev;
    TransformRT worldFromLocalStageStart;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The displacement vector an actor reports as final at one time slice, as a view: `size` floats
// from `data`, owned by the actor's own state.
template <TimeStep S>
struct CFinalDisplacementRef {
    int32_t size = 0;
    const float* data = nullptr;

    Span<const float> View() const { return {data, static_cast<size_t>(size)}; }
};

// The local bounding shape of an actor at one time slice; a new one is a zero Sphere.
template <TimeStep S>
struct CBoundingVolume : NoCopy {
    BoundingVolume localShape;
};

// The colour of an actor's mesh (red, green, blue, alpha).
struct CMeshColor {
    NdArray<uint8_t, 4> value{};
};

// The world box an actor may reach during the step (captured as raw bytes, with no reflected
// form) and whether the next step must relax it.
struct CConservativeStepBounds : NoCopy {
    Simd<float, 4> min = Simd<float, 4>::Set(0, 0, 0, 1);
    Simd<float, 4> max = Simd<float, 4>::Set(0, 0, 0, 1);
    bool needsNextStepRelaxation = true;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Scene context: whether the debug draw shows the step boxes, and whether the last pre-step left
// every box as it was because nothing could read it (no contact was possible), with how many
// actors had a layer and a box then.
struct CStepBoundsUse {
    bool drawn = false;
    bool skipped = false;
    std::size_t layered = 0;
    std::size_t bounded = 0;
};

// How the last stage and the last step of an actor's solve ended.
struct CConvergenceStatus : NoCopy {
    ConvergenceStatus stageStatus = ConvergenceStatus::None;
    ConvergenceStatus stepStatus = ConvergenceStatus::None;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Time of the scene in seconds. The total starts one step before 0, so that it is 0 after the
// first step.
struct CSceneTime : NoCopy {
    double _deltaSeconds = 0.01;
    double _deltaSecondsPrev = 0;
    double _totalSeconds = -0.01;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Steps the scene has taken.
struct CSceneStepCounter : NoCopy {
    uint64_t value = 0;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Integration histories of nodal displacements and velocities and of rigid frames.
struct CIntegrationDisplacementSlices
    : IntegrationBundle<VectorComponent<float, DisplacementVectorMetadata<DisplacementLayer::Default>>>, NoCopy {
    static const Typlex::TypeInfo* GetTypeInfo();
};
template <DisplacementLayer L>
struct CIntegrationVelocitySlices : IntegrationBundle<VectorComponent<float, VelocityVectorMetadata<L>>>, NoCopy {};
struct CIntegrationRigidStates : IntegrationBundle<TransformRTContainer>, NoCopy {
    static const Typlex::TypeInfo* GetTypeInfo();
};
// The step's values beside the rigid pose history, the displacement history and the velocity
// history of layer L.
using CRigidPoseStep = CIntegrationStep<CIntegrationRigidStates>;
using CDisplacementStep = CIntegrationStep<CIntegrationDisplacementSlices>;
template <DisplacementLayer L>
using CVelocityStep = CIntegrationStep<CIntegrationVelocitySlices<L>>;

// An actor's assembly schedules: over its elements, its boundary faces and its contact elements.
// The boundary and contact ones are built against the main one's node adjacency, so that all
// their block slots address the blocks of one Hessian.
// Each holds its schedule in `structure`, made from whatever makes a NodalBasedStructure.
template <typename Tag>
struct CNodalBasedStructureOf : NoCopy {
    template <typename... Args>
        requires std::constructible_from<NodalBasedStructure, Args...>
    explicit CNodalBasedStructureOf(Args&&... args) : structure(std::forward<Args>(args)...) {}
    NodalBasedStructure structure;
};
struct CNodalBasedStructure : CNodalBasedStructureOf<CNodalBasedStructure> {
    using CNodalBasedStructureOf::CNodalBasedStructureOf;
};
struct CBoundaryNodalBasedStructure : CNodalBasedStructureOf<CBoundaryNodalBasedStructure> {
    using CNodalBasedStructureOf::CNodalBasedStructureOf;
};
struct CContactNodalBasedStructure : CNodalBasedStructureOf<CContactNodalBasedStructure> {
    using CNodalBasedStructureOf::CNodalBasedStructureOf;
};

namespace common_components {

// Registers the components and tags that every actor kind and the scene share.
void InitializeOnce(entt::registry& registry);

}  // namespace common_components

}  // namespace tavik

TX_BeginStructTemplate((tavik::TimeStep S), (tavik::CRigidState<S>), "tavik::CRigidState", (Typlex::TemplateValue<S>),
                       true)
    if constexpr (S == tavik::TimeStep::Current) TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::TransformRTContainer)
TX_EndStruct

// Current and previous bounds belong to captured state only in scenes with deformable actors.
TX_BeginStructTemplate((tavik::TimeStep S), (tavik::CBoundingVolume<S>), "tavik::CBoundingVolume",
                       (Typlex::TemplateValue<S>), true)
    if constexpr (S != tavik::TimeStep::StageStart)
        TX_Attribute(tavik::attribute::CaptureState(tavik::entt::type_id<tavik::TagDeformableActor>().hash()))
    TX_Field(localShape)
TX_EndStruct

TX_BeginStructTemplate((tavik::DisplacementLayer L), (tavik::CIntegrationVelocitySlices<L>),
                       "tavik::CIntegrationVelocitySlices", (Typlex::TemplateValue<L>), false)
    TX_Attribute(tavik::attribute::CaptureState())
    using TX_BaseType = tavik::IntegrationBundle<tavik::VectorComponent<float, tavik::VelocityVectorMetadata<L>>>;
    TX_Base(TX_BaseType)
TX_EndStruct

// "tavik::RecenteringParams", memcpy-safe.
template <>
struct TyplexTypeTraits<tavik::RecenteringParams> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
