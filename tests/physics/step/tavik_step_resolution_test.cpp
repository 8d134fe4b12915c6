// Steps too small for the positions they move: a step moves a body by whole float units of its
// position, and a motion per step below half of one is lost. A 0.2 m box at rest 1 m from the
// origin falls g dt^2 = 9.8e-10 m in a step of 1e-5 s, below half a unit there (6e-8 m): it never
// moves, and the scene says so once. At 1 mm from the origin half a unit is 5.8e-11 m, and the
// same step moves it; a step of 1e-2 s moves it anywhere near; a box resting on the ground is held.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/context_fixtures.h>
#include <support/cube_mesh.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tavik {
namespace step_resolution_test {

constexpr const char* kStill = "where it began, though nothing holds it";

int StillWarnings(const test::LogCapture& log) {
    int count = 0;
    for (const std::string& text : log.Texts(LogChannel::Warning)) count += text.find(kStill) != std::string::npos;
    return count;
}

TEST(StepResolution, AStepThatLeavesAFreeBodyWhereItWasWarnsOncePerScene) {
    struct Case {
        const char* what;
        float height;  // of the box's centre
        double dt;
        bool ground;
        bool still;  // the steps leave it where it was
    };
    const Case cases[] = {{"at 1 m, 1e-5 s", 1.0f, 1e-5, false, true},
                          {"at 1 km, 1e-3 s (g dt^2 below half a unit, 3e-5 m)", 1000.0f, 1e-3, false, true},
                          {"at 1 mm, 1e-5 s", 1e-3f, 1e-5, false, false},
                          {"at 1 m, 1e-2 s", 1.0f, 1e-2, false, false},
                          {"resting on the ground, 1e-5 s", 0.1f, 1e-5, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        Context* context = CreateContext(0);
        Error error;
        for (int run = 0; run < 2; ++run) {
            Scene* scene = context->CreateScene("resolution");
            if (c.ground) test::AddGroundPlane(*context, *scene);
            RigidActorParams box;
            box.name = "box";
            box.shape = test::CubeMesh(*context, 0.2f, error);
            box.density = 1000;
            box.worldFromLocal.translation = {0, c.height, 0};
            Actor* actor = scene->CreateRigidActor(box, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            const TransformRT start = actor->GetRootTransform();
            for (int step = 0; step < 3; ++step) scene->Step(c.dt);
            const TransformRT end = actor->GetRootTransform();
            const bool same = std::memcmp(&start.translation, &end.translation, sizeof start.translation) == 0;
            if (!c.ground) EXPECT_EQ(same, c.still);
            // one warning per scene, however many steps leave it
            EXPECT_EQ(StillWarnings(log), c.still ? run + 1 : 0);
        }
        if (c.still && !log.Texts(LogChannel::Warning).empty()) {
            const std::string text = log.Texts(LogChannel::Warning).back();
            EXPECT_NE(text.find("Scene 'resolution': a step of"), std::string::npos) << text;
            EXPECT_NE(text.find("actor 'box'"), std::string::npos) << text;
        }
        DestroyContext(context);
    }
}

}  // namespace step_resolution_test
}  // namespace tavik
