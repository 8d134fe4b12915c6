// Contact on the skin of an articulated actor: a pendulum whose links have no collider is held by
// its skin on a plane, at rest in the torque balance of gravity and the skin's contact forces; the
// skin samples' contact Jacobians against central differences of their positions; the set-up's
// components and messages; and a restore that continues bit for bit.
#include "articulated_scenes.h"
#include "contact/dmap/dmap_test_helpers.h"
#include "support/assert_capture.h"

#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <capture/tavik_capture.h>
#include <contact/tavik_contact_components.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// A closed box of half extents kHalf around `centre`, its first `skinned` nodes (all by default)
// weighted to `bone`.
std::shared_ptr<const Shape> SkinBox(const Vec3& centre, int bone, int skinned = 8) {
    const std::shared_ptr<TriangularMesh> box = test::BoxSurface({kHalf, kHalf, kHalf});
    std::vector<Vec3> x;
    for (const Vec3& p : box->GetCoordinates()) x.push_back({p[0] + centre[0], p[1] + centre[1], p[2] + centre[2]});
    const Span<const int> flat = box->GetElementConnectivity();
    std::vector<NdArray<int, 3>> triangles;
    for (size_t t = 0; t + 2 < flat.size(); t += 3) triangles.push_back({flat[t], flat[t + 1], flat[t + 2]});
    auto skinning = std::make_shared<SkinningData>();
    skinning->weightsPerNode = 1;
    for (int k = 0; k < skinned; ++k) {
        skinning->indices.emplace_back(bone);
        skinning->weights.emplace_back(1.0f);
    }
    return std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), std::move(skinning),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A sphere of radius kHalf around `centre`, every node weighted to `bone`.
std::shared_ptr<const Shape> SkinSphere(const Vec3& centre, int bone) {
    const std::shared_ptr<TriangularMesh> sphere = test::SphereSurface(kHalf, 8, 12);
    std::vector<Vec3> x;
    for (const Vec3& p : sphere->GetCoordinates())
        x.push_back({p[0] + centre[0], p[1] + centre[1], p[2] + centre[2]});
    const Span<const int> flat = sphere->GetElementConnectivity();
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

TEST_F(ArticulatedSkinContact, TheSkinGetsItsContactComponents) {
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

// A node without skinning rows has no derivative its contact could use: the colliding skin is
// refused, and no actor is left.
TEST_F(ArticulatedSkinContact, ACollidingSkinNeedsEveryNodeSkinned) {
    ArticulatedActorParams params = Pendulum();
    params.skin->shape = test::Register(*static_cast<ContextImpl*>(context), SkinBox({1, 0, 0}, 1, 7));
    const int before = scene->GetNumActors();
    Error error;
    EXPECT_EQ(scene->CreateArticulatedActor(params, error), nullptr);
    EXPECT_EQ(std::string(error.message), "Skinning data does not match the skin mesh.");
    EXPECT_EQ(scene->GetNumActors(), before);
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

// Half the skin's triangles take part in contact: detection searches the active samples, which
// follow the skin with the face's weight on each; the plane holds the skin up through a hundred
// steps and it is at rest on it a hundred steps later, with no failed check on the way.
TEST_F(ArticulatedSkinContact, ASubsampledSkinRestsOnThePlane) {
    Plane();
    ArticulatedActorParams params = Pendulum();
    params.skin->shape = test::Register(*static_cast<ContextImpl*>(context), SkinSphere({1, 0, 0}, 1));
    params.skin->boundarySubsampling = BoundarySubsamplingParams{0.5f, BoundarySubsamplingStrategy::UniformProbability};
    const test::AssertCapture failures;
    Actor* actor = Create(params);
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    const CActiveBoundaryFaces& active = Registry().get<CActiveBoundaryFaces>(e);
    const int k = active._numQuadPerFace;
    ASSERT_EQ(k, 3);
    ASSERT_GT(active._activeFaces.size(), 0u);
    const auto& surface = std::get<1>(Registry().get<CFemSurfaceDiscretization>(e).variant).femElements;
    float lowestCentre = 0, lowest = 0;
    for (int i = 0; i < 100; ++i) {
        scene->Step(0.01);
        lowestCentre = std::min(lowestCentre, ChildCentre(actor)[1]);
        const ContactSamples& samples = Registry().get<CContactSamples<TimeStep::Current>>(e).samples;
        ASSERT_EQ(samples.activePositions.size(), active._activeFaces.size() * size_t(k)) << "step " << i;
        ASSERT_EQ(samples.activeIndices.size(), samples.activePositions.size()) << "step " << i;
        for (size_t a = 0; a < samples.activePositions.size(); ++a) {
            const int f = active._activeFaces[a / size_t(k)];
            const size_t s = size_t(f) * size_t(k) + a % size_t(k);
            ASSERT_EQ(samples.activeIndices[a], int(s));
            for (int c = 0; c < 3; ++c) ASSERT_EQ(samples.activePositions[a][c], samples.positions[s][c]);
            ASSERT_NEAR(samples.weights[s], active._weights[size_t(f)] * surface[size_t(f)].integrationWeights[a % k],
                        1e-7f);
            lowest = std::min(lowest, samples.activePositions[a][1]);
        }
    }
    // the active samples carry the whole skin's weight: a few centimetres of penalty depth at most
    EXPECT_GT(lowest, kGround - 0.05f);
    EXPECT_TRUE(failures.Messages().empty()) << failures.Messages().front();
    // without contact the link's centre would swing down to -1
    EXPECT_GT(lowestCentre, -0.85f);
    // the bounce dies out: at rest on the plane within as many steps again
    for (int i = 0; i < 100; ++i) scene->Step(0.01);
    EXPECT_LT(std::abs(Registry().get<CRigidVel<TimeStep::Current>>(Links(actor).actors[1]).value.omega[2]), 1e-3f);
    EXPECT_GT(ChildCentre(actor)[1], -0.85f);
    EXPECT_TRUE(failures.Messages().empty());
}

// Root, revolute z, revolute y, prismatic x, under a turned and moved root frame; the skin's
// nodes blend two links each, so its samples fall into partitions of different DoF lists. Each
// partition's contact Jacobian (one record per partition, identity to-collider rotation) equals
// the central differences of its samples' world positions by the joints.
TEST_F(ArticulatedSkinContact, SkinContactJacobiansMatchCentralDifferences) {
    ArticulatedActorParams params;
    params.name = "chain";
    params.worldFromRoot = {{0.1f, -0.2f, std::sin(0.3f), std::cos(0.3f)}, {0.5f, 1.0f, -0.3f}};
    const float norm = std::sqrt(0.01f + 0.04f + 1.0f);
    params.worldFromRoot.rotation = {0.1f / norm, -0.2f / norm, std::sin(0.3f) / norm, std::cos(0.3f) / norm};
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0}, false);
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0}, true, {0, 0, 1});
    AddLink(params, ArticulatedJointType::Revolute, 1, {0.5f, 0, 0}, true, {0, 1, 0});
    AddLink(params, ArticulatedJointType::Prismatic, 2, {0.5f, 0, 0}, true, {1, 0, 0});
    const std::vector<Vec3> x = {{0.1f, 0.2f, 0.0f},  {0.9f, -0.2f, 0.1f}, {1.3f, 0.1f, -0.2f},
                                 {1.7f, -0.3f, 0.2f}, {2.1f, 0.2f, 0.3f},  {2.4f, -0.1f, -0.1f}};
    const int bones[6][2] = {{0, 1}, {0, 1}, {1, 2}, {2, 3}, {2, 3}, {3, 1}};
    const float weights[6][2] = {{1.0f, 0.0f}, {0.4f, 0.6f}, {0.7f, 0.3f}, {1.0f, 0.0f}, {0.25f, 0.75f}, {1.0f, 0.0f}};
    auto skinning = std::make_shared<SkinningData>();
    skinning->weightsPerNode = 2;
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 2; ++j) {
            skinning->indices.emplace_back(bones[k][j]);
            skinning->weights.emplace_back(weights[k][j]);
        }
    const std::vector<NdArray<int, 3>> triangles = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {0, 2, 4}};
    params.skin.emplace();
    params.skin->shape = test::Register(
        *static_cast<ContextImpl*>(context),
        std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), std::move(skinning),
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    Actor* actor = Create(params);
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    entt::registry& reg = Registry();
    const TransformRT root = params.worldFromRoot;
    const Span<const entt::entity> self(&e, 1);

    // the samples' world positions at joint values q, with the skin's derivatives refreshed
    const auto pose = [&](const Eigen::VectorXd& q) {
        auto& value = reg.get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
        for (int i = 0; i < 3; ++i) value(i) = float(q[i]);
        articulated::compound::UpdateLinksFromReducedPose(reg, e, reg.get<CGroupMembers>(e));
        articulated::compound::ResolveSkinningJacobianOf(reg, e);
        articulated::compound::UpdateSkinContactGeometry<TimeStep::Current>(reg, self);
    };
    const CContactPartitions& partitions = reg.get<CContactPartitions>(e);
    ASSERT_GE(partitions.partitions.size(), 2u);
    Eigen::VectorXd q0(3);
    q0 << 0.7, -0.4, 0.15;
    pose(q0);

    // one claimed record per partition, as the detection would leave them
    std::vector<ContactDetectionResult> results(partitions.partitions.size());
    auto& jacs = reg.get<CCollJacs<CollRole::Colliding>>(e);
    jacs.clear();
    for (size_t p = 0; p < results.size(); ++p) {
        for (const int sample : partitions.partitions[p].samples.subset) results[p].sampleIndices.emplace_back(sample);
        results[p].colliderRotations.emplace_back(
            dmap::ToColliderJac{Simd<float, 4>::Set(1, 0, 0, 0), Simd<float, 4>::Set(0, 1, 0, 0),
                                Simd<float, 4>::Set(0, 0, 1, 0)});
        JacData& entry = jacs.emplace_back();
        entry.contactType = int32_t(ContactType::Async);
        entry.result = &results[p];
        entry.partitionIndex = int32_t(p);
    }
    articulated::compound::SetUpSkinContactJacobians(reg, self);

    const int offset = reg.get<CDofOffset>(e).dofsOffset;
    for (size_t p = 0; p < results.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "partition " << p);
        const Span<const int> samples(results[p].sampleIndices.data(), results[p].sampleIndices.size());
        const ContactJac& jac = (*jacs[p].jacs)[0];
        ASSERT_EQ(jac.numContacts, int(samples.size()));
        const Eigen::MatrixXd J = dmap_test_helpers::DenseJacobian(jac, offset + 3).rightCols(3);
        const Eigen::MatrixXd fd = dmap_test_helpers::CentralDifferences(
            [&](const Eigen::VectorXd& q) {
                pose(q);
                const ContactSamples& current = reg.get<CContactSamples<TimeStep::Current>>(e).samples;
                Eigen::VectorXd out(3 * samples.size());
                for (size_t i = 0; i < samples.size(); ++i) {
                    const Vec3 world = TransformPoint(root, current.positions[size_t(samples[i])]);
                    for (int c = 0; c < 3; ++c) out[3 * Eigen::Index(i) + c] = world[c];
                }
                return out;
            },
            q0, 2e-3);
        EXPECT_LT((J - fd).cwiseAbs().maxCoeff(), 2e-3) << "J\n" << J << "\nfd\n" << fd;
        // a partition's columns are the DoFs its samples move: the others stay zero
        const auto& columns = std::get<DynamicArray<int>>(partitions.partitions[p].groups[0]);
        for (int d = 0; d < 3; ++d) {
            if (std::find(columns.begin(), columns.end(), d) == columns.end()) {
                EXPECT_LT(fd.col(d).cwiseAbs().maxCoeff(), 1e-3) << "dof " << d;
            }
        }
        EXPECT_GT(fd.cwiseAbs().maxCoeff(), 0.1);
    }
}

// Records without contacts (unclaimed, or claimed with an empty sample list) are not touched.
TEST_F(ArticulatedSkinContact, RecordsWithoutContactsKeepTheirJacobians) {
    Actor* actor = Create(Pendulum());
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    auto& jacs = Registry().get<CCollJacs<CollRole::Colliding>>(e);
    ContactDetectionResult empty;
    jacs.clear();
    jacs.emplace_back().result = &empty;
    jacs.emplace_back();
    for (JacData& entry : jacs) dmap_test_helpers::FillSentinel((*entry.jacs)[0]);
    EXPECT_TRUE(jacs.GetPtrsNonEmpty(GetDefaultAllocator()).empty());
    articulated::compound::SetUpSkinContactJacobians(Registry(), Span<const entt::entity>(&e, 1));
    for (JacData& entry : jacs) EXPECT_TRUE(dmap_test_helpers::IsSentinel((*entry.jacs)[0]));
}

// Restored from a capture taken mid-swing, the pendulum reaches the plane and rests as the run
// that was not interrupted does, bit for bit; the restore alone gives back the skin of the
// captured moment (displacements, derivatives and samples).
TEST_F(ArticulatedSkinContact, CaptureRestoreContinuesBitForBit) {
    Plane();
    Actor* actor = Create(Pendulum());
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    entt::registry& reg = Registry();
    using Bytes = std::vector<uint8_t>;
    const auto skin = [&] {
        Bytes out;
        const auto append = [&out](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            out.insert(out.end(), b, b + n);
        };
        const auto& u = reg.get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
        append(u.data(), size_t(u.Rows()) * sizeof(float));
        const auto& dJoints = reg.get<CArticulatedSkinningData>(e).value.dJoints;
        for (int r = 0; r < dJoints.Rows(); ++r)
            for (int c = 0; c < dJoints.Cols(); ++c) {
                const float v = dJoints(r, c);
                append(&v, sizeof v);
            }
        const ContactSamples& samples = reg.get<CContactSamples<TimeStep::Current>>(e).samples;
        append(samples.positions.data(), samples.positions.size() * sizeof(Vec3));
        const auto& pose = reg.get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
        append(pose.data(), size_t(pose.Rows()) * sizeof(float));
        return out;
    };
    for (int i = 0; i < 30; ++i) scene->Step(0.01);
    DynamicArray<uint8_t> blob;
    Error error;
    capture::CaptureState(reg, blob, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Bytes atCapture = skin();
    for (int i = 0; i < 40; ++i) scene->Step(0.01);
    const Bytes uninterrupted = skin();
    ASSERT_LT(LowestSample(e), kGround + 1e-3f);  // the later run touched the plane

    capture::RestoreState(reg, Span<const uint8_t>(blob.data(), blob.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(skin() == atCapture);
    for (int i = 0; i < 40; ++i) scene->Step(0.01);
    EXPECT_TRUE(skin() == uninterrupted);
}

}  // namespace tavik_articulated_skin_contact_test
}  // namespace tavik
