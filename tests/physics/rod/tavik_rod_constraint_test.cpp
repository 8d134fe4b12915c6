#include <gtest/gtest.h>

#include "physics/rod/rod_fixtures.h"
#include "support/closed_meshes.h"

#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_evaluation.h>
#include <rigid/tavik_rigid_components.h>
#include <tavik/constraint.h>
#include <tavik/scene.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <string>

namespace tavik {
namespace rod_constraint_test {

class RodElementToRigidTest : public test::RodSceneFixture {
protected:
    // a rod of 8 elements along x with nodes 0 and 1 held in place, and a heavy box spinning about x
    void SetUp() override {
        RodSceneFixture::SetUp();
        scene->SetGravity({0, 0, 0});
        experimental::RodActorParams params = Params(test::PolylineOf(test::StraightNodes(8, 1.0f), false));
        params.material.rotationalInertia = 1e-3f;
        params.material.torsionalStiffness = 0.1f;
        Error error;
        rod = Create(params, error);
        ASSERT_NE(rod, nullptr) << error.message;
        const std::vector<int32_t> dofs = {0, 1, 2, 4, 5, 6};
        const std::vector<float> targets = {0, 0, 0, 0.125f, 0, 0};
        rod->AddBoundaryConditionDofsWorld(Span<const int32_t>(dofs.data(), dofs.size()),
                                           Span<const float>(targets.data(), targets.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        RigidActorParams ball;
        ball.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        ball.worldFromLocal.translation = {-1, 0, 0};
        ball.mass = 1000.0f;
        ball.angularVelocity = NdArray<float, 3>{spin, 0, 0};
        body = scene->CreateRigidActor(ball, error);
        ASSERT_NE(body, nullptr) << error.message;
    }
    RodElementRotationToRigidConstraintParams Params0() {
        RodElementRotationToRigidConstraintParams p;
        p.rigidActor = body->GetHandle();
        p.rodActor = rod->GetHandle();
        p.elementIndex = 0;
        return p;
    }
    static std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

public:
    const float spin = 2.0f;
    Actor* rod = nullptr;
    Actor* body = nullptr;
};

// Held by the spinning box, the rod's first element turns with it about its own axis: after t
// its frame axis is the rest axis turned by the ball's rotation, and the constraint value stays
// small; the elements further out follow through the rod's torsion.
TEST_F(RodElementToRigidTest, TheElementFrameFollowsTheBodysRotation) {
    Error error;
    Constraint* constraint = scene->CreateRodElementRotationToRigidConstraint(Params0(), error);
    ASSERT_NE(constraint, nullptr) << Message(error);
    const entt::entity c = entt::entity(uint32_t(constraint->GetHandle().value));
    ASSERT_EQ(Registry().get<CConstraintInfo>(c).type, ConstraintType::RodElementRotationToRigid);
    // at creation the target is the element's frame relative to the body: no violation
    float value[3] = {1, 1, 1};
    bool active = false;
    EvalConstraint<TimeStep::Current>(Registry(), c, Span<float>(value, 3), {}, {}, active);
    EXPECT_TRUE(active);
    for (float v : value) EXPECT_NEAR(v, 0.0f, 1e-6f);

    const NdArray<float, 3> rest = Pose(rod).frameAxes[0];
    for (int step = 0; step < 50; ++step) scene->Step(0.01);
    const Quaternion q = Registry().get<CRigidState<TimeStep::Current>>(test::EntityOf(body)).value.rotation;
    // the box turned about x by about spin * t, and the element with it
    const NdArray<float, 3> turned = Rotate(q, rest);
    const float angle = 2 * std::atan2(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z), q.w);
    EXPECT_NEAR(angle, spin * 0.5f, 0.05f);
    const NdArray<float, 3>& axis = Pose(rod).frameAxes[0];
    for (size_t d = 0; d < 3; ++d) EXPECT_NEAR(axis[d], turned[d], 2e-3f) << d;
    EvalConstraint<TimeStep::Current>(Registry(), c, Span<float>(value, 3), {}, {}, active);
    for (float v : value) EXPECT_NEAR(v, 0.0f, 2e-3f);
    // the free end has been dragged round too, if by less
    const NdArray<float, 3>& tip = Pose(rod).frameAxes[7];
    const float dot = tip[0] * rest[0] + tip[1] * rest[1] + tip[2] * rest[2];
    EXPECT_LT(dot, std::cos(0.2f));
}

TEST_F(RodElementToRigidTest, Refusals) {
    struct Case {
        void (*change)(RodElementRotationToRigidConstraintParams&, RodElementToRigidTest&);
        const char* message;
    };
    const Case cases[] = {
        {[](auto& p, auto&) { p.refFrameRotVec[1] = std::nanf(""); }, "Reference frame rotation vector must be finite."},
        {[](auto& p, auto&) { p.elementIndex = 8; }, "Element index out of bounds"},
        {[](auto& p, auto&) { p.elementIndex = -1; }, "Element index out of bounds"},
        {[](auto& p, auto& t) { p.rodActor = t.body->GetHandle(); }, "Invalid rod actor type"},
        {[](auto& p, auto& t) { p.rigidActor = t.rod->GetHandle(); }, "Invalid rigid actor type"},
    };
    for (const Case& k : cases) {
        RodElementRotationToRigidConstraintParams p = Params0();
        k.change(p, *this);
        Error error;
        EXPECT_EQ(scene->CreateRodElementRotationToRigidConstraint(p, error), nullptr) << k.message;
        EXPECT_EQ(Message(error), k.message);
    }
    // the last element of the open rod is the highest index
    RodElementRotationToRigidConstraintParams last = Params0();
    last.elementIndex = 7;
    Error error;
    EXPECT_NE(scene->CreateRodElementRotationToRigidConstraint(last, error), nullptr) << Message(error);
}

}  // namespace rod_constraint_test
}  // namespace tavik
