// Five 0.2 m boxes with mesh colliders stacked on the ground plane, each resting on the one below
// through two-way contact (both boxes' samples against the other's collider). Every contact layer
// carries the weight above it and sinks the penalty's rest depth under it: the plane under the
// pressure of the whole weight, a pair of boxes under half of its load's pressure, since each box's
// samples push with their full weight.
#include <scene/tavik_context.h>
#include <tavik/actor.h>
#include <tavik/query.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/penalty_depth.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik {
namespace rigid_stack_test {

constexpr float kHalf = 0.1f;
constexpr float kDensity = 1000;
constexpr float kGravity = 9.8f;
constexpr int kBoxes = 5;

class RigidStackTest : public test::SceneFixture {
protected:
    // Stacks the boxes, each a little above its rest, on the ground plane with colliders of `kind`,
    // steps 1 s and checks every box's rest height, stillness and the force from what is below it.
    void StackRestsOnItsPenaltyDepths(ColliderType kind);
};

void RigidStackTest::StackRestsOnItsPenaltyDepths(ColliderType kind) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    const Actor* plane = scene->CreateRigidActor(ground, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const float weight = kDensity * 8 * kHalf * kHalf * kHalf * kGravity;
    const double pressure = weight / (4 * kHalf * kHalf);
    const ContactParams contact;
    const float threshold = contact.penaltyThresholdDefault;
    // box i's centre at rest: the plane sinks under the whole stack, each pair under half its load
    std::vector<float> expected;
    double y = kHalf + threshold - test::PenaltyRestDepth(contact, kBoxes * pressure);
    for (int i = 0; i < kBoxes; ++i) {
        if (i > 0) y += 2 * kHalf + threshold - test::PenaltyRestDepth(contact, (kBoxes - i) * pressure / 2);
        expected.push_back(float(y));
    }
    const ShapeHandle shape =
        test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({kHalf, kHalf, kHalf})));
    std::vector<Actor*> boxes;
    for (int i = 0; i < kBoxes; ++i) {
        RigidActorParams params;
        params.shape = shape;
        params.colliderType = kind;
        params.density = kDensity;
        params.worldFromLocal.translation = {0, expected[size_t(i)] + 1e-4f, 0};
        boxes.push_back(scene->CreateRigidActor(params, error));
        ASSERT_TRUE(error.IsOK()) << error.message;
        boxes.back()->RegisterQuery(QueryType::TotalContactForce, error);
    }
    for (int step = 0; step < 100; ++step) scene->Step(0.01);
    for (int i = 0; i < kBoxes; ++i) {
        SCOPED_TRACE(testing::Message() << "box " << i);
        Actor* box = boxes[size_t(i)];
        const TransformRT pose = box->GetRootTransform();
        EXPECT_NEAR(pose.translation[1], expected[size_t(i)], 2e-5f);
        EXPECT_NEAR(pose.translation[0], 0.0f, 1e-5f);
        EXPECT_NEAR(pose.translation[2], 0.0f, 1e-5f);
        const NdArray<float, 3> v = box->GetLinearVelocity(error);
        EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1e-5f);
        // what is below carries the weight of this box and those above it
        const NdArray<float, 3> up = box->GetContactForceFromActorWorld(i == 0 ? plane : boxes[size_t(i - 1)], error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_NEAR(up[1], float(kBoxes - i) * weight, 1e-3f * float(kBoxes - i) * weight);
        EXPECT_NEAR(up[0], 0.0f, 1e-3f * weight);
        EXPECT_NEAR(up[2], 0.0f, 1e-3f * weight);
    }
}

// The corner samples of each box's faces lie right over the edges of the box below.
TEST_F(RigidStackTest, FiveStackedBoxesRestOnTheirPenaltyDepthsCarryingTheWeightAbove) {
    StackRestsOnItsPenaltyDepths(ColliderType::Mesh);
}

// The same on the default colliders, grid signed-distance fields of six cells an axis, whose
// interpolation rounds the lower box's edges over a cell under the upper box's corner samples.
TEST_F(RigidStackTest, FiveStackedBoxesOnDefaultCollidersRestOnTheirPenaltyDepths) {
    StackRestsOnItsPenaltyDepths(ColliderType::Auto);
}

// A box of twelve triangles resting on the plane: most of its bottom face's weight sits on the
// face's corner samples, whose forces go to the corner nodes, so the forces on its nodes, all on
// the bottom face, carry its weight as the total contact force does.
TEST_F(RigidStackTest, NodeContactForcesOfARestingBoxCarryItsWeight) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    const std::shared_ptr<const TriangularMesh> surface = test::BoxSurface({kHalf, kHalf, kHalf});
    RigidActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*surface));
    params.colliderType = ColliderType::Mesh;
    params.density = kDensity;
    params.worldFromLocal.translation = {0, kHalf + 1e-4f, 0};
    Actor* box = scene->CreateRigidActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    box->RegisterQuery(QueryType::NodeContactForces, error);
    box->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 50; ++step) scene->Step(0.01);
    const Span<const NodeContactForce> forces = box->GetNodeContactForces(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Span<const NdArray<float, 3>> X = surface->GetCoordinates();
    double sum[3] = {0, 0, 0};
    for (const NodeContactForce& f : forces) {
        ASSERT_GE(f.node, 0);
        ASSERT_LT(size_t(f.node), X.size());
        if (f.force[1] != 0.0f) { EXPECT_EQ(X[size_t(f.node)][1], -kHalf) << f.node; }
        for (int c = 0; c < 3; ++c) sum[c] += f.force[size_t(c)];
    }
    const double weight = kDensity * 8 * kHalf * kHalf * kHalf * kGravity;
    EXPECT_NEAR(sum[1], weight, 1e-3 * weight);
    const NdArray<float, 3> total = box->GetContactForceWorld(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], total[size_t(c)], 1e-4 * weight) << c;
}

}  // namespace rigid_stack_test
}  // namespace tavik
