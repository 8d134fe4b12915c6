// The debug draw over a bare registry: registration and its order, the switches and the
// membership hooks they drive, the listeners that follow entities in and out of a system, the
// collection order and the local frame of drawLocal systems.
#include <debug_draw/tavik_debug_draw.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_scene_components.h>

#include <support/assert_capture.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_debug_draw_test {

struct CItem {
    int value = 0;
};
struct CBlocker {};

// One hook call as "name:entity:active" (entity -1 for the system-wide hook).
using CallLog = std::vector<std::string>;

class DebugDrawTest : public testing::Test {
protected:
    DebugDrawTest() : draw(DebugDrawInternal::Create(registry)) {
        registry.ctx().emplace<CSceneHandle>(CSceneHandle{SceneHandle{{7}}});
    }

    // A system over CItem without CBlocker that logs every hook call.
    DebugDrawSystem Logged(const std::string& name, float priority = 0) {
        DebugDrawSystem s;
        s.name = name;
        s.description = name + " help";
        s.priority = priority;
        s.onSystemActiveChanged = [this, name](entt::registry&, bool active) {
            log.push_back(name + ":-1:" + (active ? "1" : "0"));
        };
        s.onEntityActiveChanged = [this, name](entt::registry&, entt::entity e, bool active) {
            log.push_back(name + ":" + std::to_string(entt::to_integral(e)) + ":" + (active ? "1" : "0"));
        };
        return s;
    }
    void RegisterLogged(const std::string& name) {
        draw->RegisterSystem<CItem>(Logged(name), entt::exclude<CBlocker>);
    }
    // A fully initialized entity holding a CItem.
    entt::entity Item() {
        const entt::entity e = registry.create();
        registry.emplace<CItem>(e);
        registry.emplace<TagFullyInitialized>(e);
        return e;
    }
    static std::string Entry(const std::string& name, entt::entity e, bool active) {
        return name + ":" + std::to_string(entt::to_integral(e)) + ":" + (active ? "1" : "0");
    }

    entt::registry registry;
    CallLog log;  // before the debug draw, whose end still runs the hooks
    std::unique_ptr<DebugDrawInternal> draw;
};

TEST_F(DebugDrawTest, NewDebugDrawIsOffEmptyAndFindsNothing) {
    EXPECT_FALSE(draw->IsEnabled());
    EXPECT_EQ(draw->GetNumSystems(), 0);
    EXPECT_EQ(draw->FindSystem(""), -1);
    EXPECT_EQ(draw->FindSystem("Actor Mesh"), -1);
    const DebugDrawOutput out = draw->Collect();
    EXPECT_TRUE(out.linePositions.empty() && out.lineColors.empty() && out.spherePositions.empty() &&
                out.sphereRadii.empty() && out.sphereColors.empty());
}

// Byte order after finalization: upper case before lower case, a prefix before its extensions.
TEST_F(DebugDrawTest, FinalizeSortsByNameBytes) {
    for (const char* name : {"Mesh (freeze)", "Mesh", "Mesh (Active)", "Aabb", "AABB"}) RegisterLogged(name);
    draw->FinalizeSystems();
    std::vector<std::string> names;
    for (int i = 0; i < draw->GetNumSystems(); ++i) names.emplace_back(draw->GetSystemName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"AABB", "Aabb", "Mesh", "Mesh (Active)", "Mesh (freeze)"}));
    EXPECT_EQ(draw->GetSystemDescription(draw->FindSystem("Mesh")), "Mesh help");
    EXPECT_EQ(draw->FindSystem("Mesh (Active)"), 3);
}

TEST_F(DebugDrawTest, MisusesAreReportedWithTheirTexts) {
    test::AssertCapture capture;
    test::LogCapture log;
    RegisterLogged("A");
    RegisterLogged("A");
    EXPECT_EQ(draw->GetNumSystems(), 1);
    draw->FinalizeSystems();
    draw->FinalizeSystems();
    RegisterLogged("B");
    EXPECT_FALSE(draw->IsSystemEnabled(5));
    draw->SetSystemEnabled(-1, true);
    EXPECT_EQ(draw->GetSystemName(2), "");
    const std::vector<test::AssertReport> reports = capture.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].expression, "false");
    EXPECT_EQ(reports[0].message, "All DebugDrawSystem names must be unique.");
    EXPECT_EQ(reports[1].expression, "!_hasFinalizedSystems");
    EXPECT_EQ(reports[1].message, "Redundant call");
    EXPECT_EQ(reports[2].expression, "!_hasFinalizedSystems");
    EXPECT_EQ(reports[2].message, "Illegal to register more systems after FinalizeSystems was called");
    // an index outside the systems is the application's mistake: a warning and an empty answer
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              (std::vector<std::string>{
                  "DebugDraw::IsSystemEnabled: system index 5 is outside 0..1 of the debug draw's systems.\n",
                  "DebugDraw::SetSystemEnabled: system index -1 is outside 0..1 of the debug draw's systems.\n",
                  "DebugDraw::GetSystemName: system index 2 is outside 0..1 of the debug draw's systems.\n"}));
    // a late registration is appended after the sorted systems
    EXPECT_EQ(draw->GetNumSystems(), 2);
    EXPECT_EQ(draw->GetSystemName(1), "B");
}

// A system's hooks run only while it and the global switch are both on; switching off runs them
// in reverse order, and a switch set to its current value runs nothing.
TEST_F(DebugDrawTest, SwitchesRunTheHooksWhileBothAreOn) {
    const entt::entity a = Item();
    const entt::entity blocked = Item();
    registry.emplace<CBlocker>(blocked);
    const entt::entity uninitialized = registry.create();
    registry.emplace<CItem>(uninitialized);
    RegisterLogged("S");
    draw->FinalizeSystems();

    draw->SetSystemEnabled(0, true);
    EXPECT_TRUE(log.empty());
    draw->SetSystemEnabled(0, true);
    draw->SetEnabled(true);
    EXPECT_EQ(log, (CallLog{"S:-1:1", Entry("S", a, true)}));
    log.clear();
    draw->SetEnabled(true);
    EXPECT_TRUE(log.empty());
    draw->SetSystemEnabled(0, false);
    EXPECT_EQ(log, (CallLog{Entry("S", a, false), "S:-1:0"}));
    log.clear();
    draw->SetSystemEnabled(0, true);
    draw->SetEnabled(false);
    EXPECT_EQ(log, (CallLog{"S:-1:1", Entry("S", a, true), Entry("S", a, false), "S:-1:0"}));
}

// While active, the listeners tell the hook of every entity that starts or stops matching:
// its last include component arriving, an exclude component coming or going, destruction.
TEST_F(DebugDrawTest, ListenersFollowEntitiesInAndOutOfAnActiveSystem) {
    RegisterLogged("S");
    draw->FinalizeSystems();
    draw->SetSystemEnabled(0, true);
    draw->SetEnabled(true);
    log.clear();

    const entt::entity e = registry.create();
    registry.emplace<CItem>(e);
    EXPECT_TRUE(log.empty());  // not fully initialized yet
    registry.emplace<TagFullyInitialized>(e);
    EXPECT_EQ(log, (CallLog{Entry("S", e, true)}));
    registry.emplace<CBlocker>(e);
    registry.remove<CBlocker>(e);
    EXPECT_EQ(log, (CallLog{Entry("S", e, true), Entry("S", e, false), Entry("S", e, true)}));
    log.clear();
    registry.destroy(e);
    EXPECT_EQ(log, (CallLog{Entry("S", e, false)}));
    log.clear();
    // an entity that never matched stays unseen
    const entt::entity blocked = registry.create();
    registry.emplace<CBlocker>(blocked);
    registry.emplace<CItem>(blocked);
    registry.emplace<TagFullyInitialized>(blocked);
    registry.destroy(blocked);
    EXPECT_TRUE(log.empty());
    // inactive systems hear nothing
    draw->SetEnabled(false);
    log.clear();
    Item();
    EXPECT_TRUE(log.empty());
}

// One exclude storage named twice: the listeners still report one change per stay.
TEST_F(DebugDrawTest, AnExcludeListedTwiceChangesNothing) {
    draw->RegisterSystem<CItem, CItem>(Logged("S"), entt::exclude<CBlocker, CBlocker>);
    draw->FinalizeSystems();
    draw->SetSystemEnabled(0, true);
    draw->SetEnabled(true);
    const entt::entity e = Item();
    registry.emplace<CBlocker>(e);
    registry.remove<CBlocker>(e);
    EXPECT_EQ(log, (CallLog{"S:-1:1", Entry("S", e, true), Entry("S", e, false), Entry("S", e, true)}));
}

TEST_F(DebugDrawTest, ActorsAreHiddenOnlyFromSystemsThatExcludeTheTag) {
    const entt::entity e = Item();
    draw->RegisterSystem<CItem>(Logged("Hiding"), entt::exclude<TagExcludedFromDebugDraw>);
    draw->RegisterSystem<CItem>(Logged("Showing"));
    draw->FinalizeSystems();
    draw->SetSystemEnabled(0, true);
    draw->SetSystemEnabled(1, true);
    draw->SetEnabled(true);
    log.clear();
    const ActorHandle handle = MakeHandle<ActorHandle>(SceneHandle{{7}}, e);
    Error error;
    draw->SetActorDebugDrawEnabled(handle, false, error);
    draw->SetActorDebugDrawEnabled(handle, false, error);  // replaces the tag: no new signal
    EXPECT_EQ(log, (CallLog{Entry("Hiding", e, false)}));
    draw->SetActorDebugDrawEnabled(handle, true, error);
    draw->SetActorDebugDrawEnabled(handle, true, error);  // no tag: nothing
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(log, (CallLog{Entry("Hiding", e, false), Entry("Hiding", e, true)}));
    // zero handles and those of a scene id no context was given (scene ids are the process's: a
    // small one may be another context's scene, refused as such)
    for (const ActorHandle bad : {ActorHandle{}, MakeHandle<ActorHandle>(SceneHandle{{0xFFFFFFF0}}, e)}) {
        Error refused;
        draw->SetActorDebugDrawEnabled(bad, false, refused);
        EXPECT_STREQ(refused.message, "Invalid ActorHandle.");
    }
    EXPECT_FALSE(registry.all_of<TagExcludedFromDebugDraw>(e));
}

// Active systems are collected in descending priority; drawLocal runs in the entity's root
// frame and never sees an entity without CRootTransform, drawWorld in world coordinates.
TEST_F(DebugDrawTest, CollectRunsSystemsByPriorityInTheirFrames) {
    const entt::entity placed = Item();
    registry.emplace<CRootTransform>(placed).worldFromLocal.translation = {1, 2, 3};
    Item();  // no root transform
    const auto mark = [](unsigned char tag) {
        return [tag](entt::registry&, entt::entity, DebugDrawCollector& out) {
            const DebugDrawVertex v[2] = {{{0, 0, 0}, {tag, 0, 0, 255}}, {{1, 0, 0}, {tag, 0, 0, 255}}};
            out.AddLineVertices(v);
        };
    };
    DebugDrawSystem low = Logged("Low", -2);
    low.drawLocal = mark(1);
    DebugDrawSystem high = Logged("High", 1);
    high.drawWorld = mark(2);
    DebugDrawSystem middle = Logged("Middle");
    middle.drawScene = [](entt::registry&, DebugDrawCollector& out) { out.AddSphere({{0, 0, 0}, 0.5f, {3, 0, 0, 255}}); };
    draw->RegisterSystem<CItem>(std::move(low));
    draw->RegisterSystem<CItem>(std::move(high));
    draw->RegisterSystem<CItem>(std::move(middle));
    draw->FinalizeSystems();
    for (int i = 0; i < 3; ++i) draw->SetSystemEnabled(i, true);
    EXPECT_TRUE(draw->Collect().linePositions.empty());  // the global switch is off
    draw->SetEnabled(true);
    const DebugDrawOutput out = draw->Collect();
    // High draws both entities in world coordinates, Low only the placed one, shifted
    ASSERT_EQ(out.linePositions.size(), 6u);
    for (size_t v = 0; v < 4; ++v) EXPECT_EQ(out.lineColors[v][0], 2) << v;
    EXPECT_EQ(out.linePositions[4], (NdArray<float, 3>{1, 2, 3}));
    EXPECT_EQ(out.linePositions[5], (NdArray<float, 3>{2, 2, 3}));
    EXPECT_EQ(out.lineColors[5][0], 1);
    ASSERT_EQ(out.spherePositions.size(), 1u);
    EXPECT_EQ(out.sphereRadii[0], 0.5f);
    // a later Collect with the switch off discards what the last one produced
    draw->SetEnabled(false);
    const DebugDrawOutput off = draw->Collect();
    EXPECT_TRUE(off.linePositions.empty() && off.spherePositions.empty());
}

}  // namespace tavik_debug_draw_test
}  // namespace tavik
