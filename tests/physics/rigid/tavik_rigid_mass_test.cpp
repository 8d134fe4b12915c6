// Mass properties of rigid bodies from their closed surfaces, against closed forms and against a
// double-precision decomposition of the polyhedron into tetrahedra.
#include <rigid/tavik_rigid_mass.h>
#include <shape/tavik_shape.h>
#include <world/tavik_discretization_components.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace tavik {
namespace rigid_mass_test {

using Mat3 = std::array<std::array<double, 3>, 3>;

// `mesh` with every vertex moved by `offset`.
std::shared_ptr<TriangularMesh> Shifted(const TriangularMesh& mesh, const NdArray<float, 3>& offset) {
    // The mesh is rebuilt from copies, so `mesh` itself stays as it was. Triangles keep their node
    // indices and order, which carries the winding, and with it the sign of the enclosed volume,
    // over to the moved surface.
    std::vector<NdArray<float, 3>> x;
    for (const NdArray<float, 3>& p : mesh.GetCoordinates()) x.push_back({p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]});
    std::vector<NdArray<int, 3>> triangles;
    for (int t = 0; t < mesh.GetNumElements(); ++t) triangles.push_back(mesh.GetTriangle(t));
    return std::make_shared<TriangularMesh>(x, triangles);
}

// Volume, centroid and inertia (about the centroid, unit density) of a closed polyhedron as the
// signed sum of the tetrahedra (origin, a, b, c) of its faces, in double (Tonon, J. Math. Stat. 1
// (2004) 8-11: ∫ x_i x_j over a tetrahedron = V/20 (Σ_k p_ki p_kj + Σ_k p_ki Σ_k p_kj)).
struct Reference {
    double volume = 0;
    // Holds the volume-weighted sum of tetrahedron centroids while the faces are visited, and
    // becomes the centroid only once divided by `volume`.
    std::array<double, 3> centroid{};
    // At unit density, so a caller multiplies by its own density before comparing.
    Mat3 inertia{};
};

// Needs a closed surface wound outwards. The volume is a divisor, so a mesh that encloses nothing
// has no usable centroid or inertia.
Reference PolyhedronReference(const TriangularMesh& mesh) {
    Reference r;
    Mat3 second{};
    const auto x = mesh.GetCoordinates();
    for (int t = 0; t < mesh.GetNumElements(); ++t) {
        const NdArray<int, 3> tri = mesh.GetTriangle(t);
        // p[0] stays at zero as the apex shared by all tetrahedra. It adds nothing to the sums
        // below, which can therefore run over all four corners.
        std::array<std::array<double, 3>, 4> p{};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) p[size_t(k + 1)][size_t(i)] = x[size_t(tri[k])][size_t(i)];
        const auto& a = p[1];
        const auto& b = p[2];
        const auto& c = p[3];
        // Signed volume a · (b × c) / 6: positive where the face looks away from the origin,
        // negative where it looks towards it. The parts outside the solid cancel this way, so the
        // origin need not lie inside the mesh. For a, b, c on the unit axes it gives 1/6.
        const double v = (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                          a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
        r.volume += v;
        // A tetrahedron's centroid is the mean of its four corners. The divisor is 4 although
        // three are added, because the fourth is the origin.
        for (int i = 0; i < 3; ++i) r.centroid[size_t(i)] += v * (a[size_t(i)] + b[size_t(i)] + c[size_t(i)]) / 4;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sumProducts = 0, sumI = 0, sumJ = 0;
                for (const auto& q : p) {
                    sumProducts += q[size_t(i)] * q[size_t(j)];
                    sumI += q[size_t(i)];
                    sumJ += q[size_t(j)];
                }
                // With a, b, c on the unit axes, v = 1/6: a diagonal entry gets 1/120 * (1 + 1 *
                // 1) = 1/60, an off-diagonal one 1/120 * (0 + 1 * 1) = 1/120.
                second[size_t(i)][size_t(j)] += v / 20 * (sumProducts + sumI * sumJ);
            }
    }
    // Has to come before the shift below, which takes the centroid itself and not the weighted
    // sum.
    for (double& c : r.centroid) c /= r.volume;
    // about the centroid: J_c = J - V c c^T; I = trace(J_c) - J_c
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) second[size_t(i)][size_t(j)] -= r.volume * r.centroid[size_t(i)] * r.centroid[size_t(j)];
    // Taken after the shift, or the inertia would mix moments about two points. For a unit cube
    // each shifted diagonal entry is 1/12, the trace 1/4, and the moment 1/4 - 1/12 = 1/6.
    const double trace = second[0][0] + second[1][1] + second[2][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.inertia[size_t(i)][size_t(j)] = (i == j ? trace : 0) - second[size_t(i)][size_t(j)];
    return r;
}

Mat3 InertiaOf(const CRigidBodyInertia& body) {
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[size_t(i)][size_t(j)] = body.inertia[i][j];
    return m;
}

// Shape and surface come from the same mesh, so both describe one solid. A failure comes back as a
// default-constructed body, indistinguishable by type from a result, so callers look at `error`
// before they trust the numbers.
CRigidBodyInertia Compute(const TriangularMesh& mesh, ActorBoundaryElementType type, const RigidActorParams& params,
                          Error& error) {
    const std::shared_ptr<const Shape> shape = test::MeshShape(mesh);
    // `type` selects the sample points on each triangle; the surface is a local that outlives the
    // call it is passed to by pointer.
    const CFemSurfaceDiscretization surface = CFemSurfaceDiscretization::Create(type, mesh);
    const std::optional<CRigidBodyInertia> result = ComputeRigidMassProperties(params, *shape, &surface, error);
    return result.value_or(CRigidBodyInertia{});
}

constexpr ActorBoundaryElementType kTypes[] = {
    ActorBoundaryElementType::P1Q1,  ActorBoundaryElementType::P1Q3,
    ActorBoundaryElementType::P1Q6,  ActorBoundaryElementType::ExperimentalP1Q7,
    ActorBoundaryElementType::ExperimentalP1Q12, ActorBoundaryElementType::ExperimentalP1Q16};

TEST(RigidMassProperties, UnitCubeWithEveryRuleFromThreePoints) {
    // BoxSurface takes half extents, so this is the cube from 0 to 1 on each axis. Its centroid is
    // away from the origin, so a tensor left about the origin would show 2/3 of the mass on the
    // diagonal instead of 1/6.
    const std::shared_ptr<TriangularMesh> cube = Shifted(*test::BoxSurface({0.5f, 0.5f, 0.5f}), {0.5f, 0.5f, 0.5f});
    for (ActorBoundaryElementType type : kTypes) {
        // Second moments are quadratic over a flat triangle, and a single sample is exact only for
        // linear functions.
        if (type == ActorBoundaryElementType::P1Q1) continue;
        Error error;
        const CRigidBodyInertia body = Compute(*cube, type, RigidActorParams{}, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // single-precision sums of a few dozen terms of size 1
        EXPECT_NEAR(body.volume, 1, 1e-6);
        EXPECT_NEAR(body.mass, 1000, 1e-3);
        // The params set neither mass nor density, so this pins the default density, and the mass
        // above follows from it at volume 1.
        EXPECT_EQ(body.density, 1000);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(body.centerOfMass[i], 0.5, 1e-6);
        // A unit cube has m (1 + 1) / 12 about each axis through its centre, 166.67 here; the
        // tolerance is about 1.2e-6 of that.
        const Mat3 I = InertiaOf(body);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(I[size_t(i)][size_t(j)], i == j ? 1000.0 / 6 : 0, 2e-4) << i << j;
    }
}

TEST(RigidMassProperties, UserCentreGivesTheTensorAboutThatPoint) {
    const std::shared_ptr<TriangularMesh> cube = Shifted(*test::BoxSurface({0.5f, 0.5f, 0.5f}), {0.5f, 0.5f, 0.5f});
    RigidActorParams params;
    params.name = "corner";
    // A given centre replaces the computed one, and the tensor is taken about it. By the parallel
    // axis theorem the diagonal becomes 1000/6 + 1000 * (0.25 + 0.25) = 666.67, and the products
    // of inertia 0 - 1000 * 0.5 * 0.5 = -250.
    params.centerOfMass = NdArray<float, 3>{0, 0, 0};
    Error error;
    const CRigidBodyInertia body = Compute(*cube, ActorBoundaryElementType::P1Q3, params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Mat3 I = InertiaOf(body);
    // the tensor about the corner: 2/3 on the diagonal, -1/4 off it, times the mass
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(I[size_t(i)][size_t(j)], i == j ? 2000.0 / 3 : -250, 5e-4) << i << j;
}

// The sphere has no simple closed form once it is faceted, so the expected values come from the
// same triangles. The offset cases make the shift to the centroid matter.
TEST(RigidMassProperties, MeshesAgreeWithTheirTetrahedralDecomposition) {
    struct Case {
        const char* name;
        std::shared_ptr<TriangularMesh> mesh;
    };
    const Case cases[] = {
        {"offset box", Shifted(*test::BoxSurface({0.3f, 1.2f, 0.7f}), {2.0f, -1.0f, 0.5f})},
        {"sphere", test::SphereSurface(0.5f, 12, 24)},
        {"offset sphere", Shifted(*test::SphereSurface(0.25f, 8, 16), {-0.4f, 0.3f, 1.1f})},
    };
    for (const Case& c : cases)
        for (ActorBoundaryElementType type : {ActorBoundaryElementType::P1Q3, ActorBoundaryElementType::ExperimentalP1Q16}) {
            const Reference ref = PolyhedronReference(*c.mesh);
            RigidActorParams params;
            // 7.5 is exact in float, so scaling the reference by 7.5 in double adds no difference
            // of its own.
            params.density = 7.5f;
            Error error;
            const CRigidBodyInertia body = Compute(*c.mesh, type, params, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            // one float accumulator over up to 8448 points: rounding grows like sqrt(n) eps, 6e-6
            EXPECT_NEAR(body.volume, ref.volume, 2e-5 * ref.volume) << c.name;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(body.centerOfMass[i], ref.centroid[size_t(i)], 1e-5) << c.name;
            const Mat3 I = InertiaOf(body);
            // One absolute tolerance for all nine entries, taken from the first moment:
            // off-diagonal references are near zero, where a relative tolerance would shrink to
            // nothing.
            const double scale = 7.5 * ref.inertia[0][0];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(I[size_t(i)][size_t(j)], 7.5 * ref.inertia[size_t(i)][size_t(j)], 2e-5 * scale)
                        << c.name << " " << i << j;
        }
}

TEST(RigidMassProperties, TheFailuresStopWithTheirMessages) {
    // volume 8, so that a density of 3e38 overflows the mass
    const std::shared_ptr<TriangularMesh> cube = test::BoxSurface({1, 1, 1});
    const float inf = INFINITY;
    struct Case {
        const char* name;
        RigidActorParams params;
        const char* message;
    };
    // Sized up front so that entries can be filled by index in any order. Each assignment replaces
    // the whole entry, params included, so the edits to params have to follow it.
    std::vector<Case> cases(7);
    // a mass the caller gave is named as the mass, not as the density derived from it
    cases[0] = {"zero mass", {}, "Unable to create dynamic rigid actor. Mass must be positive and finite."};
    cases[0].params.mass = 0.0f;
    cases[6] = {"negative mass", {}, "Unable to create dynamic rigid actor. Mass must be positive and finite."};
    cases[6].params.mass = -1.0f;
    cases[1] = {"negative density", {}, "Unable to create dynamic rigid actor. Density must be positive and finite."};
    cases[1].params.density = -1.0f;
    cases[2] = {"density overflows the mass", {}, "Unable to create dynamic rigid actor. Mass must be positive and finite."};
    // The density is finite and passes its own check, but 3e38 * 8 = 2.4e39 exceeds the float
    // maximum of about 3.4e38, so the mass is infinite.
    cases[2].params.density = 3e38f;
    cases[3] = {"infinite centre", {}, "Unable to create dynamic rigid actor. Center of mass must be finite."};
    cases[3].params.centerOfMass = NdArray<float, 3>{0, inf, 0};
    cases[4] = {"NaN tensor", {}, "Unable to create dynamic rigid actor. Moment-of-inertia tensor must be finite."};
    // The six entries are the upper triangle by rows: xx, xy, xz, yy, yz, zz. The NaN is the yy
    // moment.
    cases[4].params.momentOfInertia = NdArray<float, 6>{1, 0, 0, NAN, 0, 1};
    // A null message marks the one case that is expected to succeed.
    cases[5] = {"mass and density", {}, nullptr};
    cases[5].params.mass = 500.0f;
    cases[5].params.density = 7.0f;
    for (const Case& c : cases) {
        // A fresh error for each case, so that no message carries over from the one before.
        Error error;
        const CRigidBodyInertia body = Compute(*cube, ActorBoundaryElementType::P1Q3, c.params, error);
        if (c.message != nullptr) {
            EXPECT_EQ(error.message, std::string(c.message)) << c.name;
        } else {
            EXPECT_TRUE(error.IsOK()) << c.name;
            // the mass wins: density = 500 / 8
            EXPECT_EQ(body.mass, 500) << c.name;
            EXPECT_NEAR(body.density, 62.5, 1e-4) << c.name;
        }
    }
    // a shape that reports no volume and has no surface
    Error error;
    // Called directly, since Compute would supply a surface made from a mesh. A half-space is
    // unbounded, so it has no finite volume to offer.
    const ImplicitRigidShape plane(Plane{{0, 1, 0}, 0});
    EXPECT_FALSE(ComputeRigidMassProperties(RigidActorParams{}, plane, {}, error).has_value());
    EXPECT_EQ(error.message, std::string("Unable to create dynamic rigid actor. The shape volume is not finite."));
}

// a tensor that only breaks the triangle inequality steps and is kept (with a warning); one with a
// moment that is not positive is refused
TEST(RigidMassProperties, AnInvalidTensorIsKeptWithAWarningUnlessAMomentIsNotPositive) {
    const std::shared_ptr<TriangularMesh> cube = test::BoxSurface({0.5f, 0.5f, 0.5f});
    RigidActorParams params;
    params.name = "odd";
    params.centerOfMass = NdArray<float, 3>{0, 0, 0};
    // Moments 1, 1 and 3: each is positive, but 1 + 1 < 3, which no real mass distribution can
    // have.
    params.momentOfInertia = NdArray<float, 6>{1, 0, 0, 1, 0, 3};
    Error error;
    const CRigidBodyInertia body = Compute(*cube, ActorBoundaryElementType::P1Q3, params, error);
    EXPECT_TRUE(error.IsOK());
    // Exact comparison, because a given tensor is stored as it stands and not scaled by the mass.
    EXPECT_EQ(body.inertia[2][2], 3);
    EXPECT_EQ(body.inertia[0][0], 1);

    // Only zz changes sign. The largest moment is 1, so the rounding allowance is about 7.6e-6 and
    // -1 lies far beyond it.
    params.momentOfInertia = NdArray<float, 6>{1, 0, 0, 1, 0, -1};
    Compute(*cube, ActorBoundaryElementType::P1Q3, params, error);
    EXPECT_EQ(error.message, std::string("Unable to create dynamic rigid actor \"odd\". Its moment-of-inertia tensor "
                                         "has principal moments (1, 1, -1) kg m^2: each must be positive (a rounding "
                                         "below zero, up to 7.62939e-06 times the largest, is taken as zero), or the "
                                         "body turns without bound under the least torque."));
}

}  // namespace rigid_mass_test
}  // namespace tavik
