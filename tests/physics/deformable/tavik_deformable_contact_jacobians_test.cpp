// The contact Jacobians of deformable actors on hand-built entities: colliding-side columns against
// central differences of T·R·x(sample) over the nodal DoFs for soft, shell and rod actors, the
// skipped one-way entries, and the collider side's −T·c columns.
#include <deformable/tavik_deformable_contact_jacobians.h>

#include <contact/tavik_active_collisions.h>
#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/elements/traction_work.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <map>
#include <random>
#include <vector>

namespace tavik::deformable {
namespace tavik_deformable_contact_jacobians_test {

using Vec3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;
using Dense = Eigen::MatrixXd;

// Entry i holds row i of T in its first three lanes, with the last lane zero.
Rows RotationEntry(const Eigen::Matrix3d& T) {
    Rows r;
    for (int i = 0; i < 3; ++i) r[size_t(i)] = Simd<float, 4>::Set(float(T(i, 0)), float(T(i, 1)), float(T(i, 2)), 0.0f);
    return r;
}

// The seed fixes the rotation within a build, so a test can hand the same matrix to an entry and
// to the reference computation.
Eigen::Matrix3d RandomRotation(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d;
    return Eigen::Quaterniond(d(rng), d(rng), d(rng), d(rng)).normalized().toRotationMatrix();
}

// Contact i's rows of the slice as a dense 3 x dofs block (repeated indices add).
Dense ContactBlock(const ContactJac& jac, int i, int dofs) {
    // Starting from zero lets DoFs that the slice does not mention compare as zero columns.
    Dense J = Dense::Zero(3, dofs);
    // Index rows and value columns can be shared independently. Shared indices are read from row 0
    // for any contact; unshared values start at i·numValueCols, so contact 2 with nine columns
    // reads columns 18 to 26.
    const int row = jac.sharedDofs ? 0 : i, base = jac.sharedValues ? 0 : i * jac.numValueCols;
    for (int j = 0; j < jac.numDofs; ++j)
        for (int r = 0; r < 3; ++r) J(r, jac.dofs(row, j)) += jac.values(r, base + j);
    return J;
}

// The contact point in collider coordinates, T (R x + t), x = the sample's point on the displaced
// element in the actor's frame, as a function of all DoFs (`perNode` per node, the first three the
// displacement): the reference the colliding side's columns must differentiate.
template <typename E, typename Point>
void ExpectColumnsAreDerivatives(const ContactJac& jac, const std::vector<int>& samples,
                                 const std::vector<Eigen::Matrix3d>& T, const Eigen::Matrix3d& R, int offset, int dofs,
                                 const Point& point) {
    // Stops before the loop when the count differs, since the blocks below are read by contact
    // index.
    ASSERT_EQ(jac.numContacts, int(samples.size()));
    EXPECT_TRUE(jac.groupsInitialized);
    // The same translation as the Entity's root. It cancels in the central difference, so it must
    // leave no trace in the columns.
    const Eigen::Vector3d t(0.3, -0.2, 0.5);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i]);
        // A single matrix serves all samples; otherwise matrix i belongs to sample i.
        const Eigen::Matrix3d& Ti = T[T.size() == 1 ? 0 : i];
        const auto y = [&](const Eigen::VectorXd& u) -> Eigen::Vector3d { return Ti * (R * point(samples[i], u) + t); };
        // Sized with the offset included: the first `offset` columns stay zero in the reference,
        // so an entry written below the actor's own range is caught.
        Dense fd = Dense::Zero(3, offset + dofs);
        // The tests' points are linear in u, so the central difference has no truncation error and
        // the step only has to be large enough to keep rounding small.
        const double h = 1e-4;
        for (int m = 0; m < dofs; ++m) {
            Eigen::VectorXd p = Eigen::VectorXd::Zero(dofs), q = p;
            p[m] = h;
            q[m] = -h;
            fd.col(offset + m) = (y(p) - y(q)) / (2 * h);
        }
        const Dense ours = ContactBlock(jac, int(i), offset + dofs);
        // Allows for the single-precision matrices and basis values behind the slice, against the
        // double-precision reference.
        EXPECT_LE((ours - fd).cwiseAbs().maxCoeff(), 2e-5) << "\nours\n" << ours << "\nfd\n" << fd;
        // Guards the reference itself: a point function that ignored u would give zero columns and
        // agree with an empty Jacobian.
        EXPECT_GT(fd.cwiseAbs().maxCoeff(), 0.05);
    }
}

// Holds one actor. A test adds the actor's tag and discretization, then calls Entry() for its
// records, then Run(), and reads the result through Slice().
struct Entity {
    entt::registry registry;
    entt::entity e = registry.create();
    Eigen::Matrix3d R = RandomRotation(1);
    // JacData keeps a plain pointer to its result. Allocating each result separately keeps those
    // addresses valid when this vector grows.
    std::vector<std::unique_ptr<ContactDetectionResult>> results;

    Entity() {
        const Eigen::Quaterniond q(R);
        auto& root = registry.emplace<CRootTransform>(e);
        root.worldFromLocal.rotation = {float(q.x()), float(q.y()), float(q.z()), float(q.w())};
        root.worldFromLocal.translation = {0.3f, -0.2f, 0.5f};
        // Neither zero nor a multiple of 3 or 4, so a forgotten offset cannot land on the matching
        // component of another node.
        registry.emplace<CDofOffset>(e).dofsOffset = 7;
        registry.emplace<CCollJacs<CollRole::Colliding>>(e);
    }
    // Adds a result and the entry pointing to it. Sample indices and rotations are all it fills
    // in; passing one matrix makes it shared, passing as many as samples makes it per contact.
    ContactDetectionResult& Entry(ContactType type, const std::vector<int>& samples, const std::vector<Eigen::Matrix3d>& T) {
        results.push_back(std::make_unique<ContactDetectionResult>());
        ContactDetectionResult& r = *results.back();
        for (int s : samples) r.sampleIndices.emplace_back(s);
        for (const auto& m : T) r.colliderRotations.emplace_back(RotationEntry(m));
        JacData& entry = registry.get<CCollJacs<CollRole::Colliding>>(e).emplace_back();
        entry.contactType = int32_t(type);
        entry.result = &r;
        return r;
    }
    // Entries are numbered in the order of the Entry() calls. Read after Run(), which is what
    // writes the slices.
    const ContactJac& Slice(size_t entry, int slice = 0) {
        return (*registry.get<CCollJacs<CollRole::Colliding>>(e)[entry].jacs)[size_t(slice)];
    }
    template <typename Tag, typename D>
    void Run() {
        // The discretization D must already be on the entity, because registry.get requires the
        // component to exist.
        SetupCollidingJacobians<Tag, D>({}, {}, registry.get<D>(e), registry.get<CRootTransform>(e),
                                        registry.get<CDofOffset>(e), registry.get<CCollJacs<CollRole::Colliding>>(e));
    }
};

// Soft bodies: the face's point moves with all four nodes of its parent through the parent's basis
// (zero on the node off the face); per-contact and shared to-collider matrices; a one-way entry
// keeps what its slices held.
TEST(DeformableContactJacobians, SoftFacesAreDerivativesOfTheContactPoint) {
    using Face = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 3>;
    const auto [x, tets] = UniformCubeTetMeshData({2, 1, 1}, {2, 1, 1});
    const TetrahedralMesh mesh(Span<const Vec3>(x.data(), x.size()), Span<const NdArray<int, 4>>(tets.data(), tets.size()),
                               nullptr, nullptr);
    Error error;
    const auto volume = tetrahedral::CreateVolumeDiscretization<1>(mesh, error);
    Entity soft;
    soft.registry.emplace<TagSoftActor>(soft.e);
    soft.registry.emplace<CFemBoundaryDiscretization>(
        soft.e, CFemBoundaryDiscretization::Create(mesh, volume, ActorBoundaryElementType::P1Q3));
    const auto& faces = std::get<FemDiscretization<Face>>(soft.registry.get<CFemBoundaryDiscretization>(soft.e).variant).femElements;
    // With three points per face these are face 2 point 1, face 0 point 0, face 2 point 2, face 10
    // point 1 and face 19 point 2: out of order, and with one face used twice.
    const std::vector<int> samples = {7, 0, 8, 31, 59};
    std::vector<Eigen::Matrix3d> own;
    for (unsigned i = 0; i < samples.size(); ++i) own.push_back(RandomRotation(20 + i));
    const Eigen::Matrix3d shared = RandomRotation(5);
    // The one-way entry sits between the two others, so skipping it must not shift the results of
    // the entry after it.
    soft.Entry(ContactType::Sync, samples, {shared});
    soft.Entry(ContactType::Async, samples, {shared});
    soft.Entry(ContactType::Sync, samples, own);
    soft.Run<TagSoftActor, CFemBoundaryDiscretization>();
    const int dofs = 3 * int(x.size());
    const auto point = [&](int s, const Eigen::VectorXd& u) {
        // Sample s lies on face s / 3 at rule point s % 3. The displacement is looked up through
        // the parent tetrahedron, whose four nodes match the order of the basis values.
        const Face& f = faces[size_t(s / 3)];
        const NdArray<int, 4> nodes = mesh.GetTetrahedron(f.parent->elementIndex);
        Eigen::Vector3d p = Eigen::Vector3d::Zero();
        for (int a = 0; a < 4; ++a)
            for (int c = 0; c < 3; ++c)
                p[c] += f.basisValues[s % 3][a] * (f.nodes[a][size_t(c)] + u[3 * nodes[size_t(a)] + c]);
        return p;
    };
    ExpectColumnsAreDerivatives<Face>(soft.Slice(0), samples, {shared}, soft.R, 7, dofs, point);
    ExpectColumnsAreDerivatives<Face>(soft.Slice(2), samples, own, soft.R, 7, dofs, point);
    // Still zero contacts after Run(), unlike its neighbours built from the same samples.
    EXPECT_EQ(soft.Slice(1).numContacts, 0);
    // A two-way entry of this actor fills slice 0 and leaves slice 1 empty.
    EXPECT_EQ(soft.Slice(0, 1).numContacts, 0);
    // sample 7 with k = 3: element 2 at point 1, nine indices over its face's three nodes
    const ContactJac& jac = soft.Slice(0);
    // Counts how often an index occurs. The dense comparison could not tell a repeated index, or
    // one on the off-face node with value zero, from a correct list.
    std::map<int, int> seen;
    for (int j = 0; j < jac.numDofs; ++j) ++seen[jac.dofs(jac.sharedDofs ? 0 : 0, j)];
    // Sample 7 is on face 7 / 3 = 2, the face whose nodes are expected here.
    const NdArray<int, 4> tet = mesh.GetTetrahedron(faces[2].parent->elementIndex);
    std::map<int, int> expected;
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) ++expected[7 + 3 * tet[size_t(tetrahedral::TetFaces::kIndices[faces[2].face][a])] + c];
    EXPECT_EQ(seen, expected);
}

// Shells (k = 3) and rods (two nodes of four DoFs, the fourth never referred to).
TEST(DeformableContactJacobians, ShellTrianglesAndRodSegments) {
    // Uneven heights put the three triangles in different planes, so no coordinate is the same for
    // all nodes.
    const std::vector<Vec3> x = {{0, 0, 0}, {1, 0, 0.1f}, {0, 1, 0}, {1, 1, 0.3f}, {2, 0.5f, 0}};
    const std::vector<NdArray<int, 3>> tris = {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}};
    Entity shell;
    shell.registry.emplace<TagShellActor>(shell.e);
    shell.registry.emplace<CFemSurfaceDiscretization>(
        shell.e, CFemSurfaceDiscretization::Create(ActorBoundaryElementType::P1Q3, Span<const Vec3>(x.data(), x.size()),
                                                   Span<const NdArray<int, 3>>(tris.data(), tris.size())));
    // Triangle 2 point 1, triangle 0 point 1, triangle 1 point 0 and triangle 2 point 2.
    const std::vector<int> samples = {7, 1, 3, 8};
    const Eigen::Matrix3d T = RandomRotation(9);
    shell.Entry(ContactType::Sync, samples, {T});
    shell.Run<TagShellActor, CFemSurfaceDiscretization>();
    using Tri = triangular::Pk2DElement<1, 3>;
    // Five nodes with three displacements each give the 15 DoFs.
    ExpectColumnsAreDerivatives<Tri>(shell.Slice(0), samples, {T}, shell.R, 7, 15, [&](int s, const Eigen::VectorXd& u) {
        Eigen::Vector3d p = Eigen::Vector3d::Zero();
        for (int a = 0; a < 3; ++a) {
            const int m = tris[size_t(s / 3)][size_t(a)];
            for (int c = 0; c < 3; ++c) p[c] += Tri::kBasisEvaluated[size_t(s % 3)][size_t(a)] * (x[size_t(m)][size_t(c)] + u[3 * m + c]);
        }
        return p;
    });

    DynamicArray<Vec3> nodes;
    // Nodes on a parabola, y = 0, 0.2, 0.8 and 1.8, so the three segments differ in direction and
    // length.
    for (int i = 0; i < 4; ++i) nodes.emplace_back(Vec3{float(i), 0.2f * float(i * i), 0.1f});
    Entity rod;
    rod.registry.emplace<TagRodActor>(rod.e);
    rod.registry.emplace<CFemSegmentDiscretization>(
        rod.e, CFemSegmentDiscretization::Create(ActorSegmentElementType(1), nodes, false));
    // With two points per segment these are segment 0 point 0, segment 1 point 1, segment 2 point
    // 1 and segment 1 point 0.
    const std::vector<int> rodSamples = {0, 3, 5, 2};
    rod.Entry(ContactType::Sync, rodSamples, {T});
    rod.Run<TagRodActor, CFemSegmentDiscretization>();
    using Seg = segment::Pk1DElement<1, 2>;
    ExpectColumnsAreDerivatives<Seg>(rod.Slice(0), rodSamples, {T}, rod.R, 7, 16, [&](int s, const Eigen::VectorXd& u) {
        Eigen::Vector3d p = Eigen::Vector3d::Zero();
        for (int a = 0; a < 2; ++a) {
            // Consecutive segments share a node: segment s / 2 joins nodes s / 2 and s / 2 + 1.
            // Sample 5 gives nodes 2 and 3.
            const int m = s / 2 + a;
            // The stride is four DoFs but c stops at 2, so the fourth DoF of a node does not move
            // the point and its reference column is zero.
            for (int c = 0; c < 3; ++c) p[c] += Seg::kBasisEvaluated[size_t(s % 2)][size_t(a)] * (nodes[size_t(m)][size_t(c)] + u[4 * m + c]);
        }
        return p;
    });
    const ContactJac& jac = rod.Slice(0);
    // A zero value stored under the fourth DoF would pass the dense comparison, so the indices are
    // checked themselves. Node 2's fourth DoF would be 7 + 8 + 3 = 18, and (18 - 7) % 4 = 3.
    for (int i = 0; i < jac.numContacts; ++i)
        for (int j = 0; j < jac.numDofs; ++j) EXPECT_NE((jac.dofs(jac.sharedDofs ? 0 : i, j) - 7) % 4, 3);
}

// The collider side: −T_i·c_ij at offset + the stored index, one matrix shared or one per contact;
// a reduced-order collider's contacts all refer to offset + 0 .. ndofs − 1.
TEST(DeformableContactJacobians, ColliderColumnsAreTheNegatedMappedDerivatives) {
    for (const bool rom : {false, true}) {
        for (const bool perContact : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rom " << rom << " perContact " << perContact);
            ContactDetectionResult r;
            // Two columns per contact, which sets both the inner loops and the column stride 2·i +
            // j used in the checks.
            r.ndofs = 2;
            std::vector<Eigen::Matrix3d> T;
            for (int i = 0; i < 3; ++i) {
                r.positions.emplace_back(Vec3{float(i), 0, 0});
                r.colliderJacDofs.emplace_back();
                ColliderJacDofs& entry = r.colliderJacDofs.back();
                for (int j = 0; j < 2; ++j) {
                    // The vector (1 + i, j, -0.5·(i + j)) differs for the six pairs and is written
                    // again in double as `c` below; the two must change together.
                    entry.jacobian[size_t(j)] = Simd<float, 4>::Set(1.0f + float(i), float(j), -0.5f * float(i + j), 0.0f);
                    // Gives indices 0 and 5, then 3 and 8, then 6 and 11. The reduced-order case
                    // must ignore them.
                    entry.dofs[size_t(j)] = 3 * i + 5 * j;
                }
                T.push_back(RandomRotation(40 + unsigned(i)));
                // T keeps all three matrices, but the result receives just the first in the shared
                // case; the reference then reads T[0] for all contacts.
                if (perContact || i == 0) r.colliderRotations.emplace_back(RotationEntry(T.back()));
            }
            CCollJacs<CollRole::Collider> jacs;
            jacs.emplace_back().result = &r;
            CDofOffset offset;
            offset.dofsOffset = 11;
            // One tag is set at a time, soft or reduced-order; the same stored data must yield
            // different indices for the two.
            SetupColliderJacobians(ecs::OptionalTag<TagSoftActor>(!rom), ecs::OptionalTag<TagShellActor>(false),
                                   ecs::OptionalTag<TagRodActor>(false), ecs::OptionalTag<TagRomActor>(rom), offset, jacs);
            const ContactJac& jac = (*jacs[0].jacs)[0];
            ASSERT_EQ(jac.numContacts, 3);
            EXPECT_TRUE(jac.groupsInitialized);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 2; ++j) {
                    // For i = 2, j = 1 the soft collider gives 11 + 11 = 22 and the reduced-order
                    // one 11 + 1 = 12, read from row 0 because its contacts share one index row.
                    EXPECT_EQ(jac.dofs(rom ? 0 : i, j), 11 + (rom ? j : 3 * i + 5 * j));
                    const Eigen::Vector3d c(1.0 + i, j, -0.5 * (i + j));
                    const Eigen::Vector3d expected = -T[perContact ? size_t(i) : 0] * c;
                    // Value columns are laid out contact by contact in all four cases, even where
                    // the index row or the matrix is shared, because the derivatives still differ
                    // between contacts.
                    for (int k = 0; k < 3; ++k) EXPECT_NEAR(jac.values(k, 2 * i + j), expected[k], 1e-5);
                }
        }
    }
}

}  // namespace tavik_deformable_contact_jacobians_test
}  // namespace tavik::deformable
