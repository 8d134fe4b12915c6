// A soft actor as a signed-distance collider: other actors' samples are carried into its rest
// configuration through its deformed-to-rest map and searched against the grid of its rest
// surface. Under an affine displacement the map has a closed form, which the detection results
// (rest positions, distances, per-contact rotations, collider Jacobian entries) are checked
// against; through the step, a rigid box dropped on a soft cube is carried by two-way contact.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_collision_detection.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_sdf_collider.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <soft/tavik_soft_contact.h>
#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "physics/soft/soft_fixtures.h"
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace mapped_sdf_contact_test {

using V3 = NdArray<float, 3>;

entt::entity EntityOf(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }

Eigen::Matrix3d RotationOf(const Quaternion& q) {
    const NdArray<Simd<float, 4>, 3> columns = RotationColumns(q);
    Eigen::Matrix3d R;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) R(r, c) = columns[size_t(c)][r];
    return R;
}

Eigen::Vector3d ToEigen(const V3& v) { return {v[0], v[1], v[2]}; }

class MappedSdfTest : public test::SceneFixture {
protected:
    ContextImpl& Context() { return *static_cast<ContextImpl*>(context); }
    entt::registry& R() { return scene->GetRegistry(); }

    // The unit cube [0, 1]^3 of n^3 cells as a soft signed-distance collider on a fine grid.
    Actor* SoftCube(const TransformRT& pose, int n = 3, bool gravity = true) {
        SoftActorParams params;
        params.name = "soft";
        params.shape = test::Register(Context(), test::CubeShape(n));
        params.worldFromLocal = pose;
        params.hasGravity = gravity;
        experimental::ExperimentalSoftActorParams experimentalParams;
        experimentalParams.colliderType = ColliderType::Sdf;
        experimentalParams.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
        experimentalParams.sdf.resolutionDelta = {0.05f, 0.05f, 0.05f};
        Error error;
        Actor* actor = experimental::CreateSoftActor(scene, params, experimentalParams, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    Actor* RigidBox(const TransformRT& pose, float half, float density = 1000.0f,
                    ColliderType collider = ColliderType::Mesh) {
        RigidActorParams params;
        params.name = "box";
        params.shape = test::Register(Context(), test::MeshShape(*test::BoxSurface({half, half, half})));
        params.colliderType = collider;
        params.density = density;
        params.worldFromLocal = pose;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
};

TEST_F(MappedSdfTest, CreationGivesTheMapsAndTheGridOfTheRestSurface) {
    const Actor* soft = SoftCube(TransformRT{});
    ASSERT_NE(soft, nullptr);
    WaitForPendingSdfColliders(R());
    const entt::entity e = EntityOf(soft);
    EXPECT_EQ(R().get<CColliderInfo>(e).type, ColliderType::Sdf);
    ASSERT_TRUE((R().all_of<CSdfMapping<TimeStep::Current>, CSdfMapping<TimeStep::StageStart>, ContactParams,
                            CCollJacs<CollRole::Collider>>(e)));
    EXPECT_NE(R().get<CSdfMapping<TimeStep::Current>>(e).map, R().get<CSdfMapping<TimeStep::StageStart>>(e).map);
    const GridSdf* grid = GetColliderGridSdf(R(), e);
    ASSERT_NE(grid, nullptr);
}

// The grid holds rest-space distances: asked at deformed points it would answer wrongly, so the
// distance query refuses a deforming collider and writes nothing.
TEST_F(MappedSdfTest, PointDistancesAreRefusedForADeformingCollider) {
    Actor* soft = SoftCube(TransformRT{});
    ASSERT_NE(soft, nullptr);
    const std::vector<V3> points{{0.5f, 0.9f, 0.5f}};
    std::vector<float> distances{7.0f};
    Error error;
    soft->ComputePointDistances(Span<const V3>(points.data(), points.size()),
                                Span<float>(distances.data(), distances.size()), error);
    EXPECT_EQ(std::string(error.message), "Distance queries against soft actors is not yet supported");
    EXPECT_EQ(distances[0], 7.0f);
}

// u = A X gives x = (I + A) X, so a point x of the deformed cube has rest position (I + A)^-1 x.
// The soft cube's frame is turned about y, the box's samples are searched from the box's frame.
TEST_F(MappedSdfTest, DetectionUnderAnAffineDisplacementMatchesTheClosedForm) {
    TransformRT softPose;
    softPose.rotation = Quaternion{0, std::sin(0.25f), 0, std::cos(0.25f)};  // 0.5 rad about y
    softPose.translation = {0.3f, -0.2f, 0.1f};
    Actor* soft = SoftCube(softPose, 3, false);
    Eigen::Matrix3d A;
    A << 0.05, 0.02, 0.0, 0.0, 0.10, 0.0, 0.03, 0.0, -0.04;
    const Eigen::Matrix3d F = Eigen::Matrix3d::Identity() + A;
    // the box's lower face at soft-frame height 1.08, 0.02 below the deformed top at 1.1
    TransformRT boxLocal;
    boxLocal.translation = {0.5f, 1.08f + 0.2f, 0.5f};
    const TransformRT boxPose = Compose(softPose, boxLocal);
    Actor* box = RigidBox(boxPose, 0.2f);
    ASSERT_NE(soft, nullptr);
    ASSERT_NE(box, nullptr);
    WaitForPendingSdfColliders(R());
    const entt::entity s = EntityOf(soft), b = EntityOf(box);

    auto& u = R().get<soft::DisplacementSlice<TimeStep::Current>>(s).value;
    const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(s).mesh->GetCoordinates();
    for (size_t i = 0; i < X.size(); ++i) {
        const Eigen::Vector3d d = A * ToEigen(X[i]);
        for (int c = 0; c < 3; ++c) u(int(3 * i) + c) = float(d[c]);
    }
    soft::UpdateSoftContactGeometry<TimeStep::Current>(R(), {s});

    CPotentialColliders<ContactType::Sync> potential;
    potential.colliders.emplace_back(s);
    CActiveCollisions<ContactType::Sync, TimeStep::Current> active;
    DetectCollisionsWithPotentialColliders<ContactType::Sync, TimeStep::Current>(R(), b, potential, active);
    ASSERT_EQ(active.size(), 1u);
    const ContactDetectionResult& r = active[0].result;

    const Eigen::Matrix3d Rs = RotationOf(softPose.rotation);
    const Eigen::Matrix3d expectedT = F.inverse() * Rs.transpose();
    const ContactSamples& samples = R().get<CContactSamples<TimeStep::Current>>(b).samples;
    const auto softLocal = [&](size_t sample) {
        const V3 world = TransformPoint(boxPose, samples.positions[sample]);
        return Eigen::Vector3d(ToEigen(TransformPoint(Inverse(softPose), world)));
    };
    // every sample strictly inside the deformed cube is a contact, no other (but the box's cover
    // samples, which search static colliders alone)
    std::vector<int> expected;
    for (size_t k = 0; k < std::min(samples.positions.size(), size_t(samples.firstCoverSample)); ++k) {
        const Eigen::Vector3d rest = F.inverse() * softLocal(k);
        const bool inside = (rest.array() > 1e-3).all() && (rest.array() < 1 - 1e-3).all();
        const bool outside = (rest.array() < -1e-3).any() || (rest.array() > 1 + 1e-3).any();
        if (inside) expected.emplace_back(int(k));
        if (!inside && !outside) expected.emplace_back(-1);  // on the boundary: either way
    }
    ASSERT_FALSE(r.sampleIndices.empty());
    const size_t n = r.sampleIndices.size();
    EXPECT_EQ(r.positions.size(), n);
    EXPECT_EQ(r.sdfInfo.distances.size(), n);
    // per-contact rotations, no shared leading entry, and twelve Jacobian columns each
    EXPECT_EQ(r.colliderRotations.size(), n);
    EXPECT_EQ(r.colliderJacDofs.size(), n);
    EXPECT_EQ(r.ndofs, 12);
    const size_t sure = size_t(std::count_if(expected.begin(), expected.end(), [](int k) { return k >= 0; }));
    EXPECT_GE(n, sure);
    EXPECT_LE(n, expected.size());
    for (size_t j = 0; j < n; ++j) {
        const size_t sample = size_t(r.sampleIndices[j]);
        const Eigen::Vector3d rest = F.inverse() * softLocal(sample);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.positions[j][c], rest[c], 2e-5) << "contact " << j;
        // near the top face the rest distance is y - 1 (the grid is trilinear, exact there)
        if (rest[0] > 0.1 && rest[0] < 0.9 && rest[2] > 0.1 && rest[2] < 0.9 && rest[1] > 0.85) {
            EXPECT_NEAR(r.sdfInfo.distances[j], rest[1] - 1.0, 2e-3) << "contact " << j;
        }
        const NdArray<Simd<float, 4>, 3>& T = r.colliderRotations[j];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) EXPECT_NEAR(T[size_t(row)][col], expectedT(row, col), 1e-5);
        // the columns are the barycentric weights of the point's tetrahedron along each world
        // axis turned by the soft frame: they sum to the soft frame's axes
        const ColliderJacDofs& jac = r.colliderJacDofs[j];
        Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
        Eigen::Vector3d weighted = Eigen::Vector3d::Zero();
        for (int k = 0; k < 12; ++k) {
            const int c = jac.dofs[size_t(k)] % 3;
            const int node = jac.dofs[size_t(k)] / 3;
            const Eigen::Vector3d w(jac.jacobian[size_t(k)][0], jac.jacobian[size_t(k)][1], jac.jacobian[size_t(k)][2]);
            sum.col(c) += w;
            // the weights interpolate the rest node positions to the rest point
            if (c == 0) weighted += w.norm() * ToEigen(X[size_t(node)]);
        }
        EXPECT_TRUE(sum.isApprox(Rs, 1e-5)) << sum;
        EXPECT_TRUE(weighted.isApprox(rest, 1e-4)) << weighted.transpose() << " vs " << rest.transpose();
    }
}

// A rigid box dropped on a soft cube resting on a plane comes to rest on the cube's top. The box is
// no collider itself, so only its samples against the cube's mapped grid hold it (without the
// cube's collider it falls through to the plane), and the cube, pressed through the collider
// Jacobians, sinks lower under the box than it does alone.
class SoftCubeOnPlaneTest : public MappedSdfTest {
protected:
    struct Settled {
        float top = 0;      // mean height of the soft cube's middle top nodes
        float lowest = 0;   // the box's lowest centre height on the way
        float box = 0;      // the box's centre height at the end
        float boxDrift = 0; // its height change over 20 more steps
        float boxX = 0;
    };
    Settled Settle(bool withBox) {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        EXPECT_NE(scene->CreateRigidActor(ground, error), nullptr) << error.message;
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.maxIter = 30;
        scene->SetSolverParams(solver, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        TransformRT softPose;
        softPose.translation = {-0.5f, 0.0f, -0.5f};
        const Actor* soft = SoftCube(softPose, 3);
        TransformRT boxPose;
        boxPose.translation = {0, 1.3f, 0};
        const Actor* box = withBox ? RigidBox(boxPose, 0.2f, 500.0f, ColliderType::None) : nullptr;
        Settled out;
        if (soft == nullptr || (withBox && box == nullptr)) return out;
        out.lowest = 10.0f;
        for (int step = 0; step < 250; ++step) {
            scene->Step(0.01);
            if (box != nullptr) out.lowest = std::min(out.lowest, box->GetRootTransform().translation[1]);
        }
        out.top = TopOf(EntityOf(soft));
        if (box == nullptr) return out;
        out.box = box->GetRootTransform().translation[1];
        for (int step = 0; step < 20; ++step) scene->Step(0.01);
        out.boxDrift = box->GetRootTransform().translation[1] - out.box;
        out.boxX = box->GetRootTransform().translation[0];
        return out;
    }
    float TopOf(entt::entity s) {
        const auto& u = R().get<soft::DisplacementSlice<TimeStep::Current>>(s).value;
        const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(s).mesh->GetCoordinates();
        const TransformRT& root = R().get<CRootTransform>(s).worldFromLocal;
        double sum = 0;
        int count = 0;
        for (size_t i = 0; i < X.size(); ++i) {
            if (X[i][1] < 1.0f || X[i][0] < 0.3f || X[i][0] > 0.7f || X[i][2] < 0.3f || X[i][2] > 0.7f) continue;
            sum += TransformPoint(root, {X[i][0] + u(int(3 * i)), X[i][1] + u(int(3 * i + 1)), X[i][2] + u(int(3 * i + 2))})[1];
            ++count;
        }
        return float(sum / count);
    }
};

TEST_F(SoftCubeOnPlaneTest, ARigidBoxRestsOnTheCubeAndPressesItDown) {
    const Settled alone = Settle(false);
    scene = static_cast<SceneImpl*>(context->CreateScene("with box"));
    const Settled loaded = Settle(true);
    // resting on the top, within the penalty depth and the grid's rounding
    EXPECT_GT(loaded.lowest, loaded.top - 0.05f);
    EXPECT_NEAR(loaded.box - 0.2f, loaded.top, 0.03f);
    EXPECT_NEAR(loaded.boxDrift, 0.0f, 2e-3f);
    EXPECT_NEAR(loaded.boxX, 0.0f, 1e-2f);
    // 32 kg on the cube's middle: its top sinks measurably below where it rests alone
    EXPECT_LT(loaded.top, alone.top - 2e-3f) << alone.top;
}

}  // namespace mapped_sdf_contact_test
}  // namespace tavik
