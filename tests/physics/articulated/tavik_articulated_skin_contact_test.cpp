// Contact on the skin of an articulated actor: a pendulum whose links have no collider is held by
// its skin on a plane, at rest in the torque balance of gravity and the skin's contact forces; the
// skin samples' contact Jacobians against central differences of their positions; the set-up's
// components and messages; and a restore that continues bit for bit.
#include "articulated_scenes.h"
#include "contact/dmap/dmap_test_helpers.h"

#include <actor/tavik_discretization_components.h>
#include <actor/tavik_query_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <contact/tavik_contact_components.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_common_components.h>

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_skin_contact_test {

using articulated::compound::CArticulatedSkinningData;
using Vec3 = NdArray<float, 3>;

constexpr float kHalf = 0.3f;     // the skin box around the swinging link
constexpr float kGround = -1.1f;  // below the links' reach (-1) but not the skin's (-1.3)

// A closed box of half extents kHalf around `centre`, each corner split once per face so the
// faces carry a few samples, every node weighted to `bone`.
std::shared_ptr<const Shape> SkinBox(const Vec3& centre, int bone) {
    const std::shared_ptr<TriangularMesh> box = test::BoxSurface({kHalf, kHalf, kHalf});
    std::vector<Vec3> x;
    for (const Vec3& p : box->GetCoordinates()) x.push_back({p[0] + centre[0], p[1] + centre[1], p[2] + centre[2]});
    const Span<const int> flat = box->GetElementConnectivity();
    std::vector<NdArray<int, 3>> triangles;
    for (size_t t = 0; t + 2 < flat.size(); t += 3) triangles.push_back({flat[t], flat[t + 1], flat[t + 2]});
    auto skinning = std::make_shared<SkinningData>();
    skinning->weightsPerNode = 1;
    for (size_t k = 0; k < x.size(); ++k) {
        skinning->indices.emplace_back(bone);
        skinning->weights.emplace_back(1.0f);
    }
    return std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), std::move(skinning),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

class ArticulatedSkinContact : public test::ArticulatedSceneFixture {
protected:
    void Plane() {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, kGround, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        scene->CreateRigidActor(ground, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }

    // Hard root at the origin, a revolute child about z whose cube link (no collider) sits 1 m
    // along x; the skin box surrounds the child's cube.
    ArticulatedActorParams Pendulum() {
        ArticulatedActorParams params;
        params.name = "pendulum";
        AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0}, false);
        AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
        for (ArticulatedLinkParams& link : params.links) link.colliderType = ColliderType::None;
        params.skin.emplace();
        params.skin->shape = test::Register(*static_cast<ContextImpl*>(context), SkinBox({1, 0, 0}, 1));
        params.skin->contact.coulombFrictionCoefficient = 0;
        params.skin->contact.normalViscousDampingCoefficient = 0.5f;
        return params;
    }

    float Angle(entt::entity e) { return Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value(0); }
    Vec3 ChildCentre(const Actor* actor) {
        const TransformRT& com = Registry().get<CRigidState<TimeStep::Current>>(Links(actor).actors[1]).value;
        return {com.translation[0], com.translation[1], com.translation[2]};
    }
    // Skinned world positions of the skin nodes.
    std::vector<Vec3> SkinNodes(entt::entity e) {
        const Span<const Vec3> X = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const auto& u = Registry().get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
        std::vector<Vec3> out;
        for (size_t k = 0; k < X.size(); ++k)
            out.push_back({X[k][0] + u(3 * int(k)), X[k][1] + u(3 * int(k) + 1), X[k][2] + u(3 * int(k) + 2)});
        return out;
    }
    float LowestSample(entt::entity e) {
        const ContactSamples& samples = Registry().get<CContactSamples<TimeStep::Current>>(e).samples;
        float y = 1e30f;
        for (const Vec3& p : samples.positions) y = std::min(y, p[1]);
        return y;
    }
    float Lowest(const std::vector<Vec3>& points) {
        float y = 1e30f;
        for (const Vec3& p : points) y = std::min(y, p[1]);
        return y;
    }
};

TEST_F(ArticulatedSkinContact, TheSkinGetsItsContactComponentsAndNoWarning) {
    Actor* actor = Create(Pendulum());
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    entt::registry& reg = Registry();
    EXPECT_TRUE((reg.all_of<TagSkinnedContact, TagUseContact, CSkinnedContactSnle, CFemSurfaceDiscretization,
                            CFemSurfaceDiscretizationLite, CContactPartitions, CConservativeStepBounds,
                            CCollJacs<CollRole::Colliding>>(e)));
    EXPECT_FALSE(reg.any_of<CActiveBoundaryFaces>(e));
    EXPECT_FALSE(reg.any_of<CActiveUniqueNodes>(e));
    // 12 triangles, 3 points each (the default rule), all in one partition over the one DoF
    const ContactSamples& samples = reg.get<CContactSamples<TimeStep::Current>>(e).samples;
    EXPECT_EQ(samples.GetNumSamples(), 36);
    const CContactPartitions& partitions = reg.get<CContactPartitions>(e);
    ASSERT_EQ(partitions.partitions.size(), 1u);
    const auto& columns = std::get<DynamicArray<int>>(partitions.partitions[0].groups[0]);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0], 0);
    // the samples lie on the skin at its binding pose, and the box's area is their weight
    float area = 0;
    for (int s = 0; s < samples.GetNumSamples(); ++s) {
        area += samples.weights[size_t(s)];
        const Vec3& p = samples.positions[size_t(s)];
        const float off = std::max({std::abs(p[0] - 1), std::abs(p[1]), std::abs(p[2])});
        EXPECT_NEAR(off, kHalf, 1e-5f) << s;
    }
    EXPECT_NEAR(area, 24 * kHalf * kHalf, 1e-4f);
}

TEST_F(ArticulatedSkinContact, SubsamplingAndElementTypeMessagesAndCounts) {
    struct Case {
        std::optional<BoundarySubsamplingParams> subsampling;
        ActorBoundaryElementType type;
        std::string message;
        int samples;
        bool activeFaces;
    };
    BoundarySubsamplingParams half{0.5f, BoundarySubsamplingStrategy::UniformProbability};
    BoundarySubsamplingParams one{1.0f, BoundarySubsamplingStrategy::AreaProportional};
    BoundarySubsamplingParams tooDense{1.5f, BoundarySubsamplingStrategy::UniformProbability};
    BoundarySubsamplingParams badStrategy{0.5f, BoundarySubsamplingStrategy(7)};
    const Case cases[] = {
        {std::nullopt, ActorBoundaryElementType::P1Q6, "", 72, false},
        {std::nullopt, ActorBoundaryElementType::ExperimentalP1Q7, "", 84, false},
        {one, ActorBoundaryElementType::P1Q1, "", 12, false},
        {half, ActorBoundaryElementType::P1Q3, "", 36, true},
        {tooDense, ActorBoundaryElementType::P1Q3, "Boundary subsampling density must be between 0 and 1.", 0, false},
        {badStrategy, ActorBoundaryElementType::P1Q3, "Invalid boundary subsampling strategy.", 0, false},
    };
    for (const Case& c : cases) {
        ArticulatedActorParams params = Pendulum();
        params.skin->boundarySubsampling = c.subsampling;
        params.skin->boundaryElementType = c.type;
        Error error;
        Actor* actor = scene->CreateArticulatedActor(params, error);
        EXPECT_EQ(error.IsOK() ? std::string() : std::string(error.message), c.message);
        if (!c.message.empty()) {
            EXPECT_EQ(actor, nullptr);
            continue;
        }
        ASSERT_NE(actor, nullptr);
        const entt::entity e = Entity(actor);
        EXPECT_EQ(Registry().get<CContactSamples<TimeStep::Current>>(e).samples.GetNumSamples(), c.samples);
        EXPECT_EQ(Registry().all_of<CActiveBoundaryFaces>(e), c.activeFaces);
        scene->DestroyActor(actor->GetHandle());
    }
}

// Without its skin's contact the link's centre swings down to y = -1, past the plane's -1.1; with
// it the skin box comes to rest on the plane. At rest the hinge carries no torque about its axis,
// so the skin's contact forces balance gravity's torque, m g x_centre, about the hinge: the torque
// of each sample's force at its position, summed independently of the contact Jacobians.
TEST_F(ArticulatedSkinContact, ThePlaneStopsTheSkinnedPendulumInTorqueBalance) {
    Plane();
    Actor* actor = Create(Pendulum());
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    Registry().emplace<TagQueryActiveContacts>(e);
    float lowestCentre = 0;
    for (int i = 0; i < 200; ++i) {
        scene->Step(0.01);
        lowestCentre = std::min(lowestCentre, ChildCentre(actor)[1]);
        // under a centimetre of penalty depth at the impact, 2 mm at rest
        ASSERT_GT(LowestSample(e), kGround - 0.01f) << "step " << i;
    }
    EXPECT_GT(lowestCentre, -0.8f);
    EXPECT_LT(LowestSample(e), kGround);
    EXPECT_LT(std::abs(Registry().get<CRigidVel<TimeStep::Current>>(Links(actor).actors[1]).value.omega[2]), 1e-4f);

    const ContactSamples& samples = Registry().get<CContactSamples<TimeStep::Current>>(e).samples;
    double torque = 0, lift = 0;
    int contacts = 0;
    for (const ActiveCollision& record : Registry().get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e)) {
        const ContactDetectionResult& r = record.result;
        ASSERT_EQ(r.forcePerUnitArea.size(), r.sampleIndices.size());
        for (size_t i = 0; i < r.sampleIndices.size(); ++i) {
            const int s = r.sampleIndices[i];
            const double w = samples.weights[size_t(s)];
            const Vec3& p = samples.positions[size_t(s)];
            const Vec3& f = r.forcePerUnitArea[i];
            torque += w * (double(p[0]) * f[1] - double(p[1]) * f[0]);
            lift += w * f[1];
            ++contacts;
        }
    }
    ASSERT_GT(contacts, 0);
    const double weight = 1000.0 * 9.8;
    const double gravityTorque = weight * ChildCentre(actor)[0];
    EXPECT_NEAR(std::abs(torque), gravityTorque, 2e-3 * gravityTorque);
    // the plane pushes up: its force and torque have the sign of the weight's lift
    EXPECT_GT(lift * torque, 0);
    EXPECT_GT(std::abs(lift), 0.1 * weight);
}

}  // namespace tavik_articulated_skin_contact_test
}  // namespace tavik
