#pragma once
// Velocity and pose state of rigid bodies and articulated actors, per time slice, and their
// integration histories.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/state_enums.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/state_reflection.h>
#include <tavik_core/utils/vector_component.h>

#include <typlex/declare.h>
#include <typlex/vector_type_info.h>

#include <cstdint>
#include <vector>

namespace tavik {

// Linear and angular velocity (4 lanes, x, y, z used) and the step-size dependent symmetric form
// `vsym`, recomputed from them while `isVSymDirty`. All zero by default; copies byte for byte.
struct RigidBodyVel {
    Simd<float, 4> vcom{};
    Simd<float, 4> omega{};
    NdArray<Simd<float, 4>, 2> vsym{};
    bool isVSymDirty = false;

    static const Typlex::TypeInfo* GetTypeInfo();
};

struct RigidBodyVelContainer {
    RigidBodyVel value;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// A body's velocity at one time slice.
template <TimeStep S>
struct CRigidVel : RigidBodyVelContainer {};

// Reduced pose of an articulated actor (a quaternion joint takes 4 entries); copies deeply.
struct ArticulatedPose {
    VectorXf value;

    static const Typlex::TypeInfo* GetTypeInfo();
};

template <TimeStep S>
struct CArticulatedReducedPose : ArticulatedPose, NoCopy {};

// One velocity per joint of an articulated actor.
template <TimeStep S>
struct CArticulatedJointVels : NoCopy {
    std::vector<CRigidVel<S>> value;
};

struct CIntegrationRigidVels : IntegrationBundle<RigidBodyVelContainer>, NoCopy {
    static const Typlex::TypeInfo* GetTypeInfo();
};
// The step's values beside a rigid velocity history.
using CRigidVelStep = CIntegrationStep<CIntegrationRigidVels>;

struct CIntegrationArticulatedReducedPose : IntegrationBundle<ArticulatedPose>, NoCopy {
    static const Typlex::TypeInfo* GetTypeInfo();
};

// One velocity history per link.
struct CIntegrationArticulatedJointVels : NoCopy {
    DynamicArray<IntegrationBundle<RigidBodyVelContainer>> value;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The step's velocity values of each link.
template <>
struct CIntegrationStep<CIntegrationArticulatedJointVels> : NoCopy {
    DynamicArray<IntegrationStepValues<RigidBodyVelContainer>> value;
};

}  // namespace tavik

TX_BeginStructTemplate((tavik::TimeStep S), (tavik::CRigidVel<S>), "tavik::CRigidVel", (Typlex::TemplateValue<S>), true)
    if constexpr (S == tavik::TimeStep::Current) TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::RigidBodyVelContainer)
TX_EndStruct

TX_BeginStructTemplate((tavik::TimeStep S), (tavik::CArticulatedReducedPose<S>), "tavik::CArticulatedReducedPose",
                       (Typlex::TemplateValue<S>), false)
    if constexpr (S == tavik::TimeStep::Current) TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::ArticulatedPose)
TX_EndStruct

TX_BeginStructTemplate((tavik::TimeStep S), (tavik::CArticulatedJointVels<S>), "tavik::CArticulatedJointVels",
                       (Typlex::TemplateValue<S>), false)
    if constexpr (S == tavik::TimeStep::Current) TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(value)
TX_EndStruct
