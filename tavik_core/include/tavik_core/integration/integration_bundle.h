#pragma once
// Time-integration history of one state container, and the per-actor records of the step that
// sit beside it.
#include <tavik/dynamic_array.h>
#include <tavik_core/utils/inline_array.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/pooled_allocator.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/vector_component.h>

#include <typlex/declare.h>

#include <algorithm>
#include <vector>

namespace tavik {

// The values at the ends of earlier steps (newest first): what a capture keeps of an actor's time
// integration. The history has room for the deepest history of the integration methods; the one
// value the single-step methods keep lies inside the record, so that captured state is read without
// chasing a block per actor, and only the multi-step methods' actors keep theirs in a pooled block.
// The step's own values lie in IntegrationStepValues beside it, so that the captured storages hold
// only what a capture writes.
template <typename T>
struct IntegrationBundle {
    using Value = T;
    // the deepest history and the most stages of the integration methods
    static constexpr size_t kReservedValues = 3;

    InlineArray<T, kReservedValues, 1> prevSteps;

    // The reflected record: "prevSteps".
    static const Typlex::TypeInfo* GetTypeInfo();
};

// The step-start value and the values solved in the stages of the current step, which the next
// step recomputes. The stages start with room for 3 values. A copy holds exactly the source's
// stages on the source array's allocator, and a move leaves the source with an empty array.
template <typename T>
struct IntegrationStepValues {
    T stepStart{};
    DynamicArray<T> stages;

    // A default step-start value (an empty vector or rod pose, a zero velocity, the identity).
    IntegrationStepValues() { stages.reserve(IntegrationBundle<T>::kReservedValues); }
    // A step-start vector of `count` zeros, for the containers that hold one float vector.
    explicit IntegrationStepValues(int count)
        requires requires(T& t) { t.value.Resize(count, 1); }
        : IntegrationStepValues() {
        stepStart.value.Resize(count, 1);
        std::fill_n(stepStart.value.data(), count, 0.0f);
    }
};

// The step's values beside the history component `History`, in a storage of their own.
template <typename History>
struct CIntegrationStep : IntegrationStepValues<typename History::Value>, NoCopy {
    using IntegrationStepValues<typename History::Value>::IntegrationStepValues;
};

// Per-degree-of-freedom weights of an actor's convergence test; recomputed when not valid. The
// values of many actors lie side by side in the pooled blocks, for the capture's walk over them.
struct CActorConvergenceWeights : NoCopy {
    VectorXf values{GetPooledAllocator()};
    bool isValid = false;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Forces applied to single degrees of freedom of an actor during the next step.
struct CExternalForces : NoCopy {
    std::vector<int> dofs;
    std::vector<float> forces;

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik

TX_BeginStructTemplate((typename T), (tavik::IntegrationBundle<T>), "tavik::IntegrationBundle", (T), false)
    TX_Field(prevSteps)
TX_EndStruct

template <typename T>
const Typlex::TypeInfo* tavik::IntegrationBundle<T>::GetTypeInfo() {
    return TyplexTypeTraits<IntegrationBundle>::GetTypeInfo();
}
