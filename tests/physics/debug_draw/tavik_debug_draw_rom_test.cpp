// The reduced-order sample hierarchy callbacks on a hand-built hierarchy: stored distances coloured
// by the finite ones, lower bounds only with a scene time, and links between leaves, all placed
// back in the actor's local frame.
#include "draw_fixtures.h"

#include <rom/tavik_soft_rom_components.h>

#include <limits>

namespace tavik {
namespace tavik_debug_draw_rom_test {

namespace cb = debug_draw_callbacks;
using Vec = NdArray<float, 3>;
using rom::hyper::CDynamicSampleMeshBshManager;
using rom::hyper::DynamicSampleMeshBshManager;

class DrawRomTest : public test::DrawCallbackFixture {
protected:
    // Root (inner) over the leaves of samples 0 and 1; sample 2's leaf hangs below sample 1's.
    // The actor's root frame is shifted by (0, 0, 1).
    entt::entity WithHierarchy() {
        ContactSamplesBsh bsh({-1, 2, {0, 0, 1}});
        bsh.AddNode({0, 0.1f, {1, 0, 1}}, 0);
        const int one = bsh.AddNode({1, 0.1f, {0, 1, 1}}, 0);
        bsh.AddNode({2, 0.1f, {0, 2, 1}}, one);
        const entt::entity e = Entity();
        registry.emplace<CRootTransform>(e).worldFromLocal.translation = {0, 0, 1};
        registry.emplace<CDynamicSampleMeshBshManager>(
            e, CDynamicSampleMeshBshManager{{}, DynamicSampleMeshBshManager(std::move(bsh),
                                                                         experimental::SdfLowerBoundAnchorSelection::SampleOnly),
                                            0});
        return e;
    }
    DynamicSampleMeshBshManager& Manager(entt::entity e) { return registry.get<CDynamicSampleMeshBshManager>(e).manager; }
};

TEST_F(DrawRomTest, DistanceSamplesColouredByTheFiniteValues) {
    const entt::entity e = WithHierarchy();
    // every value still at minus infinity: all blue
    cb::DrawBshDistanceSamples(registry, e, collector);
    ASSERT_EQ(NumSpheres(), 3u);
    for (const DebugDrawColor& c : Output().sphereColors) EXPECT_EQ(c, (DebugDrawColor{0, 0, 255, 255}));
    EXPECT_EQ(Output().sphereRadii[0], 0.01f);
    // one finite positive value among them: red
    const std::vector<Vec> positions = {{1, 0, 1}, {0, 1, 1}, {0, 2, 1}};
    const int updated[] = {1};
    const float distances[] = {0.25f, 0.25f, 0.25f};
    Manager(e).Update(positions, updated, distances, 0.0, 0.0f, 10.0f);
    collector.ClearPrimitives();
    cb::DrawBshDistanceSamples(registry, e, collector);
    ASSERT_EQ(NumSpheres(), 3u);
    EXPECT_EQ(Output().sphereColors[1], (DebugDrawColor{255, 0, 0, 255}));
    EXPECT_EQ(Output().sphereColors[0], (DebugDrawColor{0, 0, 255, 255}));
    // the sample's world position (0, 1, 1) in the local frame
    EXPECT_EQ(Output().spherePositions[1], (Vec{0, 1, 0}));
}

TEST_F(DrawRomTest, ProxyValuesNeedTheSceneTime) {
    const entt::entity e = WithHierarchy();
    cb::DrawBshProxyValues(registry, e, collector);
    EXPECT_EQ(NumSpheres(), 0u);
    registry.ctx().emplace<CSceneTime>();
    cb::DrawBshProxyValues(registry, e, collector);
    EXPECT_EQ(NumSpheres(), 3u);
}

// Only a leaf whose link (its parent) is a leaf too is joined.
TEST_F(DrawRomTest, StructureJoinsLeavesToLeaves) {
    const entt::entity e = WithHierarchy();
    cb::DrawBshStructure(registry, e, collector);
    ASSERT_EQ(NumLines(), 1u);
    EXPECT_EQ(Output().linePositions[0], (Vec{0, 2, 0}));
    EXPECT_EQ(Output().linePositions[1], (Vec{0, 1, 0}));
    // an actor without the manager draws nothing
    collector.ClearPrimitives();
    cb::DrawBshStructure(registry, Entity(), collector);
    cb::DrawBshDistanceSamples(registry, Entity(), collector);
    EXPECT_EQ(NumLines() + NumSpheres(), 0u);
}

}  // namespace tavik_debug_draw_rom_test
}  // namespace tavik
