#pragma once
// A bare registry and a collector for the tests of single draw callbacks, with the primitives the
// collector holds after them.
#include <debug_draw/tavik_debug_draw_callbacks.h>
#include <debug_draw/tavik_debug_draw_collector_impl.h>
#include <world/tavik_common_components.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik::test {

class DrawCallbackFixture : public testing::Test {
protected:
    using Vec = NdArray<float, 3>;

    entt::entity Entity() {
        const entt::entity e = registry.create();
        registry.emplace<TagFullyInitialized>(e);
        return e;
    }
    DebugDrawOutput Output() const { return collector.GetOutput(); }
    size_t NumLines() const { return collector.GetOutput().linePositions.size() / 2; }
    size_t NumSpheres() const { return collector.GetOutput().spherePositions.size(); }
    // |b - a| of segment k
    float SegmentLength(size_t k) const {
        const DebugDrawOutput out = Output();
        const Vec& a = out.linePositions[2 * k];
        const Vec& b = out.linePositions[2 * k + 1];
        return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
    }

    entt::registry registry;
    DebugDrawCollectorImpl collector;
};

}  // namespace tavik::test
