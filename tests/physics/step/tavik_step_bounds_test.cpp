#include <world/tavik_common_components.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>
#include <step/tavik_step.h>
#include <contact/tavik_conservative_colliders.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>

#include <support/assert_capture.h>
#include <support/context_fixtures.h>
#include <support/cube_mesh.h>
#include <support/log_capture.h>

#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/contact_params.h>
#include <tavik/debug_draw.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/geometry/geometry_utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace tavik {
namespace tavik_step_bounds_test {

class StepBoundsTest : public test::SceneFixture {
protected:
    entt::registry& Registry() { return scene->GetRegistry(); }
    // A body with a unit sphere around its origin, now and at the start of the last step.
    entt::entity NewBody(bool relaxed = true) {
        entt::registry& reg = Registry();
        const entt::entity e = reg.create();
        reg.emplace<CConservativeStepBounds>(e).needsNextStepRelaxation = !relaxed;
        reg.emplace<CRootTransform>(e);
        reg.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = Sphere{{0, 0, 0}, 1};
        reg.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = Sphere{{0, 0, 0}, 1};
        return e;
    }
    void SetTime(double dt, double dtPrev) {
        CSceneTime& time = *Registry().ctx().find<CSceneTime>();
        time._deltaSeconds = dt;
        time._deltaSecondsPrev = dtPrev;
    }
    // The half width of the box along each axis and its centre, which must be symmetric.
    void ExpectBox(entt::entity e, NdArray<float, 3> centre, NdArray<float, 3> half) {
        const CConservativeStepBounds& bounds = Registry().get<CConservativeStepBounds>(e);
        for (int i = 0; i < 3; ++i) {
            // float sums of terms of order 1: a few ulps
            EXPECT_NEAR(bounds.min[i], centre[i] - half[i], 1e-6f) << i;
            EXPECT_NEAR(bounds.max[i], centre[i] + half[i], 1e-6f) << i;
        }
    }
};

TEST_F(StepBoundsTest, ABodyAtRestGetsTheAllowancesOnly) {
    SetTime(0.01, 0.01);
    const entt::entity plain = NewBody();
    const entt::entity falling = NewBody();
    Registry().emplace<TagUseGravity>(falling);
    const entt::entity padded = NewBody();
    ContactParams& contact = Registry().emplace<ContactParams>(padded);
    contact.penaltyThresholdDefault = 0.02f;
    contact.penaltyThresholdExtraPadding = 0.005f;
    contact.distanceErrorBound = 0.001f;
    UpdateConservativeStepBounds(Registry());
    // 400 dt² = 0.04, then 0.01 of fixed padding
    ExpectBox(plain, {0, 0, 0}, {1.05f, 1.05f, 1.05f});
    ExpectBox(falling, {0, 0, 0}, {1.05098f, 1.05098f, 1.05098f});
    ExpectBox(padded, {0, 0, 0}, {1.076f, 1.076f, 1.076f});
}

TEST_F(StepBoundsTest, TheFirstStepAddsThreeDiagonals) {
    SetTime(0.01, 0.01);
    const entt::entity e = NewBody(false);
    UpdateConservativeStepBounds(Registry());
    const float diagonal = 2 * std::sqrt(3.0f);
    ExpectBox(e, {0, 0, 0}, {1.05f + 3 * diagonal, 1.05f + 3 * diagonal, 1.05f + 3 * diagonal});
    EXPECT_FALSE(Registry().get<CConservativeStepBounds>(e).needsNextStepRelaxation);
    UpdateConservativeStepBounds(Registry());
    ExpectBox(e, {0, 0, 0}, {1.05f, 1.05f, 1.05f});
}

TEST_F(StepBoundsTest, MotionOfTheLastStepAndVelocitiesWiden) {
    SetTime(0.01, 0.02);
    const entt::entity moved = NewBody();
    Registry().get<CRootTransform>(moved).worldFromLocal.translation = {0.04f, 0, 0};
    // a rigid body spinning about its centre: the rigid term is Σ_j |W_ij| h_j, not zero
    const entt::entity spinning = NewBody();
    Registry().emplace<TagRigidActor>(spinning);
    Registry().emplace<CRigidState<TimeStep::Current>>(spinning);
    Registry().emplace<CRigidVel<TimeStep::Current>>(spinning).value.omega = Simd<float, 4>::Set(0, 0, 1, 0);
    UpdateConservativeStepBounds(Registry());
    // moved 0.04 in 0.02 s: speed 2, margin (2·2 + 4)·0.01 = 0.08
    ExpectBox(moved, {0.04f, 0, 0}, {1.09f, 1.09f, 1.09f});
    // speed 1 on x and y, 0 on z: the largest is 1, margin (2 + 4)·0.01
    ExpectBox(spinning, {0, 0, 0}, {1.07f, 1.07f, 1.07f});
}

// The fastest node of a soft or shell actor widens its box; of a rod node only the three
// position rates count, not the fourth (twist) value.
// A prediction reuses the box of the last one only for the same previous shape and transform: a
// shape or transform set in between is read anew. dt = dtPrev = 0.01: a box that moved by d gets
// 2 d / 0.01 + 4 of speed, times 0.01 of margin, plus 0.01 of padding.
TEST_F(StepBoundsTest, APredictionRereadsAShapeOrTransformSetSinceTheLast) {
    struct Case {
        const char* name;
        float previousRadius;  // both spheres start at radius 1 about the origin
        float currentRadius;
        float previousX;
        float half;  // of the box about the origin
    };
    const Case cases[] = {
        {"nothing changed", 1, 1, 0, 1.05f},
        // the previous box reaches 1 further on every side: 2 / 0.01 + 4 = 204, 2.04 of margin
        {"a wider previous shape", 2, 1, 0, 3.05f},
        // both shapes wider: nothing moved, the new shape's allowances only
        {"both shapes wider", 2, 2, 0, 2.05f},
        // 0.5 along x: 100 + 4 = 104, 1.04 of margin
        {"a previous transform moved", 1, 1, 0.5f, 2.05f},
    };
    SetTime(0.01, 0.01);
    for (const Case& c : cases) {
        const entt::entity e = NewBody();
        const entt::entity other = NewBody();
        UpdateConservativeStepBounds(Registry());
        ExpectBox(e, {0, 0, 0}, {1.05f, 1.05f, 1.05f});
        Registry().get<CBoundingVolume<TimeStep::Previous>>(e).localShape = Sphere{{0, 0, 0}, c.previousRadius};
        Registry().get<CBoundingVolume<TimeStep::Current>>(e).localShape = Sphere{{0, 0, 0}, c.currentRadius};
        Registry().get<CRootTransform>(e).worldFromLocalPrev.translation = {c.previousX, 0, 0};
        UpdateConservativeStepBounds(Registry());
        SCOPED_TRACE(c.name);
        ExpectBox(e, {0, 0, 0}, {c.half, c.half, c.half});
        // an entity moved to another's place in the storage is not taken for it
        Registry().destroy(other);
        Registry().destroy(e);
    }
}

TEST_F(StepBoundsTest, NodalSpeedsOfDeformableActorsWiden) {
    using Velocity = CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Default>, TimeStep::Current>;
    SetTime(0.01, 0.01);
    const auto withVelocities = [&](auto tag, std::vector<float> values) {
        const entt::entity e = NewBody();
        Registry().emplace<decltype(tag)>(e);
        Velocity& v = Registry().emplace<Velocity>(e);
        v.value.Resize(int(values.size()), 1);
        for (size_t i = 0; i < values.size(); ++i) v.value(int(i)) = values[i];
        return e;
    };
    const entt::entity soft = withVelocities(TagSoftActor{}, {0.5f, -3, 1, 0, 0, 2});
    const entt::entity shell = withVelocities(TagShellActor{}, {0, 0, 1.5f});
    const entt::entity rod = withVelocities(TagRodActor{}, {1, 0, 0, 50, 0, -2, 0, -60});
    UpdateConservativeStepBounds(Registry());
    // margin (2 · speed + 4) · 0.01, then 0.01
    ExpectBox(soft, {0, 0, 0}, {1.11f, 1.11f, 1.11f});
    ExpectBox(shell, {0, 0, 0}, {1.08f, 1.08f, 1.08f});
    ExpectBox(rod, {0, 0, 0}, {1.09f, 1.09f, 1.09f});
}

// Rigid bodies of assorted shapes, sizes, poses and spins keep every bit of their boxes when a
// deformable actor joins the scene: its tags are then looked for, and the storages of the rigid
// components no longer line up with the bounds (it has none), so each body's are looked up. The
// deformable's own box still counts its nodes' speed; each rigid box holds the body's current world
// box grown by more than the allowances.
TEST_F(StepBoundsTest, RigidBoxesDoNotDependOnDeformablesElsewhere) {
    using Velocity = CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Default>, TimeStep::Current>;
    using V = Simd<float, 4>;
    SetTime(0.01, 0.02);
    Obb tilted;
    tilted.transform.rotation = {V::Set(0.6f, -0.8f, 0, 0), V::Set(0.8f, 0.6f, 0, 0), V::Set(0, 0, 1, 0)};
    tilted.transform.translation = V::Set(0.1f, -0.2f, 0.3f, 1);
    tilted.halfExtents = V::Set(0.1f, 0.15f, 0.2f, 0);
    Aabb flat;
    flat.min = {-2, -0.05f, -1};
    flat.max = {2, 0.15f, 1.5f};
    const BoundingVolume shapes[] = {Sphere{{0.2f, 0, -0.1f}, 0.5f}, flat, tilted};
    std::vector<entt::entity> bodies;
    // over 64 bodies: more than one chunk where workers split them
    for (int i = 0; i < 150; ++i) {
        const entt::entity e = NewBody();
        entt::registry& reg = Registry();
        const float s = 0.25f + 0.5f * float(i % 7);  // sizes a factor 15 apart
        BoundingVolume shape = shapes[i % 3];
        if (auto* sphere = std::get_if<Sphere>(&shape)) sphere->radius *= s;
        if (auto* box = std::get_if<Obb>(&shape)) box->halfExtents = box->halfExtents * V(s);
        reg.get<CBoundingVolume<TimeStep::Current>>(e).localShape = shape;
        reg.get<CBoundingVolume<TimeStep::Previous>>(e).localShape = shape;
        CRootTransform& root = reg.get<CRootTransform>(e);
        const float a = 0.37f * float(i);
        const float q[4] = {std::sin(a), std::cos(2 * a), 0.3f, 1};
        const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        root.worldFromLocal.rotation = {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
        root.worldFromLocal.translation = {float(i % 10), float(i / 10) * 0.5f, -0.1f * float(i)};
        root.worldFromLocalPrev.translation = {float(i % 10) - 0.01f * float(i % 4), float(i / 10) * 0.5f, 0};
        reg.emplace<TagRigidActor>(e);
        reg.emplace<CRigidState<TimeStep::Current>>(e).value.translation = root.worldFromLocal.translation;
        RigidBodyVel& vel = reg.emplace<CRigidVel<TimeStep::Current>>(e).value;
        vel.vcom = V::Set(0.1f * float(i % 5), -0.2f, 0.05f * float(i % 3), 0);
        vel.omega = V::Set(3.0f * std::sin(a), -2.0f * std::cos(a), float(i % 9) - 4, 0);
        vel.vsym[0] = V::Set(0.01f, -0.02f, 0.03f, 0);
        vel.vsym[1] = V::Set(0.005f * float(i % 2), 0, -0.01f, 0);
        bodies.push_back(e);
    }
    UpdateConservativeStepBounds(Registry());
    std::vector<V> aloneMin, aloneMax;
    for (const entt::entity e : bodies) {
        aloneMin.push_back(Registry().get<CConservativeStepBounds>(e).min);
        aloneMax.push_back(Registry().get<CConservativeStepBounds>(e).max);
    }

    const entt::entity soft = NewBody();
    Registry().emplace<TagSoftActor>(soft);
    Velocity& v = Registry().emplace<Velocity>(soft);
    v.value.Resize(3, 1);
    v.value(0) = 0;  // a resize leaves its values as they were in memory
    v.value(1) = -3;
    v.value(2) = 0;
    UpdateConservativeStepBounds(Registry());
    // margin (2 · 3 + 4) · 0.01, then 0.01
    ExpectBox(soft, {0, 0, 0}, {1.11f, 1.11f, 1.11f});
    const float allowance = (400 * 0.01f) * 0.01f + 0.01f;
    for (size_t k = 0; k < bodies.size(); ++k) {
        SCOPED_TRACE(k);
        const CConservativeStepBounds& bounds = Registry().get<CConservativeStepBounds>(bodies[k]);
        const BoundingVolume& shape = Registry().get<CBoundingVolume<TimeStep::Current>>(bodies[k]).localShape;
        const Aabb world = GetAabb(TransformShape(Registry().get<CRootTransform>(bodies[k]).worldFromLocal, shape));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bounds.min[i], aloneMin[k][i]) << i;
            EXPECT_EQ(bounds.max[i], aloneMax[k][i]) << i;
            // a spin widens the box beyond the allowances alone
            EXPECT_LT(bounds.min[i], world.min[i] - allowance) << i;
            EXPECT_GT(bounds.max[i], world.max[i] + allowance) << i;
        }
    }
}

TEST_F(StepBoundsTest, ADeformableActorWithoutVelocitiesIsAFailedCheck) {
    SetTime(0.01, 0.01);
    const entt::entity e = NewBody();
    Registry().emplace<TagSoftActor>(e);
    test::AssertCapture capture;
    UpdateConservativeStepBounds(Registry());
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "!velocityPerDofLocal.empty()");
    ExpectBox(e, {0, 0, 0}, {1.05f, 1.05f, 1.05f});
}

// The diagnostic stays quiet while the padded bounds are inside the step box and names the actor
// and the distance once they leave it; an island checks its actors.
TEST_F(StepBoundsTest, TheDiagnosticReportsAnActorOutsideItsStepBox) {
    SetTime(0.01, 0.01);
    const entt::entity e = NewBody();
    UpdateConservativeStepBounds(Registry());
    test::LogCapture log;
    CheckConservativeStepBounds(Registry(), e);
    EXPECT_TRUE(log.Texts(LogChannel::Info).empty());
    // 0.25 past the box's +x side of 1.05
    Registry().get<CRootTransform>(e).worldFromLocal.translation = {0.3f, 0, 0};
    const entt::entity island = Registry().create();
    Registry().emplace<TagIsland>(island);
    Registry().emplace<CIslandDescendants>(island).actors = {e};
    CheckConservativeStepBounds(Registry(), island);
    const std::vector<std::string> lines = log.Texts(LogChannel::Info);
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = "[WARNING] Actor " + std::to_string(entt::to_integral(e)) +
                                 " (\" no name\") has moved outside of the expected CConservativeStepBounds by a "
                                 "distance of 0.25. Island culling may be incorrect.";
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
}

TEST_F(StepBoundsTest, AnInfiniteStepMakesEveryBoxUnbounded) {
    SetTime(std::numeric_limits<double>::infinity(), 0.01);
    const entt::entity e = NewBody(false);
    UpdateConservativeStepBounds(Registry());
    const CConservativeStepBounds& bounds = Registry().get<CConservativeStepBounds>(e);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bounds.min[i], -std::numeric_limits<float>::infinity());
        EXPECT_EQ(bounds.max[i], std::numeric_limits<float>::infinity());
    }
    EXPECT_TRUE(bounds.needsNextStepRelaxation);
}

// A previous step single precision cannot take (0 in float, or none at all) tells no speed: the
// boxes hold everything, with no failed check.
TEST_F(StepBoundsTest, APreviousStepSinglePrecisionCannotTakeMakesEveryBoxUnbounded) {
    for (const double previous : {0.0, 1e-300, -0.01, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(previous);
        SetTime(0.01, previous);
        const entt::entity e = NewBody();
        test::AssertCapture capture;
        UpdateConservativeStepBounds(Registry());
        EXPECT_TRUE(capture.Reports().empty());
        const CConservativeStepBounds& bounds = Registry().get<CConservativeStepBounds>(e);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bounds.min[i], -std::numeric_limits<float>::infinity());
            EXPECT_EQ(bounds.max[i], std::numeric_limits<float>::infinity());
        }
    }
}

// Falling, spinning boxes in one layer, and with `chain` a two-link articulated chain beside them (the rigid
// passes then run apart from the step boxes); `drawn` shows the step boxes in the debug draw.
class UnreadStepBoundsTest : public testing::Test {
protected:
    struct World {
        Context* context = CreateContext(0);
        SceneImpl* scene = static_cast<SceneImpl*>(context->CreateScene("boxes"));
        std::vector<Actor*> actors;
        ~World() { DestroyContext(context); }
        entt::registry& Registry() { return scene->GetRegistry(); }
        const CStepBoundsUse& Use() { return *Registry().ctx().find<CStepBoundsUse>(); }
        entt::entity EntityOf(const Actor* actor) {
            Error error;
            return GetEntity(Registry(), actor->GetHandle(), error);
        }
    };

    static void Build(World& w, bool chain, bool drawn, bool selfContact = false) {
        Error error;
        w.scene->EnableLayerContactSymmetric("boxes", "boxes", selfContact, error);
        const ShapeHandle box = test::CubeMesh(*w.context, 0.2f, error);
        for (int i = 0; i < 4; ++i) {
            RigidActorParams params;
            params.layer = "boxes";
            params.shape = box;
            params.density = 1000.0f;
            params.worldFromLocal.translation = {0.5f * float(i), 2.0f, 0};
            params.linearVelocity = NdArray<float, 3>{1.0f, 0.5f * float(i), 0};
            params.angularVelocity = NdArray<float, 3>{0, 0, 3.0f};
            w.actors.push_back(w.scene->CreateRigidActor(params, error));
        }
        if (chain) {
            ArticulatedActorParams params;
            for (int i = 0; i < 2; ++i) {
                ArticulatedLinkParams link;
                link.parentLink = i - 1;
                link.shape = box;
                link.layer = "boxes";
                link.density = 1000.0f;
                link.parentJointFromLink.translation = {0.2f, 0, 0};
                ArticulatedJointParams joint;
                joint.type = ArticulatedJointType::Revolute;
                joint.axis = {0, 0, 1};
                params.links.emplace_back(link);
                params.joints.emplace_back(joint);
            }
            w.actors.push_back(w.scene->CreateArticulatedActor(params, error));
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
        if (drawn) {
            DebugDraw& draw = *w.scene->GetDebugDraw();
            draw.SetSystemEnabled(draw.FindSystem("Actor AABB World (conservative)"), true);
            draw.SetEnabled(true);
        }
    }

    // Whether the actor's world box lies inside its step box.
    static bool Inside(World& w, const Actor* actor) {
        Error error;
        const Aabb box = actor->GetWorldAabb(error);
        const CConservativeStepBounds& bounds = w.Registry().get<CConservativeStepBounds>(w.EntityOf(actor));
        for (int i = 0; i < 3; ++i)
            if (!(bounds.min[i] <= box.min[i] && box.max[i] <= bounds.max[i])) return false;
        return true;
    }
};

// Where no contact can happen the step leaves the boxes as they were and ends as it did when it
// made them (the debug draw of the boxes has them made), whether or not the rigid passes run
// beside the boxes; contact switched on has them made again at the next step.
TEST_F(UnreadStepBoundsTest, UnreadBoxesAreSkippedWithoutChangingTheStep) {
    for (const bool chain : {false, true}) {
        SCOPED_TRACE(chain ? "boxes and a chain" : "boxes alone");
        World skipped, made;
        Build(skipped, chain, false);
        Build(made, chain, true);
        for (int s = 0; s < 30; ++s) {
            skipped.scene->Step(0.01);
            made.scene->Step(0.01);
        }
        EXPECT_TRUE(skipped.Use().skipped);
        EXPECT_FALSE(made.Use().skipped);
        for (size_t a = 0; a < skipped.actors.size(); ++a) {
            const TransformRT x = skipped.actors[a]->GetRootTransform(), y = made.actors[a]->GetRootTransform();
            EXPECT_EQ(std::memcmp(&x.rotation, &y.rotation, sizeof(x.rotation)), 0) << a;
            EXPECT_EQ(std::memcmp(&x.translation, &y.translation, sizeof(x.translation)), 0) << a;
        }
        for (size_t a = 0; a < 4; ++a) {
            EXPECT_TRUE(Inside(made, made.actors[a])) << a;
            // never made: far from the box that fell and moved
            EXPECT_FALSE(Inside(skipped, skipped.actors[a])) << a;
        }
        // nothing was culled by the boxes left behind
        {
            test::LogCapture log;
            for (const Actor* actor : skipped.actors) CheckConservativeStepBounds(skipped.Registry(), skipped.EntityOf(actor));
            EXPECT_TRUE(log.Texts(LogChannel::Info).empty());
        }
        Error error;
        skipped.scene->EnableLayerContactSymmetric("boxes", "boxes", true, error);
        skipped.scene->Step(0.01);
        EXPECT_FALSE(skipped.Use().skipped);
        for (size_t a = 0; a < 4; ++a) EXPECT_TRUE(Inside(skipped, skipped.actors[a])) << a;
    }
}

// Any reader of the boxes has them made: actors whose layers may touch, a static collider, the
// debug draw of the boxes.
TEST_F(UnreadStepBoundsTest, AnyReaderHasTheBoxesMade) {
    struct Case {
        const char* name;
        bool selfContact, ground, drawn, unread;
    };
    for (const Case& c : {Case{"no reader", false, false, false, true}, Case{"self contact", true, false, false, false},
                          Case{"a static plane", false, true, false, false}, Case{"debug draw", false, false, true, false}}) {
        SCOPED_TRACE(c.name);
        World w;
        Build(w, false, c.drawn, c.selfContact);
        if (c.ground) test::AddGroundPlane(*w.context, *w.scene);
        w.scene->Step(0.01);
        CStepBoundsUse use = w.Use();
        EXPECT_EQ(contact::StepBoundsUnread(w.Registry(), use), c.unread);
        EXPECT_EQ(w.Use().skipped, c.unread);
        for (const Actor* actor : w.actors) EXPECT_EQ(Inside(w, actor), !c.unread);
    }
}

}  // namespace tavik_step_bounds_test
}  // namespace tavik
