// The backward forms of the actor getters and setters over accumulators the tests fill, in a
// scene tagged differentiable after its actors were made.
#include "physics/articulated/articulated_scenes.h"

#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_common_components.h>

#include <contact/tavik_active_collisions.h>
#include <tavik/actor.h>
#include <tavik/query.h>
#include <tavik/pose_controller_params.h>
#include <tavik_core/solvers/differentiable_components.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik {
namespace tavik_actor_backward_test {

// Runs the backward functions of diffsim on live actors and compares what they leave with values
// worked out by hand or rebuilt from the Jacobian. A getter's backward form takes the gradient of
// the value read and adds it to the state gradient of the actor, or of the owning chain for a
// link; for contact forces it adds to adjoints kept on the contact records. A setter's backward
// form goes the other way: it reads an accumulator and writes the gradient of the setter's
// argument into a caller's buffer. Tests therefore make their actors, tag the scene, put values in
// an accumulator through Fill or a getter's backward form, and only then read results. The derived
// contact fixture also steps the scene before tagging it, since its gradients need contacts to
// land on.
class ActorBackward : public test::ArticulatedSceneFixture {
protected:
    // The six inertia numbers pack a symmetric matrix, with the diagonal at positions 0, 3 and 5.
    // The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
    // value.
    Actor* Body(NdArray<float, 3> center = {0, 0, 0}) {
        RigidActorParams params;
        params.shape = Cube();
        params.centerOfMass = center;
        params.momentOfInertia = NdArray<float, 6>{100, 0, 0, 100, 0, 100};
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // Two links and nine DoFs: 0 to 5 belong to the free root, 6 to 8 to the ball joint of link 1.
    // The sizes 9 and 12 (two links of six rows) used by the tests follow from this shape.
    Actor* Chain() {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Spherical, 0, {0, -1, 0});
        return Create(params);
    }
    // The tag sits in the registry's context, so it holds for the whole scene and not for one
    // actor.
    void MakeDifferentiable() { Registry().ctx().emplace<TagDifferentiableScene>(); }
    // Overwrites the accumulator instead of adding to it, and creates the component if the actor
    // has none yet. The length is taken from the values, so the caller must pass the layout that
    // the backward function under test expects.
    template <typename Accumulator>
    void Fill(const Actor* actor, const std::vector<float>& values) {
        GradientVector& v = Registry().get_or_emplace<Accumulator>(Entity(actor)).value;
        v.Resize(isize(values));
        std::copy(values.begin(), values.end(), v.data());
    }
    // An actor without the component gives an empty vector, which lets a test tell "nothing was
    // ever accumulated" from a gradient of zeros.
    std::vector<float> StateGradient(const Actor* actor) {
        const CDiffStateGrad* g = Registry().try_get<CDiffStateGrad>(Entity(actor));
        if (g == nullptr) return {};
        return std::vector<float>(g->value.data(), g->value.data() + g->value.Rows());
    }
};

TEST_F(ActorBackward, TheCommonOpening) {
    Actor* body = Body();
    const float seven[7] = {1, 2, 3, 0, 0, 0, 0};
    // Actor and gradient are both valid here, so the untagged scene is the one reason for refusal.
    Error notDifferentiable;
    diffsim::GetCenterOfMassTransformBackward(body, seven, notDifferentiable);
    EXPECT_STREQ(notDifferentiable.message, "The scene is not differentiable");
    MakeDifferentiable();
    Error null;
    diffsim::GetCenterOfMassTransformBackward(nullptr, seven, null);
    EXPECT_STREQ(null.message, "Invalid actor");
    // Left uninitialised on purpose of the case: the call below gets an Error that has already
    // failed, and the buffer is not read afterwards.
    float out[7];
    Error set;
    set.SetFirstError("earlier", __FILE__, __LINE__);
    diffsim::SetCenterOfMassTransformBackward(body, out, set);
    EXPECT_STREQ(set.message, "earlier");
    EXPECT_TRUE(StateGradient(body).empty());
}

TEST_F(ActorBackward, TransformGradientsOfARigidBody) {
    const NdArray<float, 3> r = {0.5f, -0.25f, 0.125f};
    Actor* body = Body(r);
    MakeDifferentiable();
    // Three translation entries, then four for the quaternion. The state gradient has six entries
    // instead, three linear and three for a turn, so the two layouts cannot be compared index by
    // index past the third.
    const float g[7] = {1, 2, 3, 0, 0, 0, 0};
    Error error;
    diffsim::GetCenterOfMassTransformBackward(body, g, error);
    EXPECT_EQ(StateGradient(body), (std::vector<float>{1, 2, 3, 0, 0, 0}));
    // The second call must add to the first, so entry 0 goes from 1 to 2. Overwriting would leave
    // it at 1.
    diffsim::GetCenterOfMassTransformBackward(body, g, error);
    EXPECT_EQ(StateGradient(body), (std::vector<float>{2, 4, 6, 0, 0, 0}));
    // the root frame sits at -r: a turn of the centre-of-mass frame by d moves it by r x d
    Actor* other = Body(r);
    diffsim::GetRootTransformBackward(other, g, error);
    // From t · (r x d) = d · (t x r), the gradient with respect to the turn d is t x r. With t =
    // (1, 2, 3) and r = (0.5, -0.25, 0.125) it is (1, 1.375, -1.25).
    const Eigen::Vector3d t(1, 2, 3), lever = t.cross(Eigen::Vector3d(r[0], r[1], r[2]));
    const std::vector<float> state = StateGradient(other);
    ASSERT_EQ(state.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(state[size_t(i)], float(t[i]));
        EXPECT_NEAR(state[size_t(3 + i)], lever[i], 1e-6);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;

    float out[7];
    // Reads the accumulator of the first body, which holds the doubled gradient; the other body
    // has its own. The rotational part is zero there, so all four quaternion entries come out
    // zero.
    diffsim::SetCenterOfMassTransformBackward(body, out, error);
    const float expected[7] = {2, 4, 6, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]);
}

TEST_F(ActorBackward, TransformRefusalsAccumulateNothing) {
    Actor* body = Body();
    MakeDifferentiable();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> g;
        const char* message;
    };
    // The first gradient has the length of a state gradient, six, where a transform needs seven.
    // The second has the right length and a NaN behind three finite entries.
    for (const Case& k : {Case{{1, 2, 3, 0, 0, 0}, "gradOutput size must be 7."},
                          Case{{1, 2, 3, 0, nan, 0, 0}, "gradOutput must be finite."}}) {
        Error error;
        diffsim::GetRootTransformBackward(body, k.g, error);
        EXPECT_STREQ(error.message, k.message);
    }
    // The finite 1, 2, 3 ahead of the NaN must not have been added either, so the whole input has
    // to be checked before the first write.
    EXPECT_TRUE(StateGradient(body).empty());
}

TEST_F(ActorBackward, ALinkPassesItsGradientToItsOwner) {
    Actor* chain = Chain();
    MakeDifferentiable();
    const entt::entity linkEntity = Links(chain).actors[1];
    // A link is an entity of its own, so an actor handle can be built from the scene's handle and
    // that entity.
    Actor* link = scene->GetActor(MakeHandle<ActorHandle>(scene->GetHandle(), linkEntity));
    const float g[7] = {1, -2, 0.5f, 0, 0, 0, 0};
    Error error;
    diffsim::GetCenterOfMassTransformBackward(link, g, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The link keeps no gradient itself; its contribution must show up on the chain, in the
    // chain's nine DoFs.
    EXPECT_TRUE(StateGradient(link).empty());
    const articulated::JacobianMatrix& J = Registry().get<CArticulatedJacobian>(Entity(chain)).value;
    const std::vector<float> state = StateGradient(chain);
    ASSERT_EQ(state.size(), 9u);
    for (int c = 0; c < 9; ++c) {
        float expected = 0;
        // Each link has six Jacobian rows, linear before angular, so link 1 has its linear rows at
        // 6, 7 and 8. The chain's gradient is the transposed Jacobian times g, and the angular
        // rows 9 to 11 drop out because g has no rotational part.
        for (int k = 0; k < 3; ++k) expected += J(6 + k, c) * g[k];
        EXPECT_NEAR(state[size_t(c)], expected, 1e-6f) << c;
    }
    float out[3], angular[3];
    Error standalone;
    diffsim::SetVelocityBackward(link, out, angular, standalone);
    EXPECT_STREQ(standalone.message, "Only standalone rigid actors are supported.");
}

// Read as a pose gradient and written back as one, a rotation-vector gradient comes back the same
// at a turned ball joint.
TEST_F(ActorBackward, ArticulatedPoseGradientsRoundTrip) {
    Actor* chain = Chain();
    // The root stays unturned while the ball joint is turned by sqrt(0.09 + 0.64 + 1.21), about
    // 1.39 rad. At zero rotation the two forms of gradient agree, and the conversion would go
    // untested.
    const std::vector<float> pose = {0, 0, 0, 0, 0, 0, 0.3f, -0.8f, 1.1f};
    ErrorAssert placed;
    const ArticulatedShapeInfo info =
        Registry().get<CArticulatedBodyShape>(Entity(chain)).shape->GetArticulatedShapeInfo();
    // The stored pose has its own dimension, separate from the nine DoFs, so the buffer is sized
    // from the chain's properties and filled by the conversion below.
    std::vector<float> reduced(size_t(Registry().get<CArticulatedProps>(Entity(chain)).value.reducedPoseDim));
    articulated::ConvertDofsToPose(
        info.jointTypes, info.dofInfos,
        Span<const ArticulatedPoseInfo>(Registry().get<CArticulatedJointPoseInfo>(Entity(chain)).value),
        articulated::ConstVectorView(pose.data(), isize(pose)),
        articulated::VectorView(reduced.data(), isize(reduced)));
    articulated::compound::SetArticulatedBodyPose(Registry(), Entity(chain), reduced, placed);
    MakeDifferentiable();
    const std::vector<float> g = {1, 2, 3, 4, 5, 6, 0.7f, -0.2f, 0.4f};
    Error error;
    diffsim::GetArticulatedPoseBackward(chain, g, error);
    const std::vector<float> lie = StateGradient(chain);
    ASSERT_EQ(lie.size(), 9u);
    // Exact equality holds because the root's rotation vector is zero, where the conversion is the
    // identity.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lie[i], g[i]);
    // Makes sure that the ball joint's gradient really changed. Without this, two conversions that
    // both did nothing would pass the round trip.
    EXPECT_GT(std::abs(lie[6] - g[6]) + std::abs(lie[7] - g[7]), 0.05f);
    std::vector<float> back(9);
    diffsim::SetArticulatedPoseFromJointsBackward(chain, back, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(back[i], g[i], 1e-5f) << i;
    Error size;
    diffsim::GetArticulatedPoseBackward(chain, std::vector<float>(8, 0.0f), size);
    EXPECT_STREQ(size.message, "gradOutput size must equal GetNumDofs().");
}

TEST_F(ActorBackward, JointVelocityGradientCarriesTheLinksThroughTheJacobian) {
    Actor* chain = Chain();
    MakeDifferentiable();
    // Nine joint entries, followed by six for each of the two links.
    std::vector<float> d(9 + 12);
    // Runs from -0.7 to 1.3 in steps of 0.1, so no two entries are equal and a shifted or swapped
    // index shows in the result.
    for (size_t i = 0; i < d.size(); ++i) d[i] = 0.1f * float(i) - 0.7f;
    Fill<CDiffDerivedStepGrad>(chain, d);
    std::vector<float> out(9);
    Error error;
    diffsim::SetArticulatedJointVelocitiesBackward(chain, out, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const articulated::JacobianMatrix& J = Registry().get<CArticulatedJacobian>(Entity(chain)).value;
    const double dt = 0.01;
    for (int c = 0; c < 9; ++c) {
        // A joint velocity acts directly through its own entry and through the links it moves, so
        // the result is dt (d_joints + Jᵀ d_links). The link entries start at offset 9, after the
        // joints.
        double expected = d[size_t(c)];
        for (int k = 0; k < 12; ++k) expected += double(J(k, c)) * d[size_t(9 + k)];
        EXPECT_NEAR(out[size_t(c)], dt * expected, 1e-6) << c;
    }
}

TEST_F(ActorBackward, ExternalForceGradientsCheckEveryIndexFirst) {
    Actor* chain = Chain();
    MakeDifferentiable();
    // Each value is 10 plus its DoF index, so an output names the DoF it was read from.
    Fill<CDiffForceGrad>(chain, {10, 11, 12, 13, 14, 15, 16, 17, 18});
    struct Case {
        std::vector<int32_t> dofs;
        size_t out;
        const char* message;
    };
    // In {0, 99} and {0, -1} the first index is good. A function that wrote while still checking
    // would already have changed the first output, which the loop over -1 below would catch.
    for (const Case& k :
         {Case{{2, 2}, 2, "External force DoF indices must be unique."}, Case{{0, 99}, 2, "DOF index out of range."},
          Case{{0, -1}, 2, "DOF index out of range."}, Case{{0, 1}, 3, "Sizes do not match."}}) {
        std::vector<float> out(k.out, -1.0f);
        Error error;
        diffsim::SetExternalForcesOnDofsBackward(chain, k.dofs, out, error);
        EXPECT_STREQ(error.message, k.message);
        for (float x : out) EXPECT_EQ(x, -1.0f);
    }
    std::vector<float> out(3);
    // Unsorted on purpose of the check: outputs follow the order of the request, so DoFs 8, 0 and
    // 4 give 18, 10 and 14.
    const std::vector<int32_t> dofs = {8, 0, 4};
    Error error;
    diffsim::SetExternalForcesOnDofsBackward(chain, dofs, out, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(out, (std::vector<float>{18, 10, 14}));
}

TEST_F(ActorBackward, VelocityGradientOfARigidBody) {
    Actor* body = Body();
    MakeDifferentiable();
    Fill<CDiffDerivedStepGrad>(body, {1, 2, 3, 4, 5, 6});
    float linear[3], angular[3];
    Error error;
    diffsim::SetVelocityBackward(body, linear, angular, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 3; ++i) {
        // The first three entries are linear and the last three angular, each scaled by the 0.01
        // step: angular[0] is 0.01 · 4 = 0.04.
        EXPECT_FLOAT_EQ(linear[i], 0.01f * float(1 + i));
        EXPECT_FLOAT_EQ(angular[i], 0.01f * float(4 + i));
    }
}

// The target setters' gradients follow the owner record: after SetArticulatedTargetVelocity and
// SetArticulatedTargetPose in one step, the new- and old-target gradients together, at the target
// pose; after a reset, zeros; the target velocity's is -dt times the old-target gradient.
TEST_F(ActorBackward, TargetSettersFollowTheOwnerRecord) {
    Actor* chain = Chain();
    MakeDifferentiable();
    Error error;
    PoseControllerParams gains;
    gains.jointTracking.emplace_back(PoseTrackingParams{100, 1, -1});
    chain->AddPoseController(gains, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity e = Entity(chain);
    // get requires the component to exist already, so this lookup has to come after the controller
    // was added in the tagged scene.
    CDiffTargetPoseGrad& grads = Registry().get<CDiffTargetPoseGrad>(e);
    // The two gradients follow different formulas, so using one in place of the other changes the
    // result.
    for (int i = 0; i < 9; ++i) {
        grads.newPose(i) = 0.3f * float(i) - 1.0f;
        grads.oldPose(i) = std::cos(float(i));
    }
    // the rotation-vector form of a Lie row g at rotation vector v is g Jl(v)
    const auto transported = [](const std::vector<double>& g, const std::vector<float>& pose) {
        std::vector<double> out = g;
        // Offsets 3 and 6 are where the rotation vectors of the root and of the ball joint start.
        // The root's translation, entries 0 to 2, passes through unchanged.
        for (const size_t r : {size_t(3), size_t(6)}) {
            const Eigen::Vector3d v(pose[r], pose[r + 1], pose[r + 2]);
            // The formula below divides by t² and t³, so a zero rotation vector would give NaN.
            // The targets used here have norms of about 0.75 and 1.07.
            const double t = v.norm();
            Eigen::Matrix3d K;
            K << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
            const Eigen::Matrix3d Jl = Eigen::Matrix3d::Identity() + (1 - std::cos(t)) / (t * t) * K +
                                       (t - std::sin(t)) / (t * t * t) * K * K;
            const Eigen::RowVector3d row = Eigen::RowVector3d(g[r], g[r + 1], g[r + 2]) * Jl;
            for (int j = 0; j < 3; ++j) out[r + size_t(j)] = row[j];
        }
        return out;
    };
    const std::vector<float> target = {0.1f, 0.2f, -0.3f, 0.4f, -0.2f, 0.6f, -0.5f, 0.3f, 0.9f};
    const std::vector<float> velocity(9, 0.5f);
    // The velocity is set before the pose, with no step between them. The expected values below
    // depend on this order.
    chain->SetArticulatedTargetVelocity(velocity, error);
    chain->SetArticulatedTargetPose(target, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<float> out(9);
    diffsim::SetArticulatedTargetPoseBackward(chain, out, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<double> sum(9);
    // Entry 0 is -1 + cos 0 = 0, while either gradient alone would give -1 or 1 there.
    for (int i = 0; i < 9; ++i) sum[size_t(i)] = double(grads.newPose(i)) + grads.oldPose(i);
    std::vector<double> expected = transported(sum, target);
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[i], 1e-5) << i;

    diffsim::SetArticulatedTargetVelocityBackward(chain, out, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<double> old(9);
    // Only the old target depends on the velocity, lying dt · velocity behind the target, hence
    // the factor -dt. Entry 0 is -0.01 · cos 0 = -0.01.
    for (int i = 0; i < 9; ++i) old[size_t(i)] = -0.01 * double(grads.oldPose(i));
    expected = transported(old, target);
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;

    // a reset owns the targets: neither setter gets anything
    chain->ResetArticulatedTargetPose(target, error);
    for (const auto backward : {&diffsim::SetArticulatedTargetPoseBackward, &diffsim::SetArticulatedTargetVelocityBackward}) {
        // Starting from -1 tells zeros that were written from a buffer left alone.
        std::vector<float> zeros(9, -1.0f);
        backward(chain, zeros, error);
        EXPECT_EQ(zeros, std::vector<float>(9, 0.0f));
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
}

// The force adjoints a contact-force gradient leaves are exact for the query's sum: over every
// contact of the scene, Σ adjoint · forcePerUnitArea = g · (the force read). A stack of two cubes
// on a plane has both kinds of pair: with the static plane and between the cubes, where one cube
// is the collider.
class ContactForceBackward : public ActorBackward {
protected:
    void SetUp() override {
        ActorBackward::SetUp();
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        plane = scene->CreateRigidActor(ground, error);
        for (int i = 0; i < 2; ++i) {
            RigidActorParams params;
            params.shape = Cube();
            params.colliderType = ColliderType::Mesh;
            // Puts the cube centres at heights 0.49888 and 1.49738, one straight above the other.
            params.worldFromLocal.translation = {0, 0.49888f + 0.9985f * float(i), 0};
            cubes[i] = scene->CreateRigidActor(params, error);
            cubes[i]->RegisterQuery(QueryType::TotalContactForce, error);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
        // The contact records that the tests read come from these steps. The tag is set only
        // afterwards, so the steps themselves run in an untagged scene.
        for (int i = 0; i < 30; ++i) scene->Step(0.01);
        MakeDifferentiable();
    }
    // Async and Sync records are separate component types, so both views must be walked or part of
    // the contacts would drop out of the sums. Records are passed by mutable reference because
    // ClearAdjoints changes them.
    template <typename F>
    void ForEachRecord(const F& f) {
        for (const entt::entity e : Registry().view<CActiveCollisions<ContactType::Async, TimeStep::Current>>())
            for (ActiveCollision& record : Registry().get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e))
                f(record.result);
        for (const entt::entity e : Registry().view<CActiveCollisions<ContactType::Sync, TimeStep::Current>>())
            for (ActiveCollision& record : Registry().get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e))
                f(record.result);
    }
    double AdjointTimesForce() {
        double sum = 0;
        ForEachRecord([&](const ContactDetectionResult& r) {
            // The bound is the number of adjoints, not of contacts: a record that no backward call
            // has reached has an empty list and adds nothing.
            for (size_t i = 0; i < r.forceAdjoints.size(); ++i)
                for (size_t k = 0; k < 3; ++k) sum += double(r.forceAdjoints[i][k]) * r.forcePerUnitArea[i][k];
        });
        return sum;
    }
    // Counts contacts, or only the adjoints stored on them. A count of zero with adjoints means
    // that no backward call has left anything.
    int NumContacts(bool withAdjoint) {
        int count = 0;
        ForEachRecord([&](const ContactDetectionResult& r) {
            count += int(withAdjoint ? r.forceAdjoints.size() : r.sampleIndices.size());
        });
        return count;
    }
    // Backward calls add to the adjoints, so what an earlier case left would be counted into the
    // next sum unless cleared first.
    void ClearAdjoints() {
        ForEachRecord([](ContactDetectionResult& r) { r.forceAdjoints.clear(); });
    }
    Actor* plane = nullptr;
    Actor* cubes[2] = {};
};

TEST_F(ContactForceBackward, AdjointsAreExactForTheForceRead) {
    const float g[3] = {0.3f, -1.2f, 0.7f};
    const auto dot = [&](const NdArray<float, 3>& f) { return double(g[0]) * f[0] + double(g[1]) * f[1] + double(g[2]) * f[2]; };
    // Without contacts the sums would be empty and the checks of this test would say nothing.
    ASSERT_GT(NumContacts(false), 0);
    struct Case {
        const char* name;
        int actor;
        Actor* other;  // null: the total
    };
    // The last two cases read the same pair from either side, so both the collider's and the other
    // cube's role in it are covered, including the sign of the force.
    for (const Case& k : {Case{"lower total", 0, nullptr}, Case{"upper total", 1, nullptr},
                          Case{"lower from plane", 0, plane}, Case{"lower from upper", 0, cubes[1]},
                          Case{"upper from lower", 1, cubes[0]}}) {
        SCOPED_TRACE(k.name);
        ClearAdjoints();
        Error error;
        const NdArray<float, 3> force = k.other == nullptr ? cubes[k.actor]->GetContactForceWorld(error)
                                                           : cubes[k.actor]->GetContactForceFromActorWorld(k.other, error);
        if (k.other == nullptr)
            diffsim::GetContactForceWorldBackward(cubes[k.actor], g, error);
        else
            diffsim::GetContactForceFromActorWorldBackward(cubes[k.actor], k.other, g, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const double expected = dot(force);
        // Keeps the comparison below from passing on a force near zero.
        EXPECT_GT(std::abs(expected), 100.0);
        // Mostly a relative bound: for an expected value of 1000 it allows 0.1 + 0.001.
        EXPECT_NEAR(AdjointTimesForce(), expected, 1e-4 * std::abs(expected) + 1e-3);
    }
    // twice adds twice
    ClearAdjoints();
    Error error;
    diffsim::GetContactForceWorldBackward(cubes[0], g, error);
    diffsim::GetContactForceWorldBackward(cubes[0], g, error);
    const double twice = 2 * dot(cubes[0]->GetContactForceWorld(error));
    EXPECT_NEAR(AdjointTimesForce(), twice, 1e-4 * std::abs(twice));
    // an actor it does not touch: nothing, and no error
    ClearAdjoints();
    // The upper cube rests on the lower one and has no contact with the plane, so an empty result
    // is a valid answer and not a refusal.
    diffsim::GetContactForceFromActorWorldBackward(cubes[1], plane, g, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(NumContacts(true), 0);
}

TEST_F(ContactForceBackward, Refusals) {
    RigidActorParams params;
    params.shape = Cube();
    params.worldFromLocal.translation = {5, 0.5f, 0};
    Error made;
    // Unlike the cubes of the fixture it gets no RegisterQuery call, and it stands 5 units away
    // from the stack.
    Actor* unqueried = scene->CreateRigidActor(params, made);
    ASSERT_TRUE(made.IsOK()) << made.message;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Actor* actor;
        // Needed because a null `other` is itself a case: the flag picks the function, so the null
        // really reaches the form that takes a second actor.
        bool withOther;
        Actor* other;
        std::vector<float> g;
        const char* message;
    };
    for (const Case& k : {Case{plane, false, nullptr, {0, 1, 0}, "Only rigid actors (including links) are supported."},
                          Case{unqueried, false, nullptr, {0, 1, 0}, "No contact query."},
                          Case{cubes[0], false, nullptr, {0, 1}, "gradOutput size must be 3."},
                          Case{cubes[0], false, nullptr, {0, nan, 0}, "gradOutput must be finite."},
                          Case{cubes[0], true, nullptr, {0, 1, 0}, "Invalid actor"},
                          Case{nullptr, false, nullptr, {0, 1, 0}, "Invalid actor"}}) {
        Error error;
        if (k.withOther)
            diffsim::GetContactForceFromActorWorldBackward(k.actor, k.other, k.g, error);
        else
            diffsim::GetContactForceWorldBackward(k.actor, k.g, error);
        EXPECT_STREQ(error.message, k.message);
    }
    // Looks at the records of the whole scene, so a refused call that wrote to any of them would
    // be seen here.
    EXPECT_EQ(NumContacts(true), 0);
}

TEST_F(ActorBackward, TargetSetterRefusals) {
    Actor* chain = Chain();
    // A second chain that never gets a controller. It is called with the right size, 9, so only
    // the controller check can refuse it.
    Actor* other = Chain();
    MakeDifferentiable();
    Error added;
    // Default parameters are enough for the chain to count as having a controller.
    chain->AddPoseController(PoseControllerParams{}, added);
    ASSERT_TRUE(added.IsOK()) << added.message;
    using Backward = void (*)(Actor const*, Span<float>, Error&);
    struct Case {
        Backward backward;
        Actor* actor;
        size_t size;
        const char* message;
    };
    // The sizes 8 and 10 lie on either side of the nine DoFs, so both a short and a long buffer
    // are refused.
    for (const Case& k : {Case{&diffsim::SetArticulatedTargetPoseBackward, other, 9, "No pose controller."},
                          Case{&diffsim::SetArticulatedTargetVelocityBackward, other, 9, "No pose controller."},
                          Case{&diffsim::SetArticulatedTargetPoseBackward, chain, 8,
                               "outGradTargetPose size must equal GetNumDofs()"},
                          Case{&diffsim::SetArticulatedTargetVelocityBackward, chain, 10,
                               "outGradTargetVelocity size must equal GetNumDofs()"},
                          Case{&diffsim::SetArticulatedTargetPoseBackward, nullptr, 9, "Invalid actor"}}) {
        std::vector<float> out(k.size, -1.0f);
        Error error;
        k.backward(k.actor, out, error);
        EXPECT_STREQ(error.message, k.message);
        // A refusal must leave the caller's buffer as it was, unlike the reset case, where zeros
        // are written without an error.
        EXPECT_EQ(out, std::vector<float>(k.size, -1.0f));
    }
}

}  // namespace tavik_actor_backward_test
}  // namespace tavik
