// The actor object's articulated operations on real actors of a scene: structure, joint
// parameters, poses, velocities and Lie deltas, against closed forms and Eigen's rotations.
#include "physics/articulated/articulated_scenes.h"

#include <tavik/constraint.h>
#include <tavik/scene.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_actor_articulated_test {

constexpr float kPi = 3.14159265358979f;

// Turns a rotation vector, whose direction is the axis and whose length is the angle, into a
// quaternion. A zero vector has no axis and dividing by its length would give NaN, so it maps to
// the identity. For example, (0, 0, π/2) gives z = w = 0.7071.
Eigen::Quaterniond FromRotationVector(const float* v) {
    const Eigen::Vector3d r(v[0], v[1], v[2]);
    const double angle = r.norm();
    if (angle == 0) return Eigen::Quaterniond::Identity();
    return Eigen::Quaterniond(Eigen::AngleAxisd(angle, r / angle));
}

class ActorArticulated : public test::ArticulatedSceneFixture {
protected:
    // A Hard root at the origin and a revolute child about z whose link sits 1 m along x.
    Actor* Hinge() {
        ArticulatedActorParams params;
        // The third argument is the index of the parent link, with -1 for the root, so a parent is
        // added before its children.
        AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
        return Create(params);
    }
    // A revolute root about z and a spherical child 1 m along x: DoFs (θ, r0, r1, r2), a pose of 5.
    Actor* HingeAndBall() {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Revolute, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Spherical, 0, {1, 0, 0});
        return Create(params);
    }
    // The actor of another kind for the refusal tests. It gets no name, which is why the expected
    // messages speak of an unnamed rigid actor.
    Actor* RigidCube() {
        RigidActorParams params;
        params.shape = Cube();
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
};

TEST_F(ActorArticulated, APoseFromJointsTurnsTheLinkAndReadsBack) {
    Actor* hinge = Hinge();
    ASSERT_NE(hinge, nullptr);
    // The Hard root adds no degree of freedom, so the pose is the hinge angle alone.
    ASSERT_EQ(hinge->GetNumDofs(), 1);
    Error error;
    const float quarter[1] = {kPi / 2};
    hinge->SetArticulatedPoseFromJoints(quarter, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<TransformRT> links(2);
    hinge->GetLinkTransforms(Span<TransformRT>(links), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const float position[3] = {0, 1, 0};
    // A quarter turn about z is the quaternion (0, 0, sin 45°, cos 45°), and it carries the link
    // from (1, 0, 0) to (0, 1, 0).
    const float rotation[4] = {0, 0, 0.70711f, 0.70711f};
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(links[1].translation[i], position[i], 1e-5f) << i;
    EXPECT_NEAR(links[1].rotation.x, rotation[0], 1e-5f);
    EXPECT_NEAR(links[1].rotation.y, rotation[1], 1e-5f);
    EXPECT_NEAR(links[1].rotation.z, rotation[2], 1e-5f);
    EXPECT_NEAR(links[1].rotation.w, rotation[3], 1e-5f);
    float pose[1] = {0};
    hinge->GetArticulatedPose(pose, error);
    EXPECT_NEAR(pose[0], 1.5708f, 1e-4f);

    // Two values for one DoF are refused as a whole; the pose read afterwards is still the quarter
    // turn.
    const float two[2] = {0.1f, 0.2f};
    hinge->SetArticulatedPoseFromJoints(two, error);
    EXPECT_EQ(std::string(error.message), "Invalid pose size: 2 values were given, the actor has 1 DoFs.");
    // The first record now holds the failure, so the next call gets a fresh one.
    Error again;
    hinge->GetArticulatedPose(pose, again);
    EXPECT_NEAR(pose[0], 1.5708f, 1e-4f);
}

TEST_F(ActorArticulated, LinksKnowTheirActorAndTheirJacobianRows) {
    Actor* hinge = Hinge();
    ASSERT_NE(hinge, nullptr);
    Error error;
    const Span<const ActorHandle> links = hinge->GetNestedLinkActors(error);
    // The Hard root counts as a link even though it adds no DoF.
    ASSERT_EQ(links.size(), 2u);
    for (ActorHandle handle : links) {
        const Actor* link = scene->GetActor(handle);
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->IsNestedLinkActor());
        EXPECT_FALSE(link->IsNestedSoftActor());
        EXPECT_EQ(link->GetArticulatedActor(error).value, hinge->GetHandle().value);
    }
    EXPECT_FALSE(hinge->IsNestedLinkActor());
    // Having no soft actors is not an error: the list is empty and the record stays OK, as checked
    // next.
    EXPECT_TRUE(hinge->GetNestedSoftActors(error).empty());
    ASSERT_TRUE(error.IsOK()) << error.message;

    // a turn θ about z moves the link at p = (cos θ, sin θ, 0) with ż × p per unit rate
    const float angle[1] = {0.4f};
    hinge->SetArticulatedPoseFromJoints(angle, error);
    const Span<const float> J = scene->GetActor(links[1])->GetArticulatedLinkJacobian(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Six rows for the single DoF: three of linear velocity, then three of angular velocity.
    ASSERT_EQ(J.size(), 6u);
    // At θ = 0.4 the link is at (0.921, 0.389, 0), so it moves with (-0.389, 0.921, 0) per unit
    // rate and turns with (0, 0, 1).
    const float expected[6] = {-std::sin(0.4f), std::cos(0.4f), 0, 0, 0, 1};
    for (size_t r = 0; r < 6; ++r) EXPECT_NEAR(J[r], expected[r], 1e-5f) << r;
    const Span<const float> root = scene->GetActor(links[0])->GetArticulatedLinkJacobian(error);
    ASSERT_EQ(root.size(), 6u);
    // The root does not move with the hinge, so its six entries are exactly zero.
    for (float v : root) EXPECT_EQ(v, 0.0f);

    Actor* cube = RigidCube();
    Error rigid;
    // The refused call returns a handle of value 0 besides filling in the error.
    EXPECT_EQ(cube->GetArticulatedActor(rigid).value, 0u);
    EXPECT_EQ(std::string(rigid.message), "Actor is not an articulated link or soft skinned actor: the actor "
                                          "given is an unnamed rigid actor; the call needs a link of an "
                                          "articulated actor or a soft skinned actor.");
    Error jacobian;
    EXPECT_TRUE(cube->GetArticulatedLinkJacobian(jacobian).empty());
    EXPECT_EQ(std::string(jacobian.message), "CArticulatedEntity component not found: the actor given is an "
                                             "unnamed rigid actor; the call needs a link of an articulated "
                                             "actor.");
}

TEST_F(ActorArticulated, JointParametersChangeOnlyWhenEveryEntryPasses) {
    Actor* hinge = Hinge();
    ASSERT_NE(hinge, nullptr);
    Error error;
    // One entry per joint, not per DoF, so the Hard root needs one as well.
    std::vector<ArticulatedJointFrictionParams> friction(2);
    friction[1].viscous = 3;
    hinge->SetArticulatedJointFrictionParams(Span<const ArticulatedJointFrictionParams>(friction), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(hinge->GetArticulatedJointFrictionParams(error)[1].viscous, 3.0f);

    Error shortList;
    hinge->SetArticulatedJointFrictionParams(Span<const ArticulatedJointFrictionParams>(friction.data(), 1), shortList);
    EXPECT_EQ(std::string(shortList.message), "SetArticulatedJointFrictionParams size must equal the number of joints.");
    // The first entry is valid and the second is not. A setter that stored entries as it checked
    // them would leave 5 on joint 0; reading back 0 and 3 shows that all are checked before any is
    // stored.
    friction[0].viscous = 5;
    friction[1].viscous = -1;
    Error invalid;
    hinge->SetArticulatedJointFrictionParams(Span<const ArticulatedJointFrictionParams>(friction), invalid);
    EXPECT_FALSE(invalid.IsOK());
    EXPECT_EQ(hinge->GetArticulatedJointFrictionParams(error)[0].viscous, 0.0f);
    EXPECT_EQ(hinge->GetArticulatedJointFrictionParams(error)[1].viscous, 3.0f);

    // The same arrangement for inertias: the valid 0.5 ahead of the negative entry must not be
    // stored.
    const float inertias[2] = {0.5f, -2.0f};
    Error negative;
    hinge->SetArticulatedJointInertiaParams(inertias, negative);
    EXPECT_EQ(std::string(negative.message), "Joint inertia is negative.");
    EXPECT_EQ(hinge->GetArticulatedJointInertiaParams(error)[0], 0.0f);
    const float valid[2] = {0.5f, 2.0f};
    hinge->SetArticulatedJointInertiaParams(valid, error);
    EXPECT_EQ(hinge->GetArticulatedJointInertiaParams(error)[1], 2.0f);
    ASSERT_TRUE(error.IsOK()) << error.message;

    Actor* cube = RigidCube();
    Error rigid;
    // A refused getter gives an empty span, so its result cannot be indexed without a look at the
    // error.
    EXPECT_TRUE(cube->GetArticulatedJointInertiaParams(rigid).empty());
    EXPECT_EQ(std::string(rigid.message), "GetArticulatedJointInertiaParams is only supported for articulated "
                                          "actors. The actor given is an unnamed rigid actor; the call needs "
                                          "an articulated actor.");
}

TEST_F(ActorArticulated, JointLimitsComeFromTheLimitConstraints) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    Actor* free = Hinge();
    ASSERT_NE(free, nullptr);
    Error error;
    // One pair of minimum and maximum for each DoF, so the Hard root has no entry.
    NdArray<float, 2> limits[1];
    free->GetArticulatedJointLimits(limits, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // A joint without limits reads as unbounded on both sides, not as zero.
    EXPECT_EQ(limits[0][0], -kInf);
    EXPECT_EQ(limits[0][1], kInf);

    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    // The limits have one component per axis. The hinge turns about z, so its range is in the
    // third one: -0.25 to 0.5 rad.
    params.joints[1].minLimit = NdArray<float, 3>{0, 0, -0.25f};
    params.joints[1].maxLimit = NdArray<float, 3>{0, 0, 0.5f};
    Actor* limited = Create(params);
    ASSERT_NE(limited, nullptr);
    ASSERT_EQ(limited->GetArticulatedJointLimitConstraints(error).size(), 1u);
    limited->GetArticulatedJointLimits(limits, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_FLOAT_EQ(limits[0][0], -0.25f);
    EXPECT_FLOAT_EQ(limits[0][1], 0.5f);

    // The output has to hold exactly one pair per DoF; too much room is refused just like too
    // little.
    NdArray<float, 2> two[2];
    Error size;
    limited->GetArticulatedJointLimits(two, size);
    EXPECT_EQ(std::string(size.message), "Invalid size. Room for 2 limits was given, the actor has 1 DoFs.");
}

// exp(δ) exp(a) = exp(b) on the spherical joint, δ = b − a on the revolute one
TEST_F(ActorArticulated, LieDeltasAndDistancesMatchEigenRotations) {
    Actor* actor = HingeAndBall();
    ASSERT_NE(actor, nullptr);
    ASSERT_EQ(actor->GetNumDofs(), 4);
    const float a[4] = {0.3f, 0.2f, -0.4f, 0.9f};
    const float b[4] = {-0.5f, -1.1f, 0.7f, 0.25f};
    Error error;
    float delta[4] = {};
    actor->ComputeArticulatedPoseLieDelta(a, b, delta, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // On the revolute joint the delta is a plain difference: -0.5 - 0.3 = -0.8.
    EXPECT_NEAR(delta[0], b[0] - a[0], 1e-6f);
    // The offset of 1 skips the hinge angle and leaves the three numbers of the spherical joint.
    const Eigen::Quaterniond qa = FromRotationVector(a + 1), qb = FromRotationVector(b + 1);
    // The delta is applied from the left, so it is qb times the inverse of qa. The order matters,
    // since rotations about different axes do not commute, and subtracting the two vectors would
    // give another result.
    const Eigen::AngleAxisd reference(qb * qa.inverse());
    const Eigen::Vector3d r = reference.angle() * reference.axis();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(delta[1 + i], r[i], 2e-5) << i;

    float reached[4] = {};
    actor->AddArticulatedPoseLieDelta(a, delta, reached, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Comparing component by component works because the spherical part of b is about 1.33 rad
    // long, below π, where a rotation has only one such vector.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(reached[i], b[i], 2e-5f) << i;

    float linear[2] = {}, angular[2] = {};
    actor->ComputeArticulatedPoseDistance(a, b, linear, angular, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The distance is the size of the hinge change, |-0.5 - 0.3| = 0.8, without its sign.
    EXPECT_NEAR(angular[0], 0.8f, 1e-6f);
    EXPECT_NEAR(angular[1], qa.angularDistance(qb), 2e-5);
    // Neither joint can slide, so the linear distances are exactly zero.
    EXPECT_EQ(linear[0], 0.0f);
    EXPECT_EQ(linear[1], 0.0f);

    float shortAngular[1] = {};
    // A marker value: it has to survive the call, which shows that the sizes are checked before
    // either output is written.
    linear[0] = 7;
    Error size;
    actor->ComputeArticulatedPoseDistance(a, b, linear, shortAngular, size);
    EXPECT_EQ(std::string(size.message), "Invalid output size.");
    EXPECT_EQ(linear[0], 7.0f);
    const float infinite[4] = {0, std::numeric_limits<float>::infinity(), 0, 0};
    Error finite;
    actor->AddArticulatedPoseLieDelta(a, infinite, reached, finite);
    EXPECT_EQ(std::string(finite.message), "Delta DoF values must be finite.");
}

TEST_F(ActorArticulated, PosesFromLinksAndVelocitiesRoundTrip) {
    Actor* actor = HingeAndBall();
    ASSERT_NE(actor, nullptr);
    Error error;
    const float pose[4] = {0.7f, 0.1f, 0.2f, -0.3f};
    actor->SetArticulatedPoseFromJoints(pose, error);
    std::vector<TransformRT> links(2);
    actor->GetLinkTransforms(Span<TransformRT>(links), error);
    const float zero[4] = {};
    // Resets the pose first, so the values read back below can only come from the link transforms.
    actor->SetArticulatedPoseFromJoints(zero, error);
    actor->SetArticulatedPoseFromLinks(Span<const TransformRT>(links), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    float back[4] = {};
    actor->GetArticulatedPose(back, error);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], pose[i], 1e-5f) << i;

    std::vector<TransformRT> broken = links;
    // Only the last link is spoilt; a single value that is not finite refuses the whole set.
    broken[1].rotation.y = std::nanf("");
    Error nan;
    actor->SetArticulatedPoseFromLinks(Span<const TransformRT>(broken), nan);
    EXPECT_EQ(std::string(nan.message), "Link transforms must be finite.");
    Error count;
    actor->SetArticulatedPoseFromLinks(Span<const TransformRT>(links.data(), 1), count);
    EXPECT_EQ(std::string(count.message), "Incorrect number of link transforms: 1 were given, the actor has 2 "
                                          "links.");
    // Both refused calls have to leave the pose as it was.
    actor->GetArticulatedPose(back, error);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], pose[i], 1e-5f) << i;

    // One rate per DoF, in the same order as the pose: the hinge first, then the three of the
    // spherical joint.
    const float rates[4] = {0.5f, -1, 2, 0.25f};
    actor->SetArticulatedJointVelocities(rates, error);
    float read[4] = {};
    actor->GetArticulatedJointVelocities(read, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(read[i], rates[i]) << i;
}

// Every articulated operation refuses other kinds with the kind message and leaves outputs alone.
TEST_F(ActorArticulated, OtherKindsAreRefused) {
    Actor* cube = RigidCube();
    ASSERT_NE(cube, nullptr);
    // Marker values that the refused calls must not overwrite; the setters in the table read the
    // same array as input.
    float out[6] = {9, 9, 9, 9, 9, 9};
    TransformRT transforms[1];
    const std::vector<std::pair<const char*, std::function<void(Error&)>>> cases = {
        {"GetArticulatedPose", [&](Error& e) { cube->GetArticulatedPose(out, e); }},
        {"GetLinkTransforms", [&](Error& e) { cube->GetLinkTransforms(transforms, e); }},
        {"SetArticulatedPoseFromJoints", [&](Error& e) { cube->SetArticulatedPoseFromJoints(Span<const float>(out), e); }},
        {"SetArticulatedJointVelocities", [&](Error& e) { cube->SetArticulatedJointVelocities(Span<const float>(out), e); }},
        {"GetNestedLinkActors", [&](Error& e) { cube->GetNestedLinkActors(e); }},
        {"HasPoseController", [&](Error& e) { cube->HasPoseController(e); }},
    };
    for (const auto& [name, call] : cases) {
        // A new record for each call, so a message left by the call before cannot satisfy the
        // check.
        Error error;
        call(error);
        EXPECT_EQ(std::string(error.message), "Not an articulated actor. The actor given is an unnamed rigid "
                                              "actor; the call needs an articulated actor.") << name;
    }
    for (float v : out) EXPECT_EQ(v, 9.0f);
    // Kept out of the table because its message differs: it names the component that was not
    // found.
    Error shape;
    cube->GetArticulatedShapeInfo(shape);
    EXPECT_EQ(std::string(shape.message), "CArticulatedBodyShape component not found: the actor given is an "
                                          "unnamed rigid actor; the call needs an articulated actor.");
}

// An articulated actor is as large as its links: its world bounds are those of the link boxes,
// its local ones the same boxes in its own frame, and one error record serves both calls.
TEST_F(ActorArticulated, BoundsAreThoseOfTheLinks) {
    ArticulatedActorParams params;
    params.worldFromRoot.translation = {5, 0, 0};
    // z = w = 0.7071 is a turn of 90 degrees, which maps the root's x axis onto the world's y
    // axis.
    params.worldFromRoot.rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};  // a quarter turn about z
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    Actor* hinge = Create(params);
    Error error;
    const Aabb world = hinge->GetWorldAabb(error);
    const Aabb local = hinge->GetLocalAabb(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // unit cubes at 0 and 1 along the root's x, which the quarter turn lays along the world's y
    const NdArray<float, 3> worldMin{4.5f, -0.5f, -0.5f}, worldMax{5.5f, 1.5f, 0.5f};
    // In the actor's own frame neither the shift by 5 nor the turn appears: the cubes span -0.5 to
    // 1.5 along x.
    const NdArray<float, 3> localMin{-0.5f, -0.5f, -0.5f}, localMax{1.5f, 0.5f, 0.5f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(world.min[k], worldMin[k], 1e-5f) << k;
        EXPECT_NEAR(world.max[k], worldMax[k], 1e-5f) << k;
        EXPECT_NEAR(local.min[k], localMin[k], 1e-5f) << k;
        EXPECT_NEAR(local.max[k], localMax[k], 1e-5f) << k;
    }
    // the same as merging the links' own world boxes
    Aabb merged{};
    // The merged box starts at zero, so the first link has to replace it; taking the minimum
    // against zero would stretch the box from x = 4.5 down to the world origin.
    bool first = true;
    for (const ActorHandle link : hinge->GetNestedLinkActors(error)) {
        const Aabb box = scene->GetActor(link)->GetWorldAabb(error);
        for (int k = 0; k < 3; ++k) {
            merged.min[k] = first ? box.min[k] : std::min(merged.min[k], box.min[k]);
            merged.max[k] = first ? box.max[k] : std::max(merged.max[k], box.max[k]);
        }
        first = false;
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Compared exactly, without a tolerance: the actor's box must have the very limits of its
    // links' boxes.
    EXPECT_EQ(world.min, merged.min);
    EXPECT_EQ(world.max, merged.max);
}

}  // namespace tavik_actor_articulated_test
}  // namespace tavik
