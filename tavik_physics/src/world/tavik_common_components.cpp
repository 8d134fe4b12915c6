#include <world/tavik_common_components.h>

#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_scene_components.h>

#include <tavik/contact_params.h>
#include <tavik_core/integration/integration_utils.h>

TX_BeginMemberStruct(tavik::TransformRTContainer, "tavik::TransformRTContainer", true)
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CRootTransform, "tavik::CRootTransform", true)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(worldFromLocal)
    TX_Field(worldFromLocalPrev)
    TX_Field(worldFromLocalStageStart)
TX_EndMemberStruct

// the corners have no reflected form; their bytes are captured whole
TX_BeginMemberStruct(tavik::CConservativeStepBounds, "tavik::CConservativeStepBounds", true)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_HiddenMember(min)
    TX_HiddenMember(max)
    TX_Field(needsNextStepRelaxation)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CConvergenceStatus, "tavik::CConvergenceStatus", true)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(stageStatus)
    TX_Field(stepStatus)
TX_EndMemberStruct

// reflected latest first; the memory order is the step's own
TX_BeginMemberStruct(tavik::CSceneTime, "tavik::CSceneTime", true)
    TX_Attribute(tavik::attribute::CaptureStateCtx())
    TX_Field(_totalSeconds)
    TX_Field(_deltaSecondsPrev)
    TX_Field(_deltaSeconds)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CSceneStepCounter, "tavik::CSceneStepCounter", true)
    TX_Attribute(tavik::attribute::CaptureStateCtx())
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CIntegrationDisplacementSlices, "tavik::CIntegrationDisplacementSlices", false)
    TX_Attribute(tavik::attribute::CaptureState())
    using TX_BaseType =
        tavik::IntegrationBundle<tavik::VectorComponent<float, tavik::DisplacementVectorMetadata<tavik::DisplacementLayer::Default>>>;
    TX_Base(TX_BaseType)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CIntegrationRigidStates, "tavik::CIntegrationRigidStates", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::IntegrationBundle<tavik::TransformRTContainer>)
TX_EndMemberStruct

const Typlex::TypeInfo* TyplexTypeTraits<tavik::RecenteringParams>::GetTypeInfo() {
    TX_IMPL_StructMaker(tavik::RecenteringParams, "tavik::RecenteringParams", true)
        TX_Field(useRecentering)
        TX_Field(rotationEpsilonDeg)
        TX_Attribute(Typlex::Attribute_Units("deg"))
        TX_Field(translationEpsilon)
        TX_Attribute(Typlex::Attribute_Units("m"))
TX_EndMemberStruct

namespace tavik::common_components {

namespace {

template <typename... T>
void Register(entt::registry& registry) {
    (ecs::RegisterComponent<T>(registry), ...);
}

template <typename Metadata>
void RegisterTimeSlices(entt::registry& registry) {
    Register<CTimeSlice<float, Metadata, TimeStep::Current>, CTimeSlice<float, Metadata, TimeStep::Previous>,
             CTimeSlice<float, Metadata, TimeStep::StageStart>>(registry);
}

}  // namespace

void InitializeOnce(entt::registry& registry) {
    Register<CActorInfo, CBoundingVolume<TimeStep::Current>, CBoundingVolume<TimeStep::Previous>,
             CBoundingVolume<TimeStep::StageStart>, CConservativeStepBounds, ContactParams, CConvergenceStatus>(
        registry);
    RegisterTimeSlices<DisplacementVectorMetadata<DisplacementLayer::Default>>(registry);
    RegisterTimeSlices<DisplacementVectorMetadata<DisplacementLayer::Skinned>>(registry);
    RegisterTimeSlices<VelocityVectorMetadata<DisplacementLayer::Default>>(registry);
    RegisterTimeSlices<VelocityVectorMetadata<DisplacementLayer::Skinned>>(registry);
    Register<CRigidState<TimeStep::Current>, CRigidState<TimeStep::Previous>, CRigidState<TimeStep::StageStart>,
             CIntegrationDisplacementSlices, CIntegrationVelocitySlices<DisplacementLayer::Default>,
             CIntegrationVelocitySlices<DisplacementLayer::Skinned>, CIntegrationRigidStates, RecenteringParams,
             CRootTransform, CSceneGravity, CSceneTime, CSceneStepCounter, CSceneHandle,
             CFinalDisplacementRef<TimeStep::Current>, CFinalDisplacementRef<TimeStep::StageStart>,
             CTimeIntegratorState, CMeshColor>(registry);
    Register<TagArticulatedActor, TagArticulatedLinkActor, TagBlendedActor, TagCompoundActor, TagFullyInitialized,
             TagHasZaduZuruCollider, TagRigidActor, TagRomActor, TagSoftActor, TagSoftSkinnedActor, TagShellActor,
             TagRodActor, TagDeformableActor, TagStaticActor, TagExcludedFromDebugDraw, TagSkinnedContact>(registry);
    Register<CNodalBasedStructure, CBoundaryNodalBasedStructure, CContactNodalBasedStructure>(registry);
    Register<CDisplacementStep,
             CVelocityStep<DisplacementLayer::Default>,
             CVelocityStep<DisplacementLayer::Skinned>,
             CRigidPoseStep>(registry);
}

}  // namespace tavik::common_components
