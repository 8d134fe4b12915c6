/*
 * Overwrites the nodal displacements or velocities that a deformable actor keeps in the registry.
 * The setters share one path: leave on an earlier error, look up the slices and check the input,
 * leave if a message was recorded, and only then write. Current and previous slices receive the
 * same values, so no difference between the two steps remains, and the step history is invalidated
 * last. Checks mostly run on after a failure, and since the first message is the one kept, their
 * order decides what the caller sees.
 */
#include "soft/tavik_soft_setters.h"

#include "world/tavik_discretization_components.h"
#include "world/tavik_actor_kind_text.h"
#include "world/tavik_common_components.h"
#include "world/tavik_integration.h"
#include "deformable/tavik_element_shape_check.h"

#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/vector_component.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavik {

namespace soft_setters_detail {

// the actors that carry node displacements
constexpr const char* kDeformableKinds = "a soft or shell actor (one with node displacements)";

template <TimeStep S>
using Displacement = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;
// The layer stays a parameter here, unlike for displacements, because SetZeroVelocities also
// clears the skinned layer.
template <DisplacementLayer L, TimeStep S>
using Velocity = CTimeSlice<float, VelocityVectorMetadata<L>, S>;

// Slices are single-column vectors, so Rows() is the full number of values.
template <typename Slice>
void Zero(Slice& slice) {
    std::fill(slice.value.data(), slice.value.data() + slice.value.Rows(), 0.0f);
}

// Copies as many values as it is given without looking at the slice's size; the caller must have
// compared the two first.
template <typename Slice>
void Assign(Slice& slice, Span<const float> values) {
    std::copy(values.begin(), values.end(), slice.value.data());
}

}  // namespace soft_setters_detail

void SetZeroDisplacements(entt::registry& registry, entt::entity e, Error& error) {
    using namespace soft_setters_detail;
    if (!error.IsOK()) return;
    auto* current = registry.try_get<Displacement<TimeStep::Current>>(e);
    if (current == nullptr)
        RefuseActorKind(registry, e, "CDisplacementSlice<real, TimeStep::Current> required.",
                        kDeformableKinds, error);
    auto* previous = registry.try_get<Displacement<TimeStep::Previous>>(e);
    if (previous == nullptr)
        RefuseActorKind(registry, e, "CDisplacementSlice<real, TimeStep::Previous> required.",
                        kDeformableKinds, error);
    // This return guards the dereferences below: a null slice gets here only with the message that
    // RefuseActorKind puts in error.
    if (!error.IsOK()) return;
    Zero(*current);
    Zero(*previous);
    InvalidateActorStepHistory(registry, e);
}

// Stores u = p - X per coordinate, so a node at rest coordinate 1.0 placed at 1.25 gets
// displacement 0.25. The current slice is computed in parallel and then copied to the previous
// one.
void SetNodePositionsLocal(entt::registry& registry, entt::entity e, Span<const float> positions, Error& error) {
    using namespace soft_setters_detail;
    if (!error.IsOK()) return;
    // There is no return here; the remaining lookups still run, and the shared check after them
    // leaves before anything is written.
    if (registry.all_of<TagSoftSkinnedActor>(e))
        error.SetFirstError("SetNodePositionsLocal is not supported for soft-skinned actors.", __FILE__, __LINE__);
    auto* current = registry.try_get<Displacement<TimeStep::Current>>(e);
    if (current == nullptr)
        RefuseActorKind(registry, e, "CDisplacementSlice<real, TimeStep::Current> required.",
                        kDeformableKinds, error);
    auto* previous = registry.try_get<Displacement<TimeStep::Previous>>(e);
    if (previous == nullptr)
        RefuseActorKind(registry, e, "CDisplacementSlice<real, TimeStep::Previous> required.",
                        kDeformableKinds, error);
    if (!error.IsOK()) return;
    const CSimplicialMesh* mesh = registry.try_get<CSimplicialMesh>(e);
    if (mesh == nullptr || mesh->mesh == nullptr) {
        error.SetFirstError("CSimplicialMesh const component not found", __FILE__, __LINE__);
        return;
    }
    const Span<const NdArray<float, 3>> rest = mesh->mesh->GetCoordinates();
    // Coordinates are counted flat, three per node: 4 nodes need 12 values in positions and in
    // each slice.
    const int numValues = 3 * int(rest.size());
    // A slice that disagrees with its own mesh is an internal inconsistency and is asserted, while
    // a wrong length of the caller's array is reported through error.
    TAVIK_ASSERT(current->value.Rows() == numValues, "Array size mismatch");
    TAVIK_ASSERT(previous->value.Rows() == numValues, "Array size mismatch");
    // past a declined check the slices are not written beyond their ends
    if (current->value.Rows() != numValues || previous->value.Rows() != numValues) return;
    if (isize(positions) != numValues) error.SetFirstError("Array size mismatch", __FILE__, __LINE__);
    if (!AllFinite(positions)) error.SetFirstError("Node positions must be finite.", __FILE__, __LINE__);
    // Finite positions can still flatten or invert an element, so the shape is checked against the
    // mesh before the displacements are touched.
    CheckElementsKeepShape(*mesh->mesh, positions, false, error);
    if (!error.IsOK()) return;
    const float* X = reinterpret_cast<const float*>(rest.data());
    const float* p = positions.data();
    float* u = current->value.data();
    // Each chunk writes only its own [first, last), so chunks need no locking. A range of 12
    // values takes one vector step for 0 to 7 and the scalar loop for 8 to 11.
    ParallelForRange("Sub", 0, numValues, 8192, detail::kNoMaxChunk, [=](int first, int last) {
        using V = Simd<float, 8>;
        int i = first;
        for (; i + 8 <= last; i += 8) (V::LoadUnaligned(p + i) - V::LoadUnaligned(X + i)).StoreUnaligned(u + i);
        for (; i < last; ++i) u[i] = p[i] - X[i];
    });
    // Reads what the loop wrote, so it depends on ParallelForRange returning only after its chunks
    // have finished.
    std::copy(u, u + numValues, previous->value.data());
    InvalidateActorStepHistory(registry, e);
}

void SetZeroVelocities(entt::registry& registry, entt::entity e, Error& error) {
    using namespace soft_setters_detail;
    if (!error.IsOK()) return;
    // both slices are looked up before either is written: a missing one changes nothing
    auto* previous = registry.try_get<Velocity<DisplacementLayer::Default, TimeStep::Previous>>(e);
    if (previous == nullptr)
        error.SetFirstError("Requires CVelocitySlice<real, TimeStep::Previous>.", __FILE__, __LINE__);
    auto* current = registry.try_get<Velocity<DisplacementLayer::Default, TimeStep::Current>>(e);
    if (current == nullptr)
        error.SetFirstError("Requires CVelocitySlice<real, TimeStep::Current>.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    Zero(*previous);
    Zero(*current);
    // The skinned slices are optional: an actor without them is no error, and each is cleared on
    // its own if present.
    if (auto* skinned = registry.try_get<Velocity<DisplacementLayer::Skinned, TimeStep::Previous>>(e)) Zero(*skinned);
    if (auto* skinned = registry.try_get<Velocity<DisplacementLayer::Skinned, TimeStep::Current>>(e)) Zero(*skinned);
    InvalidateActorStepHistory(registry, e);
}

// Takes one flat value per slot of the slices and gives both steps the same velocities. Unlike
// SetZeroVelocities it refuses soft-skinned actors, so it leaves the skinned layer alone.
void SetNodeVelocitiesLocal(entt::registry& registry, entt::entity e, Span<const float> velocities, Error& error) {
    using namespace soft_setters_detail;
    if (!error.IsOK()) return;
    if (registry.all_of<TagSoftSkinnedActor>(e))
        error.SetFirstError("SetNodeVelocitiesLocal is not supported for soft-skinned actors.", __FILE__, __LINE__);
    // both slices are checked before either is written
    auto* previous = registry.try_get<Velocity<DisplacementLayer::Default, TimeStep::Previous>>(e);
    if (previous == nullptr)
        error.SetFirstError("Requires CVelocitySlice<real, TimeStep::Previous>.", __FILE__, __LINE__);
    else if (isize(velocities) != previous->value.Rows())
        error.SetFirstError("Array size mismatch", __FILE__, __LINE__);
    auto* current = registry.try_get<Velocity<DisplacementLayer::Default, TimeStep::Current>>(e);
    if (current == nullptr)
        error.SetFirstError("Requires CVelocitySlice<real, TimeStep::Current>.", __FILE__, __LINE__);
    else if (isize(velocities) != current->value.Rows())
        error.SetFirstError("Array size mismatch", __FILE__, __LINE__);
    if (!AllFinite(velocities)) error.SetFirstError("Node velocities must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    Assign(*previous, velocities);
    Assign(*current, velocities);
    InvalidateActorStepHistory(registry, e);
}

}  // namespace tavik
