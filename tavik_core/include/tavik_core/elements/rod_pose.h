#pragma once
// Pose of a rod: four values per node (three displacement components, then the twist of the
// element that starts at the node) and one reference frame axis per element.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/state_enums.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/vector_component.h>

#include <typlex/declare.h>

namespace tavik {

// Both parts empty on the default allocator by default; copies deeply.
struct RodPose {
    VectorXf displacements;
    DynamicArray<NdArray<float, 3>> frameAxes;

    static const Typlex::TypeInfo* GetTypeInfo();
};

struct RodPoseContainer {
    RodPose value;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// A rod's pose at one time slice.
template <TimeStep S>
struct CRodPose : RodPoseContainer, NoCopy {};

struct CIntegrationRodPoses : IntegrationBundle<RodPoseContainer>, NoCopy {
    static const Typlex::TypeInfo* GetTypeInfo();
};
// The step's values beside a rod pose history.
using CRodPoseStep = CIntegrationStep<CIntegrationRodPoses>;

}  // namespace tavik

TX_BeginStructTemplate((tavik::TimeStep S), (tavik::CRodPose<S>), "tavik::CRodPose", (Typlex::TemplateValue<S>), false)
    if constexpr (S == tavik::TimeStep::Current) TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::RodPoseContainer)
TX_EndStruct
