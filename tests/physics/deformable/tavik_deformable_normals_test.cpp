// The contact normals of a deformable actor's samples, on hand-built entities: rest normals of the
// faces, deformed normals against the cross product of the deformed face, the root rotation and the
// to-collider matrices (shared or one per contact), explicit normals, and degenerate elements.
#include <deformable/tavik_deformable_normals.h>

#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

namespace tavik::deformable {
namespace tavik_deformable_normals_test {

using Vec3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;

Eigen::Vector3d E(const Vec3& v) { return {v[0], v[1], v[2]}; }

// The collider rotation entry of a world-to-collider matrix T: its rows as the axis images.
Rows RotationEntry(const Eigen::Matrix3d& T) {
    Rows r;
    for (int i = 0; i < 3; ++i) r[size_t(i)] = Simd<float, 4>::Set(float(T(i, 0)), float(T(i, 1)), float(T(i, 2)), 0.0f);
    return r;
}

Eigen::Matrix3d RandomRotation(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d;
    return Eigen::Quaterniond(d(rng), d(rng), d(rng), d(rng)).normalized().toRotationMatrix();
}

// One entity over a tetrahedral mesh with its boundary discretization, zero displacements and
// identity frames; records are added by the tests.
struct SoftEntity {
    std::vector<Vec3> x;
    std::vector<NdArray<int, 4>> t;
    std::unique_ptr<TetrahedralMesh> mesh;
    FemDiscretization<tetrahedral::Pk3DElement<1, 1>> volume;
    std::vector<float> current, stageStart;
    entt::registry registry;
    entt::entity e = registry.create();

    SoftEntity(std::vector<Vec3> nodes, std::vector<NdArray<int, 4>> tets, ActorBoundaryElementType type)
        : x(std::move(nodes)), t(std::move(tets)), current(3 * x.size(), 0.0f), stageStart(3 * x.size(), 0.0f) {
        mesh = std::make_unique<TetrahedralMesh>(Span<const Vec3>(x.data(), x.size()),
                                                 Span<const NdArray<int, 4>>(t.data(), t.size()), nullptr, nullptr);
        Error error;
        volume = tetrahedral::CreateVolumeDiscretization<1>(*mesh, error);
        registry.ctx().emplace<CSimulationParams>();
        registry.emplace<CFemBoundaryDiscretization>(e, CFemBoundaryDiscretization::Create(*mesh, volume, type));
        registry.emplace<CFinalDisplacementRef<TimeStep::Current>>(e, int32_t(current.size()), current.data());
        registry.emplace<CFinalDisplacementRef<TimeStep::StageStart>>(e, int32_t(stageStart.size()), stageStart.data());
        registry.emplace<CRootTransform>(e);
        registry.emplace<CContactSamples<TimeStep::Current>>(e);
        registry.emplace<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    }
    // A record touching `samples`, with the given to-collider matrices (current and stage start).
    ContactDetectionResult& Add(const std::vector<int>& samples, const std::vector<Eigen::Matrix3d>& T,
                                const std::vector<Eigen::Matrix3d>& TStageStart) {
        auto& active = registry.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
        active.emplace_back();
        ContactDetectionResult& r = active.back().result;
        for (int s : samples) r.sampleIndices.emplace_back(s);
        for (const auto& m : T) r.colliderRotations.emplace_back(RotationEntry(m));
        for (const auto& m : TStageStart) r.referenceColliderRotations.emplace_back(RotationEntry(m));
        return r;
    }
    ContactDetectionResult& Record(size_t i) {
        return registry.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e)[i].result;
    }
    void Run() { SetupDeformableCollisionNormals<ContactType::Async>(registry, e); }
    template <int k>
    const auto& Faces() const {
        return std::get<FemDiscretization<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>>>(
                   registry.get<CFemBoundaryDiscretization>(e).variant)
            .femElements;
    }
};

const std::vector<Vec3> kReference = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// At rest with identity frames every face's normal is its stored rest normal; the reference
// tetrahedron's faces 0 to 3 give (0,0,-1), (0,-1,0), (-1,0,0), (1,1,1)/√3, at every rule point.
TEST(DeformableCollisionNormals, AtRestTheFacesGiveTheirRestNormals) {
    SoftEntity soft(kReference, {{0, 1, 2, 3}}, ActorBoundaryElementType::P1Q3);
    const auto& faces = soft.Faces<3>();
    ASSERT_EQ(faces.size(), 4u);
    std::vector<int> samples;
    for (int s = 0; s < 12; ++s) samples.push_back(s);
    soft.Add(samples, {Eigen::Matrix3d::Identity()}, {Eigen::Matrix3d::Identity()});
    soft.Run();
    const ContactDetectionResult& r = soft.Record(0);
    ASSERT_EQ(r.collidingNormals.size(), 12u);
    const float c = 1.0f / std::sqrt(3.0f);
    const Vec3 expected[4] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {c, c, c}};
    for (int s = 0; s < 12; ++s)
        for (int i = 0; i < 3; ++i) {
            const auto& face = faces[size_t(s / 3)];
            EXPECT_NEAR(r.collidingNormals[size_t(s)][size_t(i)], face.normals[s % 3][size_t(i)], 1e-6f) << s;
            EXPECT_NEAR(r.collidingNormals[size_t(s)][size_t(i)], expected[face.face][size_t(i)], 1e-6f) << s;
        }
}

// Deformed: T·R·n with n the unit normal of the deformed face (its nodes in the outward order),
// the same for a shared matrix and for the matrix repeated per contact, and for a scaled and moved
// deformation; one matrix per contact maps each contact by its own.
TEST(DeformableCollisionNormals, DeformedNormalsRotatedAndMappedPerContact) {
    const auto [nodes, tets] = UniformCubeTetMeshData({2, 1, 1}, {2, 1, 1});
    SoftEntity soft(nodes, tets, ActorBoundaryElementType::P1Q6);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-0.1f, 0.1f);
    for (float& v : soft.current) v = d(rng);
    const Eigen::Matrix3d R = RandomRotation(1), T = RandomRotation(2);
    const Eigen::Quaterniond q(R);
    soft.registry.get<CRootTransform>(soft.e).worldFromLocal.rotation = {float(q.x()), float(q.y()), float(q.z()), float(q.w())};
    const auto& faces = soft.Faces<6>();
    std::vector<int> samples;
    for (int s = 0; s < int(faces.size()) * 6; s += 5) samples.push_back(s);
    std::vector<Eigen::Matrix3d> perContact;
    for (size_t i = 0; i < samples.size(); ++i) perContact.push_back(RandomRotation(unsigned(10 + i)));
    soft.Add(samples, {T}, {});
    soft.Add(samples, std::vector<Eigen::Matrix3d>(samples.size(), T), {});
    soft.Add(samples, perContact, {});
    soft.Run();
    // a moved and scaled copy of the deformation: the same normals
    const std::vector<float> base = soft.current;
    for (size_t n = 0; n < soft.x.size(); ++n)
        for (int i = 0; i < 3; ++i)
            soft.current[3 * n + size_t(i)] = 1.5f * (soft.x[n][size_t(i)] + base[3 * n + size_t(i)]) + 0.3f * float(i + 1) -
                                              soft.x[n][size_t(i)];
    soft.Add(samples, {T}, {});
    soft.Run();
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto& face = faces[size_t(samples[i] / 6)];
        const NdArray<int, 4>& tet = soft.mesh->GetTetrahedron(face.parent->elementIndex);
        Eigen::Vector3d y[3];
        for (int a = 0; a < 3; ++a) {
            const int m = tet[size_t(tetrahedral::TetFaces::kIndices[face.face][a])];
            y[a] = E(soft.x[size_t(m)]) + Eigen::Vector3d(base[3 * size_t(m)], base[3 * size_t(m) + 1], base[3 * size_t(m) + 2]);
        }
        const Eigen::Vector3d n = (y[1] - y[0]).cross(y[2] - y[0]).normalized();
        const Eigen::Vector3d shared = T * R * n, own = perContact[i] * R * n;
        for (int i3 = 0; i3 < 3; ++i3) {
            EXPECT_NEAR(soft.Record(0).collidingNormals[i][size_t(i3)], shared[i3], 2e-5) << i;
            EXPECT_NEAR(soft.Record(1).collidingNormals[i][size_t(i3)], shared[i3], 2e-5) << i;
            EXPECT_NEAR(soft.Record(2).collidingNormals[i][size_t(i3)], own[i3], 2e-5) << i;
            EXPECT_NEAR(soft.Record(3).collidingNormals[i][size_t(i3)], shared[i3], 2e-5) << i;
        }
    }
}

// Explicit normals follow the stage-start displacement and to-collider matrices, the root rotation
// staying the current one; a record without contacts keeps its normals as they were.
TEST(DeformableCollisionNormals, ExplicitNormalsAndEmptyRecords) {
    SoftEntity soft(kReference, {{0, 1, 2, 3}}, ActorBoundaryElementType::P1Q1);
    // the stage-start state lifts node 3 sideways; the current one is the rest state
    soft.stageStart[9] = 1.0f;
    const Eigen::Matrix3d T0 = RandomRotation(7), Tss = RandomRotation(8), R = RandomRotation(9);
    const Eigen::Quaterniond q(R);
    auto& root = soft.registry.get<CRootTransform>(soft.e);
    root.worldFromLocal.rotation = {float(q.x()), float(q.y()), float(q.z()), float(q.w())};
    root.worldFromLocalStageStart.rotation = {0.6f, 0.0f, 0.0f, 0.8f};
    soft.registry.ctx().find<CSimulationParams>()->experimentalEval.explicitNormals = true;
    soft.Add({0, 1, 2, 3}, {T0}, {Tss});
    ContactDetectionResult& empty = soft.Add({}, {T0}, {Tss});
    empty.collidingNormals.emplace_back(Vec3{7, 8, 9});
    soft.Run();
    const auto& faces = soft.Faces<1>();
    const NdArray<int, 4> tet = soft.mesh->GetTetrahedron(0);
    for (int s = 0; s < 4; ++s) {
        const auto& face = faces[size_t(s)];
        Eigen::Vector3d y[3];
        for (int a = 0; a < 3; ++a) {
            const int m = tet[size_t(tetrahedral::TetFaces::kIndices[face.face][a])];
            y[a] = E(soft.x[size_t(m)]) +
                   Eigen::Vector3d(soft.stageStart[3 * size_t(m)], soft.stageStart[3 * size_t(m) + 1], soft.stageStart[3 * size_t(m) + 2]);
        }
        const Eigen::Vector3d expected = Tss * R * (y[1] - y[0]).cross(y[2] - y[0]).normalized();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(soft.Record(0).collidingNormals[size_t(s)][size_t(i)], expected[i], 2e-5) << s;
    }
    ASSERT_EQ(soft.Record(1).collidingNormals.size(), 1u);
    EXPECT_EQ(soft.Record(1).collidingNormals[0], (Vec3{7, 8, 9}));
}

// The tetrahedron-face normal: a flat parent whose face keeps its area still gives that face's unit
// normal, and a face collapsed to a point gives zero (not NaN, as dividing by det G would give); an
// inverted parent follows the deformed face's node order.
TEST(DeformableCollisionNormals, CollapsedAndInvertedTetrahedra) {
    const NdArray<float, 3> g[4] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec3 face0{0, 0, -1};
    // node 3 pushed into the plane of face 0: det G = 0, face 0 unchanged
    const NdArray<float, 3> flat[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3f, 0.3f, 0}};
    const Vec3 n = TetFaceNormal(flat, g, face0);
    EXPECT_EQ(n, (Vec3{0, 0, -1}));
    const NdArray<float, 3> point[4] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(TetFaceNormal(point, g, face0), (Vec3{0, 0, 0}));
    // node 3 through face 0: the tetrahedron inverts, the normal of face 0 keeps pointing along -z
    const NdArray<float, 3> inverted[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    EXPECT_EQ(TetFaceNormal(inverted, g, face0), (Vec3{0, 0, -1}));
    // triangles: node order decides, degenerate gives zero
    EXPECT_EQ(TriangleNormal({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), (Vec3{0, 0, 1}));
    EXPECT_EQ(TriangleNormal({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}), (Vec3{0, 0, -1}));
    EXPECT_EQ(TriangleNormal({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}), (Vec3{0, 0, 0}));
}

// A surface discretization (skin-mesh kind) gets the deformed triangle's normal; shells and rods
// get nothing from the system.
TEST(DeformableCollisionNormals, SurfacesButNotShellsOrRods) {
    const std::vector<Vec3> x = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<NdArray<int, 3>> tris = {{0, 1, 2}, {1, 3, 2}};
    std::vector<float> u(12, 0.0f);
    u[11] = 1.0f;  // node 3 up by 1
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        entt::registry registry;
        const entt::entity e = registry.create();
        registry.ctx().emplace<CSimulationParams>();
        registry.emplace<CFemSurfaceDiscretization>(
            e, CFemSurfaceDiscretization::Create(ActorBoundaryElementType::ExperimentalP1Q7, Span<const Vec3>(x.data(), x.size()),
                                                 Span<const NdArray<int, 3>>(tris.data(), tris.size())));
        registry.emplace<CFinalDisplacementRef<TimeStep::Current>>(e, 12, u.data());
        registry.emplace<CFinalDisplacementRef<TimeStep::StageStart>>(e, 12, u.data());
        registry.emplace<CRootTransform>(e);
        registry.emplace<CContactSamples<TimeStep::Current>>(e);
        auto& active = registry.emplace<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
        if (kind == 1) registry.emplace<TagShellActor>(e);
        if (kind == 2) registry.emplace<TagRodActor>(e);
        active.emplace_back();
        ContactDetectionResult& r = active.back().result;
        for (int s : {0, 6, 7, 13}) r.sampleIndices.emplace_back(s);
        r.colliderRotations.emplace_back(RotationEntry(Eigen::Matrix3d::Identity()));
        SetupDeformableCollisionNormals<ContactType::Sync>(registry, e);
        if (kind != 0) {
            EXPECT_TRUE(r.collidingNormals.empty());
            continue;
        }
        ASSERT_EQ(r.collidingNormals.size(), 4u);
        const Eigen::Vector3d second = Eigen::Vector3d(0, 1, 1).cross(Eigen::Vector3d(-1, 1, 0)).normalized();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(r.collidingNormals[0][size_t(i)], i == 2 ? 1.0 : 0.0, 1e-6);
            EXPECT_NEAR(r.collidingNormals[1][size_t(i)], i == 2 ? 1.0 : 0.0, 1e-6);
            EXPECT_NEAR(r.collidingNormals[2][size_t(i)], second[i], 1e-6);
            EXPECT_NEAR(r.collidingNormals[3][size_t(i)], second[i], 1e-6);
        }
    }
}

}  // namespace tavik_deformable_normals_test
}  // namespace tavik::deformable
