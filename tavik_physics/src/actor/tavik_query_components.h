#pragma once
// Results of the per-actor node queries, filled by the query update of the step while the query
// is registered; empty until then.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/no_copy.h>

namespace tavik {

// Every node's world position, in mesh order.
struct CQueryNodePositions : NoCopy {
    DynamicArray<NdArray<float, 3>> positions;
};

// Every surface node's world position, in surface-mesh order.
struct CQuerySurfaceNodePositions : NoCopy {
    DynamicArray<NdArray<float, 3>> positions;
};

namespace query {

// Registers the query-result components.
void InitializeOnce(entt::registry& registry);

}  // namespace query

}  // namespace tavik
