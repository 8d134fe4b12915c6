// Rigid bodies resting and sliding on a static plane through the whole step: broad phase, the
// detection of the cube's contact samples against the plane collider and the one-way response in
// the rigid block. The references are the penalty model's closed forms (rest depth from k g g' =
// m g / area) and Coulomb's law.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_components.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <step/tavik_solve.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <scene/tavik_context.h>
#include <tavik/actor.h>
#include <tavik/query.h>
#include <scene/tavik_scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/sliding_cube.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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
    Actor* Cube(float y, NdArray<float, 3> velocity = {0, 0, 0}, const ContactParams& contact = {}, float x = 0,
                float z = 0) {
        RigidActorParams params;
        params.contact = contact;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {x, y, z};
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

// Contact goes by layers and by actor pairs: with "ball" against "ground" disabled (two layers)
// the cube falls through the plane, below -1 in 150 steps; enabled again it rests on the plane;
// with the pair of actors disabled it falls through once more.
TEST_F(RigidOnPlaneTest, LayersAndActorPairsSwitchContactOnAndOff) {
    struct Case {
        const char* name;
        bool layersOn, pairOn;
        bool rests;
    };
    const Case cases[] = {{"layers disabled", false, true, false},
                          {"layers enabled", true, true, true},
                          {"actor pair disabled", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        plane->SetContactLayer("ground");
        scene->EnableLayerContactSymmetric("ground", "ball", c.layersOn, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(scene->GetNumContactLayers(), 2);
        EXPECT_EQ(scene->IsLayerContactEnabled("ball", "ground"), c.layersOn);
        Actor* cube = Cube(0.6f);
        cube->SetContactLayer("ball");
        EXPECT_EQ(cube->GetContactLayer(), "ball");
        scene->EnableActorContactSymmetric(cube->GetHandle(), plane->GetHandle(), c.pairOn, IncludeNestedActors::No, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        Run(150);
        const float y = cube->GetRootTransform().translation[1];
        if (c.rests) {
            EXPECT_GE(y, 0.49f);
            EXPECT_LE(y, 0.51f);
        } else {
            EXPECT_LT(y, -1.0f);
        }
        scene->DestroyActor(cube->GetHandle());
    }
}

// Normal damping calibrated for a restitution of 0.5 at the impact speed of a 0.1 m drop, on both
// the cube and the plane: the rebound climbs at most e^2 = 0.25 of the drop.
TEST_F(RigidOnPlaneTest, ACalibratedDampingTakesTheReboundDown) {
    const float impact = std::sqrt(2 * 9.8f * 0.1f);
    Error error;
    ContactParams damped;
    damped.normalViscousDampingCoefficient = experimental::CalibrateNormalViscousDampingCoefficient(0.5f, impact, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    plane->SetContactParams(damped, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Actor* cube = Cube(0.6f, {0, 0, 0}, damped);
    float lowest = 1, highestAfter = 0;
    bool bounced = false;
    for (int i = 0; i < 60; ++i) {
        Run(1);
        const float y = cube->GetRootTransform().translation[1];
        const float vy = cube->GetLinearVelocity(error)[1];
        lowest = std::min(lowest, y);
        bounced = bounced || (lowest < 0.5f && vy > 0);
        if (bounced) highestAfter = std::max(highestAfter, y);
    }
    EXPECT_LT(lowest, 0.5f);
    EXPECT_LE(highestAfter - 0.49888f, 0.25f * 0.1f);
    EXPECT_NEAR(cube->GetRootTransform().translation[1], 0.49888f, 3e-4f);
}

// A cube sliding on its face loses mu g dt a step and stops after 0.398 m.
TEST_F(RigidOnPlaneTest, ASlidingCubeLosesMuGEveryStepAndStops) {
    test::ExpectSlidingCubeLosesMuGEveryStepAndStops(
        *scene, [&](float y, const NdArray<float, 3>& velocity) { return Cube(y, velocity); },
        [&](int steps) { Run(steps); });
}

// A sphere mesh of radius 0.5 thrown at 2 m/s without spin slips under mu g until its contact
// point stops, then rolls at 5/7 of the speed, whatever mu (4 %: the mesh is a polyhedron, whose
// inertia and rolling differ from a ball's by about that).
TEST_F(RigidOnPlaneTest, AThrownSphereSlipsThenRollsAtFiveSevenths) {
    Error error;
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    scene->SetSolverParams(solver, error);
    RigidActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::SphereSurface(0.5f, 16, 32)));
    params.colliderType = ColliderType::Mesh;
    params.density = 1000.0f;
    params.worldFromLocal.translation = {0, 0.4916f, 0};
    params.linearVelocity = NdArray<float, 3>{2, 0, 0};
    Actor* ball = scene->CreateRigidActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // it starts at the polyhedron's rest height; the slip lasts (2 - 10/7) / (mu g) = 0.117 s
    Run(10);
    EXPECT_NEAR((2 - ball->GetLinearVelocity(error)[0]) / 10, 0.049f, 0.049f * 0.04f);
    Run(10);
    EXPECT_NEAR(ball->GetLinearVelocity(error)[0], 2.0f * 5 / 7, 2.0f * 5 / 7 * 0.04f);
}

// Five unit cubes stacked on the plane, each resting on the one below through two-way contact
// (both faces' samples against the other's mesh): every contact layer carries the weight above it,
// so the layers sink the penalty depths of 9800 N, 19600 N, ... on top of one another.
TEST_F(RigidOnPlaneTest, FiveStackedCubesRestOnTheirPenaltyDepths) {
    std::vector<Actor*> cubes;
    for (int i = 0; i < 5; ++i) cubes.push_back(Cube(0.5f + float(i)));
    Run(100);
    const float expected[] = {0.49801f, 1.49655f, 2.49525f, 3.49413f, 4.49330f};
    for (int i = 0; i < 5; ++i) {
        const TransformRT pose = cubes[size_t(i)]->GetRootTransform();
        EXPECT_NEAR(pose.translation[1], expected[i], 1e-3f) << "cube " << i;
        EXPECT_NEAR(pose.translation[0], 0.0f, 1e-3f) << "cube " << i;
    }
}

// 27 cubes dropped as a 3 x 3 x 3 block with gaps: they land on the plane and on each other and
// settle with every cube above the plane, layers resting a cube apart; two scenes stepped alike
// end bit for bit alike.
TEST_F(RigidOnPlaneTest, TwentySevenDroppedCubesSettleAndRepeatBitForBit) {
    const auto drop = [this](std::vector<Actor*>& cubes) {
        for (int i = 0; i < 27; ++i)
            cubes.push_back(Cube(0.6f + 1.1f * float(i / 9), {0, 0, 0}, ContactParams{}, 1.1f * float(i % 3),
                                 1.1f * float(i / 3 % 3)));
    };
    std::vector<Actor*> cubes;
    drop(cubes);
    Run(70);
    Error error;
    for (int i = 0; i < 27; ++i) {
        const TransformRT pose = cubes[size_t(i)]->GetRootTransform();
        EXPECT_GT(pose.translation[1], 0.49f + float(i / 9) * 0.99f) << "cube " << i;
        EXPECT_LT(pose.translation[1], 0.51f + float(i / 9) * 1.01f) << "cube " << i;
        EXPECT_LT(std::abs(cubes[size_t(i)]->GetLinearVelocity(error)[1]), 0.01f) << "cube " << i;
    }
    // a second scene of the same context: the same steps give the same bits
    SceneImpl* first = scene;
    scene = static_cast<SceneImpl*>(context->CreateScene("again"));
    Error ground;
    RigidActorParams params;
    params.isStatic = true;
    params.shape = context->CreatePlaneShape({0, 1, 0}, 0, ground);
    scene->CreateRigidActor(params, ground);
    std::vector<Actor*> again;
    drop(again);
    Run(70);
    for (int i = 0; i < 27; ++i) {
        const TransformRT a = cubes[size_t(i)]->GetRootTransform(), b = again[size_t(i)]->GetRootTransform();
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(TransformRT)), 0) << "cube " << i;
    }
    scene = first;
}

// The plane's push on the lower cube of a stack, summed from the per-point forces that a
// contact query keeps: the weight of everything above the plane, 9800 N per cube (2 %, the
// solve's stop and the settling of the stack).
TEST_F(RigidOnPlaneTest, ThePlaneCarriesTheWeightOfTheStack) {
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        std::vector<Actor*> cubes;
        for (int i = 0; i < count; ++i) cubes.push_back(Cube(0.49888f + 0.9985f * float(i)));
        Error error;
        cubes[0]->RegisterQuery(QueryType::TotalContactForce, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        Run(30);
        const entt::registry& reg = scene->GetRegistry();
        const auto e = static_cast<entt::entity>(static_cast<uint32_t>(cubes[0]->GetHandle().value));
        const auto& weights = reg.get<CContactSamples<TimeStep::Current>>(e).samples.weights;
        NdArray<float, 3> total{0, 0, 0};
        for (const ActiveCollision& record : reg.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e)) {
            ASSERT_EQ(record.result.forcePerUnitArea.size(), record.result.sampleIndices.size());
            for (size_t k = 0; k < record.result.sampleIndices.size(); ++k)
                for (int i = 0; i < 3; ++i)
                    total[size_t(i)] += weights[size_t(record.result.sampleIndices[k])] * record.result.forcePerUnitArea[k][size_t(i)];
        }
        EXPECT_NEAR(total[1], 9800.0f * float(count), 0.02f * 9800.0f * float(count));
        EXPECT_NEAR(total[0], 0.0f, 20.0f);
        EXPECT_NEAR(total[2], 0.0f, 20.0f);
        for (Actor* cube : cubes) scene->DestroyActor(cube->GetHandle());
    }
}

constexpr const char* kNotReady =
    "If you registered the query, then the results should be available after the next simulation step.";

// The contact queries read through the actor: the plane's push on a resting cube is its weight,
// and on the lower cube of a 2-stack the weight of both, while the upper cube pushes the lower one
// down by its own (the pair seen from both sides gives opposite forces). The contact points carry
// the same forces, at the penalty depth below the plane, with the plane's normal.
TEST_F(RigidOnPlaneTest, TheContactQueriesReportTheWeightsCarried) {
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        std::vector<Actor*> cubes;
        for (int i = 0; i < count; ++i) cubes.push_back(Cube(0.49888f + 0.9985f * float(i)));
        Error error;
        for (const QueryType type : {QueryType::TotalContactForce, QueryType::ContactPoints, QueryType::SdfDistances})
            for (Actor* cube : cubes) cube->RegisterQuery(type, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        Run(30);
        const float weight = 9800.0f;
        const NdArray<float, 3> total = cubes[0]->GetContactForceWorld(error);
        const NdArray<float, 3> fromPlane = cubes[0]->GetContactForceFromActorWorld(plane, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_NEAR(fromPlane[1], weight * float(count), 0.02f * weight * float(count));
        EXPECT_NEAR(total[1], weight, 0.02f * weight);
        for (const int i : {0, 2}) {
            EXPECT_NEAR(total[size_t(i)], 0.0f, 20.0f);
            EXPECT_NEAR(fromPlane[size_t(i)], 0.0f, 20.0f);
        }
        // a cube at rest on its face: no turning moment about its centre
        const NdArray<float, 3> torque = cubes[0]->GetContactTorqueWorld(error);
        for (const float t : torque) EXPECT_NEAR(t, 0.0f, 20.0f);
        if (count == 2) {
            const NdArray<float, 3> down = cubes[0]->GetContactForceFromActorWorld(cubes[1], error);
            const NdArray<float, 3> up = cubes[1]->GetContactForceFromActorWorld(cubes[0], error);
            EXPECT_NEAR(down[1], -weight, 0.02f * weight);
            for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(up[i], -down[i], 1e-3f * weight) << i;
        }
        const Span<const QueryContactPoint> points = cubes[0]->GetContactPoints(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        NdArray<float, 3> sum{0, 0, 0};
        int onPlane = 0;
        for (const QueryContactPoint& point : points) {
            for (size_t i = 0; i < 3; ++i) sum[i] += point.force[i];
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(point.posB[i], point.posA[i] - point.distance * point.normal[i], 1e-5f);
            if (point.actorB != plane->GetHandle().value) continue;
            ++onPlane;
            EXPECT_EQ(point.actorA, cubes[0]->GetHandle().value);
            EXPECT_NEAR(point.normal[1], 1.0f, 1e-5f);
            EXPECT_NEAR(point.posA[1], point.distance, 1e-5f);
            EXPECT_LT(point.distance, 0.0f);
            EXPECT_NEAR(point.pointVelocityA[1], 0.0f, 1e-2f);
            EXPECT_GT(point.intWeight, 0.0f);
        }
        EXPECT_GT(onPlane, 0);
        // the lower cube's points: its own on the plane and on the upper cube, and the upper
        // cube's on it, whose forces act on the upper cube
        if (count == 1) {
            EXPECT_NEAR(sum[1], total[1], 1e-3f * weight);
        }
        const SdfDistancesResult distances = cubes[0]->GetSdfDistances(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_GE(distances.sampleIndices.size(), size_t(onPlane));
        for (const float d : distances.distances) EXPECT_LT(d, 0.01f);
        for (Actor* cube : cubes) scene->DestroyActor(cube->GetHandle());
    }
}

// Before the first step a registered query has no results and says so; a cancelled one is no
// longer filled, while the actor's other queries still are.
TEST_F(RigidOnPlaneTest, AContactQueryIsFilledFromItsFirstStepUntilCancelled) {
    Actor* cube = Cube(0.49888f);
    Error error;
    const QueryHandle total = cube->RegisterQuery(QueryType::TotalContactForce, error);
    const QueryHandle points = cube->RegisterQuery(QueryType::ContactPoints, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    cube->GetContactForceWorld(error);
    ASSERT_FALSE(error.IsOK());
    EXPECT_STREQ(error.message, kNotReady);
    Error before;
    EXPECT_TRUE(cube->GetContactPoints(before).empty());
    EXPECT_STREQ(before.message, kNotReady);

    Run(2);
    Error filled;
    EXPECT_FALSE(cube->GetContactPoints(filled).empty());
    EXPECT_GT(cube->GetContactForceWorld(filled)[1], 0.0f);
    ASSERT_TRUE(filled.IsOK()) << filled.message;

    cube->CancelQuery(points);
    Run(1);
    Error cancelled;
    EXPECT_TRUE(cube->GetContactPoints(cancelled).empty());
    EXPECT_STREQ(cancelled.message, kNotReady);
    Error kept;
    EXPECT_NEAR(cube->GetContactForceWorld(kept)[1], 9800.0f, 0.02f * 9800.0f);
    EXPECT_TRUE(kept.IsOK()) << kept.message;

    // with no contact query left the per-point forces are no longer kept either
    cube->CancelQuery(total);
    Run(1);
    Error gone;
    cube->GetContactForceWorld(gone);
    EXPECT_STREQ(gone.message, kNotReady);
    const entt::registry& reg = scene->GetRegistry();
    const auto e = static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value));
    for (const ActiveCollision& record : reg.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e))
        EXPECT_TRUE(record.result.forcePerUnitArea.empty());
}

// The blocks below are checked without friction: the Newton solve's Coulomb block is fitted by
// design, and friction rocks a sliding cube so that samples sit at the contact threshold, where
// the force of the lagged normal force jumps as a sample enters contact. Normal damping stays in.
// The blocks leave out the rotation of the lever arms, a term of |f| |r| four orders below the
// penalty and inertia entries; float residuals of 1e4 N differenced over 2e-6 give about 1e3 of
// noise: the tolerance of 2e-3 of the largest entry covers both.
// Central differences of the island residual in the DoFs of every body of `cubes` against the
// island block; a body's increments are its world translation and world rotation vector about the
// centre of mass.
void ExpectBlockIsTheResidualDerivative(SceneImpl& scene, const std::vector<Actor*>& cubes) {
    entt::registry& reg = scene.GetRegistry();
    std::vector<entt::entity> bodies;
    for (const Actor* cube : cubes) bodies.push_back(static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value)));
    const entt::entity island = reg.get<CIslandMemberInfo>(bodies[0]).island;
    const CIslandDescendants& descendants = reg.get<CIslandDescendants>(island);
    const int n = reg.get<CIslandDofInfo>(island).dofsSize;
    ASSERT_EQ(n, 6 * int(bodies.size()));
    std::vector<TransformRT> base;
    for (const entt::entity e : bodies) base.push_back(reg.get<CRigidState<TimeStep::Current>>(e).value);
    // body b moved by `step` along its DoF j
    const auto assemble = [&](int dof, float step, Matrix<float, -1, 1>& r, Matrix<float, -1, -1>& H) {
        for (size_t b = 0; b < bodies.size(); ++b) {
            TransformRT pose = base[b];
            if (dof >= 0 && reg.get<CDofOffset>(bodies[b]).dofsOffset == dof - dof % 6) {
                const int j = dof % 6;
                if (j < 3) {
                    pose.translation[size_t(j)] += step;
                } else {
                    NdArray<float, 3> phi{0, 0, 0};
                    phi[size_t(j - 3)] = step;
                    pose.rotation = Normalize(Multiply(Quaternion{0.5f * phi[0], 0.5f * phi[1], 0.5f * phi[2], 1}, pose.rotation));
                }
            }
            reg.get<CRigidState<TimeStep::Current>>(bodies[b]).value = pose;
            rigid::ComputeRootTransformCurrent(reg.get<CRigidBodyInertia>(bodies[b]),
                                               reg.get<CRigidState<TimeStep::Current>>(bodies[b]),
                                               reg.get<CRootTransform>(bodies[b]));
        }
        solver::AssembleIsland(reg, island, descendants, r, H);
    };
    Matrix<float, -1, 1> r0, plus, minus;
    r0.Resize(n);
    plus.Resize(n);
    minus.Resize(n);
    Matrix<float, -1, -1> H, none;
    H.Resize(n, n);
    assemble(-1, 0, r0, H);
    float largest = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) largest = std::max(largest, std::abs(H(i, j)));
    // 2^-19: a whole number of float steps at every coordinate below 4, so the step taken is the
    // step the difference is divided by
    const float eps = 1.9073486e-6f;
    for (int j = 0; j < n; ++j) {
        assemble(j, eps, plus, none);
        assemble(j, -eps, minus, none);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR((plus(i) - minus(i)) / (2 * eps), H(i, j), 2e-3f * largest) << "row " << i << " column " << j;
    }
    assemble(-1, 0, r0, none);
}

ContactParams DampedWithoutFriction() {
    ContactParams damped;
    damped.coulombFrictionCoefficient = 0;
    damped.normalViscousDampingCoefficient = 0.5f;
    return damped;
}

// One cube sliding on the plane: the one-way contact in the cube's 6 x 6 block.
TEST_F(RigidOnPlaneTest, TheIslandBlockIsTheDerivativeOfItsResidual) {
    Error error;
    plane->SetContactParams(DampedWithoutFriction(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Actor* cube = Cube(0.49888f, {2, 0, 0}, DampedWithoutFriction());
    Run(3);
    ExpectBlockIsTheResidualDerivative(*scene, {cube});
}

// Two cubes settling on each other: the rigid pair's wrenches and its 12 x 12 block of two-way
// contact, with the one-way contact of the lower cube on the plane. The upper cube stays inside
// the lower one's top face: past an edge the mesh distance curves, a term the response's
// derivative leaves out by design.
TEST_F(RigidOnPlaneTest, TheRigidPairBlockIsTheDerivativeOfItsResidual) {
    Error error;
    plane->SetContactParams(DampedWithoutFriction(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Actor* lower = Cube(0.49888f, {0, 0, 0}, DampedWithoutFriction());
    Actor* upper = Cube(1.4985f, {0, -0.1f, 0}, DampedWithoutFriction());
    Run(3);
    ExpectBlockIsTheResidualDerivative(*scene, {lower, upper});
}

// Counts of every contact record an actor keeps from step to step.
struct ContactRecordCounts {
    size_t potentialAsync = 0, potentialSync = 0, activeAsync = 0, activeSync = 0, collidingJacs = 0, colliderJacs = 0;
};

ContactRecordCounts CountContactRecords(const entt::registry& reg, const Actor& actor) {
    const auto e = static_cast<entt::entity>(static_cast<uint32_t>(actor.GetHandle().value));
    const auto count = [](const auto* records) -> size_t { return records == nullptr ? 0 : records->size(); };
    const auto listed = [](const auto* list) -> size_t { return list == nullptr ? 0 : list->colliders.size(); };
    return {listed(reg.try_get<CPotentialColliders<ContactType::Async>>(e)),
            listed(reg.try_get<CPotentialColliders<ContactType::Sync>>(e)),
            count(reg.try_get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e)),
            count(reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e)),
            count(reg.try_get<CCollJacs<CollRole::Colliding>>(e)),
            count(reg.try_get<CCollJacs<CollRole::Collider>>(e))};
}

// A cube stacked on another on the plane holds one-way and two-way contact records; once the
// cubes leave contact (lifted apart, or their pairs disabled) every record of both is dropped,
// none kept stale from the last step in contact.
TEST_F(RigidOnPlaneTest, ActorsThatLeaveContactDropTheirContactRecords) {
    struct Case {
        const char* name;
        bool lift;
    };
    for (const Case& c : {Case{"lifted apart", true}, Case{"pairs disabled", false}}) {
        SCOPED_TRACE(c.name);
        Actor* lower = Cube(0.49888f);
        Actor* upper = Cube(1.4985f);
        Run(5);
        const entt::registry& reg = scene->GetRegistry();
        const ContactRecordCounts lowerBefore = CountContactRecords(reg, *lower);
        const ContactRecordCounts upperBefore = CountContactRecords(reg, *upper);
        // the plane is one-way contact of the lower cube; the cubes touch each other two-way
        EXPECT_GT(lowerBefore.activeAsync, 0u);
        EXPECT_GT(lowerBefore.activeSync + upperBefore.activeSync, 0u);
        EXPECT_GT(lowerBefore.collidingJacs + upperBefore.collidingJacs, 0u);
        EXPECT_GT(lowerBefore.colliderJacs + upperBefore.colliderJacs, 0u);

        Error error;
        if (c.lift) {
            TransformRT high;
            high.translation = {0, 10, 0};
            lower->SetRootTransform(high, error);
            high.translation = {0, 15, 0};
            upper->SetRootTransform(high, error);
        } else {
            scene->EnableActorContactSymmetric(lower->GetHandle(), plane->GetHandle(), false, IncludeNestedActors::No,
                                               error);
            scene->EnableActorContactSymmetric(lower->GetHandle(), upper->GetHandle(), false, IncludeNestedActors::No,
                                               error);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            Run(1);
            for (const Actor* cube : {lower, upper}) {
                const ContactRecordCounts after = CountContactRecords(reg, *cube);
                EXPECT_EQ(after.potentialAsync, 0u);
                EXPECT_EQ(after.potentialSync, 0u);
                EXPECT_EQ(after.activeAsync, 0u);
                EXPECT_EQ(after.activeSync, 0u);
                EXPECT_EQ(after.collidingJacs, 0u);
                EXPECT_EQ(after.colliderJacs, 0u);
            }
        }
        scene->DestroyActor(upper->GetHandle());
        scene->DestroyActor(lower->GetHandle());
    }
}

// Explicit normals carry stage-start contacts the current search misses into the pair record;
// the contact queries read those records and need one collider rotation per pair or per contact
// on every step of a box that tumbles, bounces and leaves the plane.
TEST_F(RigidOnPlaneTest, ContactQueriesOfATumblingBoxWithExplicitNormalsStepToTheEnd) {
    struct Throw {
        float height;
        NdArray<float, 3> velocity;
        NdArray<float, 3> spin;
    };
    const Throw throws[] = {{0.9f, {1.5f, 0, 0.5f}, {4, 1, 6}},
                            {0.6f, {0, 0, 0}, {20, 0, 3}},
                            {1.2f, {3, -2, 0}, {0, 2, 15}},
                            {0.55f, {0, 3, 0}, {10, 5, 0}}};
    for (const bool preset : {false, true})
        for (const Throw& t : throws) {
            SCOPED_TRACE(std::string(preset ? "improved convergence settings" : "explicit normals") + ", height " +
                         std::to_string(t.height));
            TearDown();
            SetUp();
            Error error;
            if (preset)
                experimental::ApplyImprovedConvergenceSettings(scene, error);
            else
                UseExplicitNormals(true);
            ASSERT_TRUE(error.IsOK()) << error.message;
            Actor* cube = Cube(t.height);
            ASSERT_NE(cube, nullptr);
            for (const QueryType type : {QueryType::ContactPoints, QueryType::SdfDistances, QueryType::TotalContactForce})
                cube->RegisterQuery(type, error);
            cube->SetVelocity(t.velocity, t.spin, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            size_t touched = 0;
            for (int i = 0; i < 200; ++i) {
                scene->Step(0.01);
                const Span<const QueryContactPoint> points = cube->GetContactPoints(error);
                ASSERT_TRUE(error.IsOK()) << error.message;
                touched = std::max(touched, points.size());
                for (const QueryContactPoint& point : points) {
                    EXPECT_NEAR(point.normal[1], 1.0f, 1e-4f) << i;
                    EXPECT_TRUE(std::isfinite(point.posA[1])) << i;
                }
            }
            EXPECT_GT(touched, 0u);
        }
}

}  // namespace rigid_contact_scene_test
}  // namespace tavik
