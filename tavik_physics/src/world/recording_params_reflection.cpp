#include <world/recording_params_reflection.h>

#include <typlex/declare.h>

const Typlex::TypeInfo* TyplexTypeTraits<tavik::RecordingParams>::GetTypeInfo() {
    TX_IMPL_StructMaker(tavik::RecordingParams, "tavik::RecordingParams", true)
        TX_Field(recordActorMeshes)
        TX_Field(recordActorLocalToGlobalMap)
        TX_Field(recordActorMassMatrix)
        TX_Field(recordTargetState)
        TX_Field(recordDynamicActorState)
        TX_Field(recordStaticActorState)
        TX_Field(recordContactPoints)
        TX_Field(recordNodeContactForces)
        TX_Field(recordSdfDistances)
TX_EndMemberStruct
