// Two-way contact of articulated links with free rigid bodies through the whole step. A link's
// contact force reaches the actor's reduced DoFs through its block of the articulated Jacobian;
// the references are the same scenes built of free rigid cubes, and the momentum of bodies that
// only push on each other.
#include "articulated_scenes.h"

#include <rigid/tavik_rigid_components.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik {
namespace tavik_articulated_contact_test {

constexpr double kH = 0.01;

class ArticulatedContact : public test::ArticulatedSceneFixture {
protected:
    void Plane() {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        scene->CreateRigidActor(ground, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // A free unit cube of density 1000 with a mesh collider.
    Actor* RigidCube(NdArray<float, 3> at, NdArray<float, 3> velocity = {0, 0, 0}) {
        RigidActorParams params;
        params.shape = Cube();
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = at;
        params.linearVelocity = velocity;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // A one-link actor whose root joint of `type` (axis y) holds a unit cube with a mesh collider
    // at `at`.
    Actor* LinkCube(ArticulatedJointType type, NdArray<float, 3> at) {
        ArticulatedActorParams params;
        AddLink(params, type, -1, {0, 0, 0}, true, {0, 1, 0});
        params.links[0].colliderType = ColliderType::Mesh;
        params.worldFromRoot.translation = at;
        return Create(params);
    }
    NdArray<float, 3> LinkCentre(const Actor* actor, size_t link = 0) {
        const TransformRT& com = Registry().get<CRigidState<TimeStep::Current>>(Links(actor).actors[link]).value;
        return {com.translation[0], com.translation[1], com.translation[2]};
    }
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) scene->Step(kH);
    }
};

// A free cube resting on a link that rests on the plane: the link carries the cube's weight into
// the plane, so both sink as the bottom and top cubes of a rigid stack of two do. Without the
// cube's force the link would rest 0.3 mm higher, and the cube would fall into it. The rigid cube
// is made first in one row, so the actor's DoFs do not start the island.
TEST_F(ArticulatedContact, ALinkCarriesACubeAsARigidBodyDoes) {
    Plane();
    std::vector<Actor*> stack = {RigidCube({0, 0.5f, 0}), RigidCube({0, 1.5f, 0})};
    Run(100);
    const float bottom = stack[0]->GetRootTransform().translation[1];
    const float top = stack[1]->GetRootTransform().translation[1];
    for (Actor* a : stack) scene->DestroyActor(a->GetHandle());
    struct Case {
        const char* name;
        ArticulatedJointType joint;
        bool cubeFirst;
    };
    for (const Case& c : {Case{"free root, cube made first", ArticulatedJointType::Free, true},
                          Case{"free root, link made first", ArticulatedJointType::Free, false},
                          Case{"prismatic root, cube made first", ArticulatedJointType::Prismatic, true},
                          Case{"prismatic root, link made first", ArticulatedJointType::Prismatic, false}}) {
        SCOPED_TRACE(c.name);
        Actor* cube = c.cubeFirst ? RigidCube({0, 1.5f, 0}) : nullptr;
        Actor* link = LinkCube(c.joint, {0, 0.5f, 0});
        ASSERT_NE(link, nullptr);
        if (cube == nullptr) cube = RigidCube({0, 1.5f, 0});
        Run(100);
        EXPECT_NEAR(LinkCentre(link)[1], bottom, 2e-5f);
        EXPECT_NEAR(cube->GetRootTransform().translation[1], top, 2e-5f);
        EXPECT_NEAR(cube->GetRootTransform().translation[0], 0.0f, 1e-4f);
        scene->DestroyActor(cube->GetHandle());
        scene->DestroyActor(link->GetHandle());
    }
}

// Without gravity, a free cube thrown onto the child of a free root with a revolute joint: the
// three unit cubes (mass 1000, inertia 1000/6 about any axis) only push on each other, so their
// linear and angular momentum stay what they were while the hit turns and carries the pair. A
// contact wrench on the wrong reduced DoFs, or with the wrong lever, changes them.
TEST_F(ArticulatedContact, AStruckLinkKeepsTheMomentumOfThePair) {
    scene->SetGravity({0, 0, 0});
    SetNewton(1e-6f, 10);
    Actor* cube = RigidCube({1.8f, 2.5f, 0.2f}, {0, -2, 0});
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0}, true);
    AddLink(params, ArticulatedJointType::Revolute, 0, {1.5f, 0, 0}, true);
    for (ArticulatedLinkParams& link : params.links) link.colliderType = ColliderType::Mesh;
    Actor* pair = Create(params);
    ASSERT_NE(pair, nullptr);
    std::vector<entt::entity> bodies = {Entity(cube)};
    for (entt::entity link : Links(pair).actors) bodies.push_back(link);

    constexpr double kMass = 1000, kInertia = 1000.0 / 6;
    const auto momentum = [&] {
        std::vector<double> p(6, 0.0);  // linear, then angular about the origin
        for (entt::entity e : bodies) {
            const TransformRT& x = Registry().get<CRigidState<TimeStep::Current>>(e).value;
            const RigidBodyVel& v = Registry().get<CRigidVel<TimeStep::Current>>(e).value;
            const double r[3] = {x.translation[0], x.translation[1], x.translation[2]};
            const double u[3] = {kMass * v.vcom[0], kMass * v.vcom[1], kMass * v.vcom[2]};
            for (int i = 0; i < 3; ++i) p[size_t(i)] += u[i];
            p[3] += r[1] * u[2] - r[2] * u[1] + kInertia * v.omega[0];
            p[4] += r[2] * u[0] - r[0] * u[2] + kInertia * v.omega[1];
            p[5] += r[0] * u[1] - r[1] * u[0] + kInertia * v.omega[2];
        }
        return p;
    };
    const std::vector<double> p0 = momentum();
    EXPECT_NEAR(p0[1], -2000.0, 1e-3);
    Run(150);
    // the cube has handed on part of its momentum, the pair turns
    Error error;
    EXPECT_GT(cube->GetLinearVelocity(error)[1], -1.5f);
    const RigidBodyVel& child = Registry().get<CRigidVel<TimeStep::Current>>(bodies[2]).value;
    EXPECT_LT(child.vcom[1], -0.2f);
    const std::vector<double> p = momentum();
    // 2000 kg m/s to start with, 3600 kg m²/s about z
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(p[i], p0[i], 2.0) << i;
}

// Contact switched off between an articulated actor and the plane reaches its links only with
// IncludeNestedActors::Yes: a link cube resting on the plane falls through it then, and stays up
// with No, which switches the one pair of the two handles. Either way the other direction stays.
TEST_F(ArticulatedContact, AContactSwitchWithNestedActorsReachesTheLinks) {
    Error error;
    RigidActorParams groundParams;
    groundParams.isStatic = true;
    groundParams.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    const Actor* ground = scene->CreateRigidActor(groundParams, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (const IncludeNestedActors include : {IncludeNestedActors::No, IncludeNestedActors::Yes}) {
        const bool nested = include == IncludeNestedActors::Yes;
        SCOPED_TRACE(nested ? "nested actors included" : "the actor alone");
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {2, 0, 0});
        params.worldFromRoot.translation = {0, 0.5f, 0};
        Actor* arm = Create(params);
        ASSERT_NE(arm, nullptr);
        scene->EnableActorContactSymmetric(arm->GetHandle(), ground->GetHandle(), false, include, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_FALSE(scene->IsActorContactEnabled(arm->GetHandle(), ground->GetHandle(), error));
        const Span<const ActorHandle> links = arm->GetNestedLinkActors(error);
        ASSERT_EQ(links.size(), 2u);
        for (const ActorHandle link : links) {
            EXPECT_EQ(scene->IsActorContactEnabled(link, ground->GetHandle(), error), !nested);
            EXPECT_EQ(scene->IsActorContactEnabled(ground->GetHandle(), link, error), !nested);
            EXPECT_TRUE(scene->IsActorContactEnabled(link, link, error));
        }
        Run(100);
        const float y = LinkCentre(arm)[1];
        if (nested) EXPECT_LT(y, -1.0f);
        else EXPECT_NEAR(y, 0.5f, 0.01f);
        ASSERT_TRUE(error.IsOK()) << error.message;
        scene->DestroyActor(arm->GetHandle());
    }
}

}  // namespace tavik_articulated_contact_test
}  // namespace tavik
