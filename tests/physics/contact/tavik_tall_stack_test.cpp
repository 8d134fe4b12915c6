// A column of fifty 0.2 m boxes of 1 kg, 0.5 mm apart, on the ground plane, stepped at dt = 0.01 s
// through the public interface: at the defaults, and with each setting contact_params.h names for
// taller stacks, it stands 10 s, no box leaving its vertical line by more than a millimetre (the
// stack sinks into its penalty depths straight down). The header's 60 s figures come from the same
// scene; 10 s keeps the sanitized test within its time.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace tall_stack_test {

constexpr int kBoxes = 50;
constexpr float kHalf = 0.1f;
constexpr float kGap = 0.0005f;
constexpr double kDt = 0.01;

struct Column {
    test::GroundScene ground;
    Scene* scene = ground.scene;
    std::vector<Actor*> boxes;

    Column(const ContactParams& contact, int sdfCells) : ground("tall stack", contact) {
        EXPECT_TRUE(ground.groundOk);
        Error error;
        for (int i = 0; i < kBoxes; ++i) {
            RigidActorParams params = ground.Box(2 * kHalf, 1.0f, kHalf + kGap + float(i) * (2 * kHalf + kGap), error);
            if (sdfCells > 0) params.sdf.minGridResolution = {sdfCells, sdfCells, sdfCells};
            boxes.push_back(scene->CreateRigidActor(params, error));
            EXPECT_NE(boxes.back(), nullptr) << error.message;
        }
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    // the farthest any box has left its vertical line
    double Drift() const {
        double drift = 0;
        for (const Actor* box : boxes) {
            const TransformRT pose = box->GetRootTransform();
            drift = std::max(drift, std::hypot(double(pose.translation[0]), double(pose.translation[2])));
        }
        return drift;
    }
};

struct Case {
    const char* name;  // a test name
    float smoothing;   // penaltySmoothingHalfDistance, m
    float falloff;     // frictionFalloffVel, m/s
    int sdfCells;      // the grid's least cells a side; 0: the default
};

class TallStackTest : public testing::TestWithParam<Case> {};

// Each setting the header names for a tall stack holds it (mesh colliders too, but their contact
// search takes minutes in the sanitized build).
TEST_P(TallStackTest, FiftyBoxesStandTenSeconds) {
    const Case& c = GetParam();
    ContactParams contact;
    contact.penaltySmoothingHalfDistance = c.smoothing;
    contact.frictionFalloffVel = c.falloff;
    Column column(contact, c.sdfCells);
    const float start = column.boxes.back()->GetRootTransform().translation[1];
    for (int step = 0; step < 1000; ++step) column.scene->Step(kDt);
    EXPECT_LT(column.Drift(), 1e-3);
    // none of the boxes fell off: the top one sank by its 49 gaps and penalty depths alone
    const float top = column.boxes.back()->GetRootTransform().translation[1];
    EXPECT_LT(top, start);
    EXPECT_GT(top, start - 0.1f);
}

const ContactParams kDefaults;
INSTANTIATE_TEST_SUITE_P(
    Settings, TallStackTest,
    testing::Values(Case{"Smoothing2mm", 0.002f, kDefaults.frictionFalloffVel, 0},
                    Case{"Grid12Cells", kDefaults.penaltySmoothingHalfDistance, kDefaults.frictionFalloffVel, 12},
                    Case{"Falloff1mmPerSecond", kDefaults.penaltySmoothingHalfDistance, 0.001f, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// At the defaults the column stands, its steps Converged once it rests: a faces' even pressure
// leaves it a tilt well under a millimetre over 10 s (an uneven one, most of it on the corners, had
// it past 1 mm within 8 s and fallen by 12).
TEST(TallStackDefaultsTest, AtTheDefaultsFiftyBoxesStandTenSeconds) {
    Column column(ContactParams{}, 0);
    const float start = column.boxes.back()->GetRootTransform().translation[1];
    // once it has settled (its first second) each step's residual sits at the float floor of its
    // stiff contacts and the steps end Converged; every step ended NotConverged while the floor
    // left the contacts out
    int settledNotConverged = 0;
    for (int step = 0; step < 1000; ++step) {
        column.scene->Step(kDt);
        if (step >= 100 && column.scene->GetSolverStats().convergenceStatus != ConvergenceStatus::Converged)
            ++settledNotConverged;
    }
    EXPECT_LE(settledNotConverged, 3);
    EXPECT_LT(column.Drift(), 0.5e-3);
    const float top = column.boxes.back()->GetRootTransform().translation[1];
    EXPECT_LT(top, start);
    EXPECT_GT(top, start - 0.1f);
}

}  // namespace tall_stack_test
}  // namespace tavik
