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

// The step-start value, the values at the ends of earlier steps (newest first) and the values
// solved in the stages of the current step. The history has room for the deepest history of the
// integration methods; the one value the single-step methods keep lies inside the record, so that
// captured state is read without chasing a block per actor, and only the multi-step methods' actors
// keep theirs in a pooled block. The stages start with room for 3 values. A copy holds exactly the source's
// values (the stages on the source array's allocator), and a move leaves the source with empty
// arrays.
template <typename T>
struct IntegrationBundle {
    // the deepest history and the most stages of the integration methods
    static constexpr size_t kReservedValues = 3;

    T stepStart{};
    InlineArray<T, kReservedValues, 1> prevSteps;
    DynamicArray<T> stages;

    // A default step-start value (an empty vector or rod pose, a zero velocity, the identity).
    IntegrationBundle() { stages.reserve(kReservedValues); }
    // A step-start vector of `count` zeros, for the containers that hold one float vector.
    explicit IntegrationBundle(int count)
        requires requires(T& t) { t.value.Resize(count, 1); }
        : IntegrationBundle() {
        stepStart.value.Resize(count, 1);
        std::fill_n(stepStart.value.data(), count, 0.0f);
    }

    // The reflected record: only "prevSteps" is serialized.
    static const Typlex::TypeInfo* GetTypeInfo();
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

// Only the history travels in JSON and bytes; the step-start value and the stages are
// recomputed by the next step.
TX_BeginStructTemplate((typename T), (tavik::IntegrationBundle<T>), "tavik::IntegrationBundle", (T), false)
    TX_Field(stepStart)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
    TX_Field(prevSteps)
    TX_Field(stages)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
TX_EndStruct

template <typename T>
const Typlex::TypeInfo* tavik::IntegrationBundle<T>::GetTypeInfo() {
    return TyplexTypeTraits<IntegrationBundle>::GetTypeInfo();
}
