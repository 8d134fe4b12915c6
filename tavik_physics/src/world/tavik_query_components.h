#pragma once
// The components that hold query results. Each carries a reference count (RefCounted): every
// registered query or direct holder that needs it adds one, and it goes when the last releases.
// Results are empty (or flagged not ready) until the step's query updates have filled them.
#include <ecs/tavik_ecs_utils.h>

#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/query.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/simd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavik {

// Every node's world position, in mesh order.
struct CQueryNodePositions : RefCounted {
    DynamicArray<NdArray<float, 3>> positions;
};

// One deformation gradient per element.
struct CQueryElementsDeformationGradient : RefCounted {
    DynamicArray<NdArray<float, 9>> gradients;
};

// Every surface node's world position, in surface-mesh order.
struct CQuerySurfaceNodePositions : RefCounted {
    DynamicArray<NdArray<float, 3>> positions;
};

struct CQuerySurfaceNodeNormals : RefCounted {
    DynamicArray<NdArray<float, 3>> normals;
    DynamicArray<NdArray<float, 3>> faceVectors;  // per triangle, kept between updates
};

struct CQueryVisualNodePositions : RefCounted {
    DynamicArray<NdArray<float, 3>> positions;
};

struct CQueryVisualNodeNormals : RefCounted {
    DynamicArray<NdArray<float, 3>> normals;
};

struct CQueryQuadraturePointsPosition : RefCounted {
    DynamicArray<NdArray<float, 3>> positions;
};

// The energy of the current displacements and of zero displacements; the actor's elastic energy
// is their difference, valid once `ready` is set.
struct CQueryElasticEnergy : RefCounted {
    float energy = 0;
    float restEnergy = 0;
    bool ready = false;
};

// The contact sample positions, three floats per sample, in sample order.
struct CQueryContactSamples : RefCounted {
    DynamicArray<float> positions;
};

// Surface points of an SDF collider with their unit normals, index-aligned.
struct CQuerySdfSurface : RefCounted {
    DynamicArray<NdArray<float, 3>> points;
    DynamicArray<NdArray<float, 3>> normals;
};

// Signed distances of contact samples; entry i describes sample sampleIndices[i].
struct CQuerySdfDistances : RefCounted {
    bool valid = false;
    DynamicArray<int32_t> sampleIndices;
    DynamicArray<float> distances;
    DynamicArray<NdArray<float, 3>> worldPositions;
    DynamicArray<NdArray<float, 3>> gradients;
    float farEvaluationDistance = 0;

    void Reserve(int64_t n) {
        sampleIndices.reserve(n);
        distances.reserve(n);
        worldPositions.reserve(n);
        gradients.reserve(n);
    }
};

struct CQueryContactPoints : RefCounted {
    DynamicArray<QueryContactPoint> points;
    bool valid = false;
};

struct CQueryNodeContactForces : RefCounted {
    DynamicArray<NodeContactForce> forces;
    std::unordered_map<int32_t, NdArray<float, 3>> accumulator;
    bool valid = false;

    // Adds weights[k] * force to the accumulated force of nodes[k], k = 0, 1, 2.
    void AddContactForce(const NdArray<float, 3>& force, const NdArray<int32_t, 3>& nodes,
                         const NdArray<float, 3>& weights);
};

// Total contact force and torque on this actor from each actor it touches (fourth lanes unused).
struct CQueryActorContactForces : RefCounted {
    struct ForceAndTorque {
        entt::entity other = entt::null;
        Simd<float, 4> force{};
        Simd<float, 4> torque{};
    };
    DynamicArray<ForceAndTorque> forces;
    bool valid = false;
};

// On a constraint entity: the constraint's force, filled by the constraint's step.
struct CQueryConstraintForce : RefCounted {
    DynamicArray<float> force;
};

// On an articulated actor: the pose controller's generalized force, and the controller
// constraints whose force queries its registrations counted (once per registration), so that a
// release never touches a constraint it did not count.
struct CQueryArticulatedControllerForce : RefCounted {
    DynamicArray<float> force;
    std::vector<entt::entity> countedConstraints;
};

// Present while some query needs the per-point forces of the actor's contacts.
struct TagQueryActiveContacts : RefCounted {};

// The queries registered on an entity and not yet cancelled; stays (maybe empty) once created.
struct CActiveQuerySet {
    std::unordered_set<QueryHandle> handles;
};

// Registry-context value: the scene's query serial numbers. Any thread may draw a handle.
struct CQueryHandleAllocator : NoCopy {
    std::unique_ptr<std::atomic<uint32_t>> counter = std::make_unique<std::atomic<uint32_t>>(0);

    // A handle of `type` with the next serial number; 0 once all 2^32 - 1 serials are used, so
    // that a handle is never issued twice.
    QueryHandle NewHandleThreadSafe(QueryType type) const;
};

namespace query {

// Registers the query components and places the scene's handle allocator in the context.
void InitializeOnce(entt::registry& registry);

}  // namespace query

}  // namespace tavik
