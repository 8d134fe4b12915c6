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

#include <bit>
#include <cstdint>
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

// A horizontal chain of `links` cubes pinned at one end, each joined to the next by a spherical
// joint (one island, one compound), released under gravity; every link's pose and velocity after
// `steps` steps, as bits.
std::vector<uint32_t> ChainStateBits(int workers, int links, int steps) {
    test::ContextOwner owner(workers);
    Scene* scene = owner.context->CreateScene("chain");
    const ShapeHandle cube = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.05f, 0.05f, 0.05f})));
    Error error;
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    std::vector<Actor*> bodies;
    for (int i = 0; i < links; ++i) {
        RigidActorParams params;
        params.shape = cube;
        params.layer = "chain";
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0.2f * float(i), 10.0f, 0};
        bodies.push_back(scene->CreateRigidActor(params, error));
    }
    RigidPivotPositionConstraintParams pin;
    pin.actor = bodies[0]->GetHandle();
    pin.localPosition = {-0.1f, 0, 0};
    pin.targetPosition = {-0.1f, 10.0f, 0};
    scene->CreateRigidPivotPositionConstraint(pin, error);
    for (int i = 0; i + 1 < links; ++i) {
        RigidSphericalJointConstraintParams joint;
        joint.actorA = bodies[size_t(i)]->GetHandle();
        joint.actorB = bodies[size_t(i) + 1]->GetHandle();
        joint.localPosA = {0.1f, 0, 0};
        joint.localPosB = {-0.1f, 0, 0};
        scene->CreateRigidSphericalJointConstraint(joint, error);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int s = 0; s < steps; ++s) scene->Step(0.01);
    std::vector<uint32_t> bits;
    const auto add = [&](float v) { bits.push_back(std::bit_cast<uint32_t>(v)); };
    for (const Actor* body : bodies) {
        const TransformRT x = body->GetRootTransform();
        for (float v : {x.translation[0], x.translation[1], x.translation[2], x.rotation.x, x.rotation.y,
                        x.rotation.z, x.rotation.w})
            add(v);
        for (const NdArray<float, 3>& v : {body->GetLinearVelocity(error), body->GetAngularVelocity(error)})
            for (size_t k = 0; k < 3; ++k) add(v[k]);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    return bits;
}

// A chain long enough that its bodies' assembly, its joints' evaluation and the per-body passes
// around the solve could spread over the workers: whatever runs where, each link ends in the same
// bits as on the calling thread alone.
TEST(ConstraintThreads, ALongChainStepsToTheSameBitsOnWorkers) {
    constexpr int kLinks = 600;
    const std::vector<uint32_t> serial = ChainStateBits(0, kLinks, 10);
    for (const int workers : {2, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const std::vector<uint32_t> parallel = ChainStateBits(workers, kLinks, 10);
        ASSERT_EQ(parallel.size(), serial.size());
        size_t differing = 0;
        for (size_t i = 0; i < serial.size(); ++i) differing += parallel[i] != serial[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
    }
    // the far end fell: the chain moved
    EXPECT_LT(std::bit_cast<float>(serial[size_t(13 * (kLinks - 1) + 1)]), 9.99f);
}

}  // namespace tavik::tavik_constraint_threads_test
