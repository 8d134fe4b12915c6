// The built-in catalogue in a real scene: its 50 systems in name order with their help texts, the
// query references their hooks hold, and one Collect over a rigid box, a soft cube and an
// articulated chain.
#include <debug_draw/tavik_debug_draw_systems.h>

#include <debug_draw/tavik_debug_draw.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_query_components.h>

#include <physics/articulated/articulated_scenes.h>
#include <physics/soft/soft_fixtures.h>
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>

#include <gtest/gtest.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/string_utils.h>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_debug_draw_systems_test {

using Vec = NdArray<float, 3>;

class DebugDrawSystemsTest : public test::ArticulatedSceneFixture {
protected:
    DebugDraw& Draw() { return *scene->GetDebugDraw(); }
    int Find(std::string_view name) {
        const int index = Draw().FindSystem(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    void Enable(std::string_view name, bool enabled = true) { Draw().SetSystemEnabled(Find(name), enabled); }
    entt::entity EntityOf(const Actor* actor) {
        ErrorAssert error;
        return GetEntity(Registry(), actor->GetHandle(), error);
    }

    Actor* RigidBox(NdArray<float, 3> at) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({0.1f, 0.1f, 0.1f})));
        params.worldFromLocal.translation = at;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    Actor* SoftCube() {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
        Error error;
        Actor* actor = scene->CreateSoftActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    Actor* Chain() {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Free, -1, {0, 3, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {0, -1.5f, 0});
        return Create(params);
    }
};

TEST_F(DebugDrawSystemsTest, NewSceneHoldsTheCatalogueInNameOrderAllOff) {
    DebugDraw& draw = Draw();
    ASSERT_EQ(draw.GetNumSystems(), 50);
    EXPECT_FALSE(draw.IsEnabled());
    EXPECT_EQ(draw.GetSystemName(0), "Actor AABB Local");
    EXPECT_EQ(draw.GetSystemName(49), "Spatial Tendon");
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(draw.IsSystemEnabled(i)) << i;
        if (i > 0) EXPECT_LT(draw.GetSystemName(i - 1), draw.GetSystemName(i)) << i;
    }
    // the ten hierarchy levels sit between "Actor Contact Samples" and "Actor Mesh"
    const int samples = Find("Actor Contact Samples");
    for (int level = 0; level < 10; ++level) {
        const int index = Find(Format("Actor Contact Samples BSH (level %.2d)", level));
        EXPECT_EQ(index, samples + 1 + level);
        EXPECT_EQ(draw.GetSystemDescription(index),
                  Format("Draw the contact sample bounding sphere hierarchy at tree depth %d.", level));
    }
    EXPECT_EQ(Find("Actor Mesh"), samples + 11);
    EXPECT_EQ(draw.FindSystem("Actor Contact Samples BSH (level 10)"), -1);
    EXPECT_EQ(draw.FindSystem("Actor Contact Samples BSH (level 0)"), -1);
    EXPECT_LT(Find("Actor Mesh"), Find("Actor Mesh (Active Surface Elements)"));
    EXPECT_LT(Find("Actor Mesh (Active Surface Elements)"), Find("Actor Mesh (freeze pivot)"));
    // help texts as users see them, line breaks and quotes included
    EXPECT_EQ(draw.GetSystemDescription(Find("Actor Mesh (freeze pivot)")),
              "Draw a wireframe mesh for the surface of the actor, but freeze the actor's\n\"rigid pivot\" wherever "
              "it is. This lets you see how the actor is deforming\nindependent of any global rotation or "
              "translation.");
    EXPECT_EQ(draw.GetSystemDescription(Find("Actor Contact Samples")),
              "Draw a little grey box at each potential contact sample");
    EXPECT_EQ(draw.GetSystemDescription(Find("Rigid Velocity")),
              "Draw a cyan/magenta lines representing actor's linear/angular velocity");
    EXPECT_TRUE(draw.Collect().linePositions.empty());
}

// "Actor Mesh" holds one reference on a soft actor's surface-positions query while it is active;
// switching it off releases that one and leaves another user's.
TEST_F(DebugDrawSystemsTest, SwitchingASystemHoldsAndReleasesItsQueryReference) {
    const entt::entity cube = EntityOf(SoftCube());
    const auto references = [&]() {
        const auto* query = Registry().try_get<CQuerySurfaceNodePositions>(cube);
        return query != nullptr ? query->referenceCount : 0;
    };
    Enable("Actor Mesh");
    EXPECT_EQ(references(), 0);  // the global switch is still off
    Draw().SetEnabled(true);
    EXPECT_EQ(references(), 1);
    EXPECT_FALSE(Registry().get<CQuerySurfaceNodePositions>(cube).positions.empty());  // computed at once
    Enable("Actor Mesh", false);
    EXPECT_EQ(references(), 0);
    // another user's reference outlives the system's
    AddOrIncRefComponent<CQuerySurfaceNodePositions>(Registry(), cube);
    Enable("Actor Mesh");
    EXPECT_EQ(references(), 2);
    Draw().SetEnabled(false);
    EXPECT_EQ(references(), 1);
    // an actor made while the system is active gets its reference when it is fully initialized
    Draw().SetEnabled(true);
    const entt::entity second = EntityOf(SoftCube());
    EXPECT_EQ(Registry().get<CQuerySurfaceNodePositions>(second).referenceCount, 1);
}

// One Collect of a rigid box, a soft cube and a two-link chain: a tri-axis at every actor's root
// (the chain and its links), the soft cube's surface wireframe at its surface nodes, and a world
// box per actor; a hidden actor keeps its tri-axis and loses its wireframe.
TEST_F(DebugDrawSystemsTest, CollectOfARigidBoxASoftCubeAndAChain) {
    Actor* box = RigidBox({2, 0.5f, 0});
    Actor* cube = SoftCube();
    Actor* chain = Chain();
    Enable("Actor Root Transform");
    Enable("Actor Mesh");
    Draw().SetEnabled(true);
    scene->Step(0.01);

    const DebugDrawOutput out = Draw().Collect();
    // tri-axes: box, cube, chain and its two links
    std::vector<Actor*> roots = {box, cube, chain};
    for (const entt::entity link : Links(chain).actors) roots.push_back(scene->GetActor(MakeHandle<ActorHandle>(scene->GetHandle(), link)));
    Error error;
    const Span<const float> surface = cube->GetSurfaceNodePositions(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto& mesh = *Registry().get<CSurfaceMesh>(EntityOf(cube)).mesh;
    const size_t meshLines = 2 * mesh.GetEdgesActiveNodes().size();
    // the rigid box and the links carry surface meshes too
    size_t otherMeshLines = 0;
    for (Actor* actor : {box, roots[3], roots[4]})
        if (const auto* m = Registry().try_get<CSurfaceMesh>(EntityOf(actor)); m != nullptr && m->mesh != nullptr)
            otherMeshLines += 2 * m->mesh->GetEdgesActiveNodes().size();
    ASSERT_EQ(out.linePositions.size(), 6 * roots.size() + meshLines + otherMeshLines);
    ASSERT_EQ(out.lineColors.size(), out.linePositions.size());

    // each tri-axis starts at its actor's root translation; find them among the red x-axis starts
    for (Actor* actor : roots) {
        const Vec t = actor->GetRootTransform().translation;
        bool found = false;
        for (size_t v = 0; v + 1 < out.linePositions.size() && !found; v += 2)
            found = out.lineColors[v] == DebugDrawColor{255, 0, 0, 255} &&
                    std::abs(out.linePositions[v][0] - t[0]) < 1e-5f && std::abs(out.linePositions[v][1] - t[1]) < 1e-5f &&
                    std::abs(out.linePositions[v][2] - t[2]) < 1e-5f;
        EXPECT_TRUE(found) << actor->GetName();
    }
    // the cube's wireframe: every edge joins two of its surface nodes in world coordinates
    const TransformRT root = cube->GetRootTransform();
    const auto& edges = mesh.GetEdgesActiveNodes();
    size_t matched = 0;
    for (size_t v = 0; v + 1 < out.linePositions.size(); v += 2) {
        for (const auto& edge : edges) {
            const auto world = [&](int node) {
                const Vec local{surface[3 * size_t(node)], surface[3 * size_t(node) + 1], surface[3 * size_t(node) + 2]};
                return TransformPoint(root, local);
            };
            const Vec a = world(edge[0]), b = world(edge[1]);
            bool same = true;
            for (int k = 0; k < 3; ++k)
                same = same && std::abs(out.linePositions[v][k] - a[k]) < 1e-4f && std::abs(out.linePositions[v + 1][k] - b[k]) < 1e-4f;
            if (same) {
                ++matched;
                break;
            }
        }
    }
    EXPECT_EQ(matched, edges.size());

    // hidden: the root frame still shows, the wireframe not
    Draw().SetActorDebugDrawEnabled(cube->GetHandle(), false, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_EQ(Draw().Collect().linePositions.size(), 6 * roots.size() + otherMeshLines);
}

}  // namespace tavik_debug_draw_systems_test
}  // namespace tavik
