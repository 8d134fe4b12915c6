/*
 * Sums contact forces per node, issues query handles and registers the query components.
 * Registration also puts the handle allocator into the registry context, so it comes before any
 * handle is drawn from there. Force sums are kept without a lock, while handles come from an
 * atomic counter.
 */
#include <world/tavik_query_components.h>

#include <ecs/tavik_ecs_register_component.h>

#include <limits>

namespace tavik {

void CQueryNodeContactForces::AddContactForce(const NdArray<float, 3>& force, const NdArray<int32_t, 3>& nodes,
                                              const NdArray<float, 3>& weights) {
    for (int k = 0; k < 3; ++k) {
        // Later contributions add to the existing entry, so a node listed twice gets both shares;
        // weights 0.5, 0.25, 0.25 spread a force of 8 as 4, 2, 2.
        NdArray<float, 3>& sum = accumulator.try_emplace(nodes[k], NdArray<float, 3>{0, 0, 0}).first->second;
        for (int c = 0; c < 3; ++c) sum[c] += weights[k] * force[c];
    }
}

QueryHandle CQueryHandleAllocator::NewHandleThreadSafe(QueryType type) const {
    uint32_t serial = counter->load(std::memory_order_relaxed);
    // A failed exchange reloads serial, so the limit is tested again; a plain fetch-and-add would
    // wrap and repeat serials.
    do {
        if (serial == std::numeric_limits<uint32_t>::max()) return 0;
    } while (!counter->compare_exchange_weak(serial, serial + 1, std::memory_order_relaxed));
    // A type of value 3 with the counter at 0 gives 3 * 2^32 + 1; the low half is never zero,
    // which keeps 0 free to mean failure.
    return (static_cast<QueryHandle>(type) << 32) | (serial + 1);
}

namespace query {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActiveQuerySet>(registry);
    ecs::RegisterComponent<CQueryActorContactForces>(registry);
    ecs::RegisterComponent<CQueryArticulatedControllerForce>(registry);
    ecs::RegisterComponent<CQueryContactPoints>(registry);
    ecs::RegisterComponent<CQueryContactSamples>(registry);
    ecs::RegisterComponent<CQueryHandleAllocator>(registry);
    ecs::RegisterComponent<CQuerySdfDistances>(registry);
    ecs::RegisterComponent<CQueryElasticEnergy>(registry);
    ecs::RegisterComponent<CQueryNodePositions>(registry);
    ecs::RegisterComponent<CQueryNodeContactForces>(registry);
    ecs::RegisterComponent<CQuerySdfSurface>(registry);
    ecs::RegisterComponent<CQuerySurfaceNodeNormals>(registry);
    ecs::RegisterComponent<CQuerySurfaceNodePositions>(registry);
    ecs::RegisterComponent<CQueryVisualNodeNormals>(registry);
    ecs::RegisterComponent<CQueryVisualNodePositions>(registry);
    ecs::RegisterComponent<CQueryQuadraturePointsPosition>(registry);
    ecs::RegisterComponent<CQueryElementsDeformationGradient>(registry);
    ecs::RegisterComponent<TagQueryActiveContacts>(registry);
    ecs::RegisterComponent<CQueryConstraintForce>(registry);
    registry.ctx().emplace<CQueryHandleAllocator>();
}

}  // namespace query

}  // namespace tavik
