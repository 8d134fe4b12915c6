// The compounds of one island assemble their constraint blocks on worker tasks side by side: the
// same scene stepped inline and with workers ends alike (to the rounding the threaded linear
// solve may bring).
#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik::tavik_constraint_threads_test {

// Eight hanging pairs, each its own compound, all forced into one island; the centres after 20
// steps.
std::vector<TransformRT> RunPairs(int workers) {
    test::ContextOwner owner(workers);
    Scene* scene = owner.context->CreateScene("pairs");
    scene->SetForceSingleIsland(true);
    const ShapeHandle cube = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.05f, 0.05f, 0.05f})));
    std::vector<Actor*> bodies;
    Error error;
    scene->EnableLayerContactSymmetric("pairs", "pairs", false, error);
    for (int p = 0; p < 8; ++p) {
        RigidActorParams params;
        params.shape = cube;
        params.layer = "pairs";
        params.density = 1000.0f;
        params.worldFromLocal.translation = {float(p), 0, 0};
        Actor* top = scene->CreateRigidActor(params, error);
        params.worldFromLocal.translation = {float(p) + 0.2f, 0, 0.1f * float(p)};
        Actor* bottom = scene->CreateRigidActor(params, error);
        RigidPivotPositionConstraintParams pin;
        pin.actor = top->GetHandle();
        pin.targetPosition = {float(p), 0, 0};
        scene->CreateRigidPivotPositionConstraint(pin, error);
        RigidSphericalJointConstraintParams joint;
        joint.actorA = top->GetHandle();
        joint.actorB = bottom->GetHandle();
        joint.localPosA = {0.1f, 0, 0.05f * float(p)};
        joint.localPosB = {-0.1f, 0, -0.05f * float(p)};
        joint.damping = 0.1f;
        scene->CreateRigidSphericalJointConstraint(joint, error);
        bodies.push_back(top);
        bodies.push_back(bottom);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int s = 0; s < 20; ++s) scene->Step(0.01);
    std::vector<TransformRT> frames;
    for (const Actor* body : bodies) frames.push_back(body->GetRootTransform());
    return frames;
}

TEST(ConstraintThreads, CompoundBlocksAssembledOnWorkersMatchInline) {
    const std::vector<TransformRT> inline_ = RunPairs(0);
    const std::vector<TransformRT> parallel = RunPairs(4);
    ASSERT_EQ(inline_.size(), parallel.size());
    for (size_t i = 0; i < inline_.size(); ++i)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(inline_[i].translation[k], parallel[i].translation[k], 1e-5f) << i << " " << k;
    // they did swing
    EXPECT_LT(inline_[1].translation[1], -0.01f);
}

}  // namespace tavik::tavik_constraint_threads_test
