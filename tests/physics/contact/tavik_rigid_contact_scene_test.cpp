// Rigid bodies resting and sliding on a static plane through the whole step: broad phase, the
// detection of the cube's contact samples against the plane collider and the one-way response in
// the rigid block. The references are the penalty model's closed forms (rest depth from k g g' =
// m g / area) and Coulomb's law.
#include <contact/tavik_active_collisions.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_island.h>
#include <step/tavik_solve.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <scene/tavik_context.h>
#include <tavik/actor.h>
#include <scene/tavik_scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tavik {
namespace rigid_contact_scene_test {

class RigidOnPlaneTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        Error error;
        RigidActorParams ground;
        ground.name = "ground";
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        plane = scene->CreateRigidActor(ground, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    void UseExplicitNormals(bool on) {
        SolverParams params = scene->GetSolverParams();
        params.experimentalEval.explicitNormals = on;
        Error error;
        scene->SetSolverParams(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // A unit cube of density 1000 with a mesh collider, its centre at `y`.
    Actor* Cube(float y, NdArray<float, 3> velocity = {0, 0, 0}, const ContactParams& contact = {}) {
        RigidActorParams params;
        params.contact = contact;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0, y, 0};
        params.linearVelocity = velocity;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) scene->Step(0.01);
    }

    Actor* plane = nullptr;
};

// 9800 N over the unit face is k g(x) g'(x) = 9800 Pa with k = 1e9, threshold 0.001 and the
// smoothing half distance 0.005: the face sinks 0.00112 below the plane. The tolerance covers the
// step's penalty discretization of the face (two triangles, a few points each) and the Newton stop.
TEST_F(RigidOnPlaneTest, ADroppedCubeComesToRestOnThePenaltyDepth) {
    for (const bool explicitNormals : {false, true}) {
        SCOPED_TRACE(explicitNormals ? "explicit normals" : "lagged normals");
        UseExplicitNormals(explicitNormals);
        Actor* cube = Cube(0.6f);
        Run(60);
        Error error;
        const TransformRT pose = cube->GetRootTransform();
        EXPECT_NEAR(pose.translation[1], 0.49888f, 3e-4f);
        EXPECT_NEAR(pose.translation[0], 0.0f, 1e-4f);
        EXPECT_NEAR(pose.translation[2], 0.0f, 1e-4f);
        const NdArray<float, 3> v = cube->GetLinearVelocity(error);
        EXPECT_LT(std::abs(v[1]), 1e-3f);
        scene->DestroyActor(cube->GetHandle());
    }
}

// Coulomb friction of mu = 0.5 (both sides' default) takes mu g dt = 0.049 m/s a step from a cube
// sliding on its face; it stops after v^2 / (2 mu g) = 0.408 m less the regularized fall-off near
// rest, 0.398 m. The regularized friction starts every step stuck (the guess is the last pose), so
// the solve is given the iterations to converge; the cube rocks on its six bottom samples, which
// moves single steps by a few percent, so the loss is checked over the slide.
TEST_F(RigidOnPlaneTest, ASlidingCubeLosesMuGEveryStepAndStops) {
    Error error;
    SolverParams params = scene->GetSolverParams();
    params.nonLinearSolver.maxIter = 30;
    scene->SetSolverParams(params, error);
    Actor* cube = Cube(0.49888f, {2, 0, 0});
    Run(30);
    EXPECT_NEAR((2.0f - cube->GetLinearVelocity(error)[0]) / 30, 0.049f, 0.049f * 0.03f);
    Run(30);
    EXPECT_LT(std::abs(cube->GetLinearVelocity(error)[0]), 0.01f);
    EXPECT_NEAR(cube->GetRootTransform().translation[0], 0.398f, 0.015f);
    EXPECT_NEAR(cube->GetRootTransform().translation[1], 0.49888f, 3e-4f);
}

// The island block with one-way contact against central differences of its residual, for a cube
// sliding with normal damping and no friction (the Newton solve's fitted Coulomb block is an
// approximation by design). Increments are world translations and world rotation vectors about the
// centre of mass. The block leaves out the rotation of the lever arms, a term of |f| |r| four
// orders below the penalty and inertia entries; float residuals of 1e4 N differenced over 2e-6
// give about 1e3 of noise: the tolerance of 2e-3 of the largest entry covers both.
TEST_F(RigidOnPlaneTest, TheIslandBlockIsTheDerivativeOfItsResidual) {
    ContactParams damped;
    damped.coulombFrictionCoefficient = 0;
    damped.normalViscousDampingCoefficient = 0.5f;
    Error error;
    plane->SetContactParams(damped, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Actor* cube = Cube(0.49888f, {2, 0, 0}, damped);
    Run(3);
    entt::registry& reg = scene->GetRegistry();
    const auto e = static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value));
    const entt::entity island = reg.get<CIslandMemberInfo>(e).island;
    const CIslandDescendants& descendants = reg.get<CIslandDescendants>(island);
    const TransformRT base = reg.get<CRigidState<TimeStep::Current>>(e).value;
    const auto assemble = [&](int j, float step, Matrix<float, -1, 1>& r, Matrix<float, -1, -1>& H) {
        TransformRT pose = base;
        if (j < 3) pose.translation[size_t(j)] += step;
        else {
            NdArray<float, 3> phi{0, 0, 0};
            phi[size_t(j - 3)] = step;
            pose.rotation = Multiply(Quaternion{0.5f * phi[0], 0.5f * phi[1], 0.5f * phi[2], 1}, base.rotation);
            pose.rotation = Normalize(pose.rotation);
        }
        reg.get<CRigidState<TimeStep::Current>>(e).value = pose;
        rigid::ComputeRootTransformCurrent(reg.get<CRigidBodyInertia>(e), reg.get<CRigidState<TimeStep::Current>>(e),
                                           reg.get<CRootTransform>(e));
        solver::AssembleIsland(reg, island, descendants, r, H);
    };
    Matrix<float, -1, 1> r0;
    r0.Resize(6);
    Matrix<float, -1, -1> H, none;
    H.Resize(6, 6);
    assemble(0, 0, r0, H);
    float largest = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) largest = std::max(largest, std::abs(H(i, j)));
    const float eps = 2e-6f;
    for (int j = 0; j < 6; ++j) {
        Matrix<float, -1, 1> plus, minus;
        plus.Resize(6);
        minus.Resize(6);
        assemble(j, eps, plus, none);
        assemble(j, -eps, minus, none);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR((plus(i) - minus(i)) / (2 * eps), H(i, j), 2e-3f * largest) << "row " << i << " column " << j;
    }
    assemble(0, 0, r0, none);
}

}  // namespace rigid_contact_scene_test
}  // namespace tavik
