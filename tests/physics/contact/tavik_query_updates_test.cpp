// The contact-query updates on hand-built detection results: world forces and torques against
// Eigen, the pair seen from the collider's side, a diverged step, and the closest distance per
// sample.
#include <contact/tavik_query_updates.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>

namespace tavik {
namespace tavik_query_updates_test {

using Async = CActiveCollisions<ContactType::Async, TimeStep::Current>;
using Sync = CActiveCollisions<ContactType::Sync, TimeStep::Current>;

// Both overloads turn library vectors into Eigen ones so the checks can use Eigen's norm and cross
// product.
Eigen::Vector3f E(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }
// Only the first three lanes are read; the fourth is dropped.
Eigen::Vector3f E(const Simd<float, 4>& v) { return {v[0], v[1], v[2]}; }

// Two rigid bodies: `a` with three contact samples, rotated and moved, touching `b` through one
// synchronous record of two contacts; `b` lists the pair in its collider-role Jacobians.
class QueryUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        a = registry.create();
        b = registry.create();
        // Both bodies get the same components, empty at first. Only `a` receives samples and a
        // record, and only `b` a collider-role Jacobian, so each body's forces can come from one
        // source alone.
        for (const entt::entity e : {a, b}) {
            registry.emplace<TagRigidActor>(e);
            registry.emplace<Async>(e);
            registry.emplace<Sync>(e);
            registry.emplace<CCollJacs<CollRole::Collider>>(e);
            registry.emplace<CQueryActorContactForces>(e);
            registry.emplace<CContactSamples<TimeStep::Current>>(e);
        }
        ContactSamples& samples = registry.get<CContactSamples<TimeStep::Current>>(a).samples;
        for (int s = 0; s < 3; ++s) {
            // The weights are 0.5, 1.5 and 2.5, all different, so a weight looked up for the wrong
            // sample changes the expected force.
            samples.weights.emplace_back(0.5f + float(s));
            samples.positions.emplace_back(NdArray<float, 3>{0.1f * float(s), -0.5f, 0.2f - 0.1f * float(s)});
        }
        // Sine and cosine of 45 degrees, the half angle of a quarter turn. Quaternions are listed
        // x, y, z, w here.
        const float h = std::sqrt(0.5f);
        aFrame = {{0, 0, h, h}, {1, 2, 3}};  // a quarter turn about z
        // A quarter turn about x, which takes +y to +z and +z to -y. It differs from a's turn, so
        // mixing up the two frames shows in the results.
        bFrame = {{h, 0, 0, h}, {-1, 0.5f, 0}};
        registry.emplace<CRootTransform>(a).worldFromLocal = aFrame;
        registry.emplace<CRootTransform>(b).worldFromLocal = bFrame;
        // The centre of mass is deliberately not the root translation (1, 2, 3): a torque taken
        // about the root origin would not match. The same holds for `b` below.
        registry.emplace<CRigidState<TimeStep::Current>>(a).value.translation = {1.1f, 2.2f, 2.9f};
        registry.emplace<CRigidState<TimeStep::Current>>(b).value.translation = {-1, 0.4f, 0.1f};

        ActiveCollision& record = registry.get<Sync>(a).emplace_back();
        record.colliderEntity = b;
        ContactDetectionResult& r = record.result;
        // Contact 0 belongs to sample 2 and contact 1 to sample 0, while sample 1 touches nothing.
        // Indexing samples by contact number would therefore pick the wrong weight and position.
        for (const int s : {2, 0}) {
            r.sampleIndices.emplace_back(s);
            r.positions.emplace_back(NdArray<float, 3>{0.1f, 0.2f, float(s)});
            r.referencePositions.emplace_back(NdArray<float, 3>{0.1f, 0.25f, float(s)});
            // Sample 2 gets -0.003 and sample 0 gets -0.001; the closest-distance test relies on
            // the first of these.
            r.sdfInfo.distances.emplace_back(-0.001f * float(s + 1));
            // The gradient has length 2, so a unit normal comes out only if the query normalises
            // it.
            r.sdfInfo.gradients.emplace_back(NdArray<float, 3>{0, 2, 0});
        }
        r.forcePerUnitArea.emplace_back(NdArray<float, 3>{1, 40, -3});
        r.forcePerUnitArea.emplace_back(NdArray<float, 3>{-2, 10, 5});
        // One rotation serves both contacts of the record.
        r.colliderRotations.emplace_back(RotationColumns(bFrame.rotation));
        JacData& jac = registry.get<CCollJacs<CollRole::Collider>>(b).emplace_back();
        jac.contactType = static_cast<int32_t>(ContactType::Sync);
        // The Jacobian points at the record held by `a` rather than at a copy, so that record has
        // to stay in place while `b` is queried.
        jac.result = &r;
        jac.otherEntity = a;
    }

    // Runs the force update for one body with its own records, Jacobians and centre of mass. A
    // null `status` stands for a step with no convergence status to report.
    void UpdateForces(entt::entity e, const CConvergenceStatus* status = nullptr) {
        contact::UpdateQueryActorContactForces(
            contact::ContactQueryRead(registry), e, entt::exclude_t<CRequiresFarSdfEvaluation>{},
            registry.get<CContactSamples<TimeStep::Current>>(e),
            registry.get<Async>(e), registry.get<Sync>(e), &registry.get<CCollJacs<CollRole::Collider>>(e),
            &registry.get<CRigidState<TimeStep::Current>>(e), status, ecs::OptionalTag<TagRigidActor>(true),
            registry.get<CQueryActorContactForces>(e));
    }

    // The world force of the record's contacts on `a` and their torque about `centre`, from
    // Eigen's rotations.
    void Expected(const Eigen::Vector3f& centre, Eigen::Vector3f& force, Eigen::Vector3f& torque) const {
        // Reads the single record that SetUp puts on `a`, also when the expected values are for
        // `b`; the caller then flips the sign.
        const auto& r = registry.get<Sync>(a)[0].result;
        const auto& samples = registry.get<CContactSamples<TimeStep::Current>>(a).samples;
        const auto rotation = [](const TransformRT& t) {
            // Eigen's constructor takes w first, unlike the x, y, z, w order of the fixture's
            // quaternions.
            return Eigen::Quaternionf(t.rotation.w, t.rotation.x, t.rotation.y, t.rotation.z).toRotationMatrix();
        };
        force.setZero();
        torque.setZero();
        for (size_t j = 0; j < 2; ++j) {
            const size_t s = size_t(r.sampleIndices[j]);
            // The stored force is per unit area and in b's axes, so it is scaled by the sample's
            // weight and turned by b's rotation. Contact 0 gives 2.5 * (1, 40, -3) = (2.5, 100,
            // -7.5), turned to (2.5, 7.5, 100); contact 1 gives (-1, -2.5, 5). The sum is (1.5, 5,
            // 105).
            const Eigen::Vector3f f = rotation(bFrame) * (samples.weights[s] * E(r.forcePerUnitArea[j]));
            // The lever arm starts from the sample's position in a's frame, not from the record's
            // contact position. Sample 2 at (0.2, -0.5, 0) lands at (1.5, 2.2, 3), which is (0.4,
            // 0, 0.1) from a's centre.
            const Eigen::Vector3f x = rotation(aFrame) * E(samples.positions[s]) + E(aFrame.translation);
            force += f;
            torque += (x - centre).cross(f);
        }
    }

    entt::registry registry;
    entt::entity a = entt::null, b = entt::null;
    TransformRT aFrame, bFrame;
};

TEST_F(QueryUpdatesTest, TheCollidingActorGetsTheWorldForceAndTorqueAboutItsCentre) {
    UpdateForces(a);
    const auto& query = registry.get<CQueryActorContactForces>(a);
    EXPECT_TRUE(query.valid);
    // The record's two contacts are summed into one entry for the other actor.
    ASSERT_EQ(query.forces.size(), 1u);
    EXPECT_EQ(query.forces[0].other, b);
    Eigen::Vector3f force, torque;
    Expected(E(registry.get<CRigidState<TimeStep::Current>>(a).value.translation), force, torque);
    // The tolerance is relative: with a force of about 105 it allows an error of roughly 0.001.
    EXPECT_LT((E(query.forces[0].force) - force).norm(), 1e-5f * force.norm());
    EXPECT_LT((E(query.forces[0].torque) - torque).norm(), 1e-5f * torque.norm());
}

// The collider's entry holds the negated force, its torque taken about its own centre of mass.
TEST_F(QueryUpdatesTest, TheColliderGetsTheOppositeForceAboutItsOwnCentre) {
    UpdateForces(b);
    const auto& query = registry.get<CQueryActorContactForces>(b);
    ASSERT_EQ(query.forces.size(), 1u);
    EXPECT_EQ(query.forces[0].other, a);
    Eigen::Vector3f force, torque;
    Expected(E(registry.get<CRigidState<TimeStep::Current>>(b).value.translation), force, torque);
    // Adding the expected force, where the test above subtracts it, checks for the opposite sign.
    EXPECT_LT((E(query.forces[0].force) + force).norm(), 1e-5f * force.norm());
    EXPECT_LT((E(query.forces[0].torque) + torque).norm(), 1e-5f * torque.norm());
}

// A record claimed by no pass of the step (a pair that parted) is not counted.
TEST_F(QueryUpdatesTest, AnUnclaimedColliderRecordIsSkipped) {
    registry.get<CCollJacs<CollRole::Collider>>(b)[0].contactType = 0;
    UpdateForces(b);
    EXPECT_TRUE(registry.get<CQueryActorContactForces>(b).forces.empty());
    // `valid` says the update has run, not that any contact was found.
    EXPECT_TRUE(registry.get<CQueryActorContactForces>(b).valid);
}

TEST_F(QueryUpdatesTest, ADivergedStepLeavesEmptyResultsMarkedDone) {
    CConvergenceStatus diverged;
    diverged.stepStatus = ConvergenceStatus::Diverged;
    // A normal update first fills the results, so finding them empty afterwards proves that the
    // diverged update clears old entries.
    UpdateForces(a);
    UpdateForces(a, &diverged);
    EXPECT_TRUE(registry.get<CQueryActorContactForces>(a).forces.empty());
    EXPECT_TRUE(registry.get<CQueryActorContactForces>(a).valid);

    CQuerySdfDistances distances;
    contact::UpdateQuerySdfDistances(registry.get<CContactSamples<TimeStep::Current>>(a),
                                     registry.get<CRootTransform>(a), &registry.get<Async>(a),
                                     &registry.get<Sync>(a), nullptr, &diverged, distances);
    EXPECT_TRUE(distances.valid);
    EXPECT_TRUE(distances.sampleIndices.empty());
    // Without a far-evaluation component the reach is zero.
    EXPECT_EQ(distances.farEvaluationDistance, 0.0f);
    // an actor evaluated far reports its reach
    const CRequiresFarSdfEvaluation far{0.25f};
    contact::UpdateQuerySdfDistances(registry.get<CContactSamples<TimeStep::Current>>(a),
                                     registry.get<CRootTransform>(a), &registry.get<Async>(a),
                                     &registry.get<Sync>(a), &far, &diverged, distances);
    EXPECT_EQ(distances.farEvaluationDistance, 0.25f);
}

// A sample touching two colliders is listed once, with the smaller distance and that contact's
// normal; on a tie the first contact met (asynchronous first) stays.
TEST_F(QueryUpdatesTest, ASampleTouchingTwoCollidersKeepsTheClosestContact) {
    struct Case {
        float asyncDistance;
        float expected;
        float expectedNormalZ;
    };
    // the synchronous record holds sample 2 at -0.003 with the normal b's rotation makes of +y (+z)
    for (const Case& c : {Case{-0.001f, -0.003f, 1.0f}, Case{-0.005f, -0.005f, 0.0f}, Case{-0.003f, -0.003f, 0.0f}}) {
        SCOPED_TRACE(c.asyncDistance);
        Async& async = registry.get<Async>(a);
        // The fixture is shared by all three cases, so the previous case's contact must go first.
        async.clear();
        ContactDetectionResult& r = async.emplace_back().result;
        r.sampleIndices.emplace_back(2);
        r.positions.emplace_back(NdArray<float, 3>{0, 0, 0});
        r.sdfInfo.distances.emplace_back(c.asyncDistance);
        // With the identity rotation below, this normalises to +x. The two candidate normals are
        // thus +x and +z, which tells the winning contact apart even when the distances tie.
        r.sdfInfo.gradients.emplace_back(NdArray<float, 3>{3, 0, 0});
        r.colliderRotations.emplace_back(RotationColumns(Quaternion{0, 0, 0, 1}));
        CQuerySdfDistances distances;
        contact::UpdateQuerySdfDistances(registry.get<CContactSamples<TimeStep::Current>>(a),
                                         registry.get<CRootTransform>(a), &async, &registry.get<Sync>(a), nullptr,
                                         nullptr, distances);
        // Samples 2 and 0 are listed; sample 2 has two contacts but one entry, and sample 1 has
        // none.
        ASSERT_EQ(distances.sampleIndices.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            // Looks the entry up by its sample index, so the test does not depend on the order of
            // the list.
            if (distances.sampleIndices[i] != 2) continue;
            EXPECT_EQ(distances.distances[i], c.expected);
            EXPECT_NEAR(distances.gradients[i][2], c.expectedNormalZ, 1e-6f);
            // The x component is the complement of z: 0 when the synchronous normal wins, 1 when
            // the asynchronous one does.
            EXPECT_NEAR(distances.gradients[i][0], 1.0f - c.expectedNormalZ, 1e-6f);
            // The reported position is the sample's own, carried to the world by a's frame, and
            // not the (0, 0, 0) stored in the asynchronous contact.
            const NdArray<float, 3> world = TransformPoint(aFrame, registry.get<CContactSamples<TimeStep::Current>>(a)
                                                                       .samples.positions[2]);
            for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(distances.worldPositions[i][k], world[k], 1e-6f);
        }
    }
}

// A recentred soft body's copied samples are re-expressed in its new frame; an unmoved frame keeps
// them as they are.
TEST_F(QueryUpdatesTest, RecentredSamplesFollowTheFrame) {
    CRootTransform& root = registry.get<CRootTransform>(a);
    const RecenteringParams recentering;
    const auto& samples = registry.get<CContactSamples<TimeStep::Current>>(a);
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved);
        // The current frame stays at `aFrame`; only the previous one changes, so equal frames mean
        // no recentring.
        root.worldFromLocalPrev = moved ? bFrame : aFrame;
        CQueryContactSamples query;
        contact::UpdateQueryContactSamples(samples, root, &recentering, ecs::OptionalTag<TagSoftActor>(true), query);
        // Positions are stored flat, three floats for each of the three samples, hence the index 3
        // * s + k below.
        ASSERT_EQ(query.positions.size(), 9u);
        for (size_t s = 0; s < 3; ++s) {
            // the world point of the previous frame, seen from the current one
            const NdArray<float, 3> world = TransformPoint(root.worldFromLocalPrev, samples.samples.positions[s]);
            // For the moved case, sample 0 at (0, -0.5, 0.2) goes through `bFrame` to (-1, 0.3,
            // -0.5), and the inverse of `aFrame` brings that to (-1.7, 2, -3.5).
            const NdArray<float, 3> local = TransformPoint(Inverse(root.worldFromLocal), world);
            for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(query.positions[3 * s + k], local[k], 1e-5f);
            if (!moved) {
                // Exact equality is asked for here: a trip through the transform and its inverse
                // could leave rounding errors, whereas an unmoved frame must return the samples
                // unchanged.
                for (size_t k = 0; k < 3; ++k) EXPECT_EQ(query.positions[3 * s + k], samples.samples.positions[s][k]);
            }
        }
    }
}

}  // namespace tavik_query_updates_test
}  // namespace tavik
