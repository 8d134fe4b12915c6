/*
 * Builds signed distance grids from triangle meshes and from ready-made grid data, then checks
 * them against closed-form distances, the mesh collider's own answers and boxes worked out by
 * hand. The mesh tests pass a surface to the GridSdf constructor, look at the Error it fills and
 * then read the grid; Node and the shared index formula tie a stored sample to its point in space.
 * The export test starts from the small grid of Data, goes through GridSdf::Create and reads the
 * placement back with GetGridSdfData. The Error has to be checked before the grid is read, because
 * a refused build leaves a null grid.
 */
#include <gtest/gtest.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include "support/assert_capture.h"
#include "support/closed_meshes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace grid_sdf_test {

using V3 = NdArray<float, 3>;

// fma rounds once per coordinate, where a separate product and sum would round twice. The
// bit-for-bit comparison with the collider leans on this: a query point that is off in its last
// bit can give a distance that is off in its last bit too.
V3 Node(const DenseGrid3D<float>& grid, int i, int j, int k) {
    return {std::fma(float(i), grid.cellSize[0], grid.bounds.min[0]), std::fma(float(j), grid.cellSize[1], grid.bounds.min[1]),
            std::fma(float(k), grid.cellSize[2], grid.bounds.min[2])};
}

// every sample against a closed-form distance within `tolerance`
template <typename F>
void ExpectSamples(const DenseGrid3D<float>& grid, F distance, double tolerance) {
    // A failed ASSERT returns from this helper alone, so the first bad sample ends the loops
    // without flooding the log, while the calling test carries on with its next statement.
    for (int i = 0; i < grid.dims[0]; ++i)
        for (int j = 0; j < grid.dims[1]; ++j)
            for (int k = 0; k < grid.dims[2]; ++k) {
                const V3 p = Node(grid, i, j, k);
                // k runs fastest and i slowest. In a 2 x 2 x 2 grid, node (1, 0, 1) is sample (1 *
                // 2 + 0) * 2 + 1 = 5.
                const float v = grid.values[size_t((i * grid.dims[1] + j) * grid.dims[2] + k)];
                ASSERT_NEAR(v, distance(p), tolerance) << i << " " << j << " " << k;
            }
}

TEST(GridSdf, BoxMeshGivesTheBoxDistanceAtEveryNode) {
    // Half extents, so the sides are 1, 2 and 0.5. All three are exact in binary, which is what
    // lets the bounds be compared with EXPECT_EQ further down.
    const V3 h{0.5f, 1.0f, 0.25f};
    Error error;
    const GridSdf sdf(test::BoxSurface(h), GridSdfParams{}, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_TRUE(sdf.meshIsClosed);
    const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
    // mean edge of the box: 12 axis edges and 6 face diagonals; cells at most a quarter of it
    const double diagonals = 2 * (std::hypot(1.0, 2.0) + std::hypot(2.0, 0.5) + std::hypot(1.0, 0.5));
    // The edges sum to 14 + 10.83 = 24.83, so the mean is about 1.38 and a quarter of it about
    // 0.345. The side of 2 needs at least 6 such cells; the sides of 1 and 0.5 could do with 3 and
    // 2, so there the minimum of 6 cells decides.
    const double meanEdge = (4 * (1.0 + 2.0 + 0.5) + diagonals) / 18;
    for (int a = 0; a < 3; ++a) {
        EXPECT_LE(grid.cellSize[a], meanEdge / 4 * (1 + 1e-6));
        // at least 6 cells across the box, and the 0.005 margin a whole cell on each side
        const double across = 2 * h[a] / grid.cellSize[a];
        // A whole number of cells between opposite faces, together with the whole-cell margin, is
        // what puts the faces on node planes.
        EXPECT_NEAR(across, std::round(across), 1e-4);
        EXPECT_GE(std::round(across), 6);
        // Six cells across plus one margin cell on each side make 8 cells, and 8 cells have 9
        // nodes: hence 6 + 3.
        EXPECT_EQ(grid.dims[a], int(std::round(across)) + 3);
        EXPECT_NEAR(grid.bounds.min[a], -h[a] - grid.cellSize[a], 1e-6);
        EXPECT_NEAR(grid.bounds.max[a], h[a] + grid.cellSize[a], 1e-6);
        EXPECT_EQ(grid.negativeValueBounds.min[a], -h[a]);
        EXPECT_EQ(sdf.colliderBounds.max[a], h[a]);
    }
    // the mesh is the box itself: only rounding separates the samples from the closed form
    ExpectSamples(grid, [&](const V3& p) { return test::BoxDistance(p, h); }, 2e-6);
    // its faces lie on node planes, so the interpolated field is the face's own plane out to the
    // edges (a plane between node planes would blend in the distances past the edge and slope)
    for (const float t : {0.0f, 0.5f, 0.9f, 0.99f, 1.0f}) {
        // t = 1 puts the point right on the box's edge, the place where the neighbouring samples
        // past the edge would first spoil the result. The height of 0.002 stays well inside the
        // margin cell above the face.
        const V3 onTop{t * h[0], h[1], -t * h[2]}, above{t * h[0], h[1] + 0.002f, t * h[2]};
        EXPECT_NEAR(grid.TrilinearSampleOne(onTop, TrilinearSamplerOptions<GridExtrapolation::Interior>{}), 0.0f, 1e-6f) << t;
        EXPECT_NEAR(grid.TrilinearSampleOne(above, TrilinearSamplerOptions<GridExtrapolation::Interior>{}), 0.002f, 1e-6f) << t;
    }
    EXPECT_EQ(sdf.distanceScale, 1.0f);
}

TEST(GridSdf, SphereMeshGivesTheSphereDistanceWithinTheFacetSag) {
    const float r = 0.8f;
    const int rings = 24, segments = 48;
    Error error;
    GridSdfParams params;
    // A fixed cell size keeps the grid independent of the facet count, which would otherwise set
    // the edge lengths and through them the resolution.
    params.resolutionMode = GridSdfResolutionMode::Explicit;
    params.resolutionDelta = {0.1f, 0.1f, 0.1f};
    const GridSdf sdf(test::SphereSurface(r, rings, segments), params, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_TRUE(sdf.meshIsClosed);
    // the facets lie between the sphere and r cos(angle) of it, the angle a facet spans
    const double sag = r * (1 - std::cos(2 * M_PI / segments)) + 1e-5;
    // With 48 segments the angle is 7.5 degrees, so the sag is 0.8 * (1 - 0.99144), about 0.0068.
    // The squares are summed in double so that the reference adds next to no rounding of its own.
    ExpectSamples(*sdf.GetDistanceGrid(), [&](const V3& p) {
        return std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]) - r; }, sag);
}

// Each node holds the signed distance the mesh collider's point query gives it, bit for bit: the
// box's nodes lie on the planes where two faces or two triangles of a face are equally near, and
// the finer sphere grid takes more than one chunk of nodes.
TEST(GridSdf, EveryNodeHoldsTheMeshCollidersDistanceBitForBit) {
    struct Case {
        const char* name;
        std::shared_ptr<TriangularMesh> mesh;
        GridSdfParams params;
    };
    GridSdfParams fine;
    fine.resolutionMode = GridSdfResolutionMode::Explicit;
    fine.resolutionDelta = {0.05f, 0.05f, 0.05f};
    const Case cases[] = {{"box", test::BoxSurface({0.5f, 1.0f, 0.25f}), GridSdfParams{}},
                          {"sphere", test::SphereSurface(0.8f, 12, 24), fine}};
    for (const Case& c : cases) {
        Error error;
        const GridSdf sdf(c.mesh, c.params, error);
        ASSERT_TRUE(error.IsOK()) << c.name;
        // The collider is built from the same mesh object as the grid, and Initialize has to come
        // before the first query.
        MeshColliderBvh<Aabb> collider(c.mesh);
        collider.Initialize(false);
        ContactDetectionParams everything;
        // No node may be rejected for being too far away, since the grid stores a distance for the
        // far corners as well; an infinite contact distance makes each query report a hit.
        everything.contactDistance = std::numeric_limits<float>::infinity();
        const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
        for (int i = 0; i < grid.dims[0]; ++i)
            for (int j = 0; j < grid.dims[1]; ++j)
                for (int k = 0; k < grid.dims[2]; ++k) {
                    const V3 p = Node(grid, i, j, k);
                    Simd<float, 4> position, normal;
                    float distance = 0;
                    ASSERT_TRUE(collider.QueryPoint(Simd<float, 4>::Set(p[0], p[1], p[2], 0), everything, position,
                                                    distance, normal));
                    const float v = grid.values[size_t((i * grid.dims[1] + j) * grid.dims[2] + k)];
                    // Comparing the bit patterns is stricter than comparing floats: +0 and -0 are
                    // equal as floats but differ here, which matters for nodes lying on the
                    // surface.
                    ASSERT_EQ(std::bit_cast<uint32_t>(v), std::bit_cast<uint32_t>(distance))
                        << c.name << " " << i << " " << j << " " << k;
                }
    }
}

TEST(GridSdf, MeshParametersAreRefusedWithTheirMessages) {
    const auto box = test::BoxSurface({1, 1, 1});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        bool mesh;
        float padding;
        V3 delta;
        GridSdfResolutionMode mode;
        std::string message;
    };
    // Reached by a delta of 1e-30: a side of 2 would need some 2e30 cells, far beyond what an int
    // can count.
    const std::string tooLarge = "Computed SDF grid resolution would be too large. Your mesh may have degenerate bounds or "
                                 "degenerate triangles. See GridSdfParams for resolution options.";
    // 2.01 is the box's side of 2 plus the padding of 0.005 at both ends. A thousandth of that as
    // the delta gives about a thousand cells per axis: each axis is fine alone, and it is the
    // product that goes over the limit.
    const std::string billion = "Computed SDF resolution would include more than a billion cells. Your mesh may have "
                                "degenerate bounds or degenerate triangles. See GridSdfParams for resolution options.";
    // The first row also has a bad padding and a bad delta, so it pins the order: the missing mesh
    // is reported first. The rows with a bad delta use MeanEdge, which shows that the delta is
    // checked even when the mode is not Explicit.
    const Case cases[] = {
        {false, nan, {0, 0, 0}, GridSdfResolutionMode::MeanEdge, "Must provide a triangle mesh"},
        {true, -0.001f, {0.25f, 0.25f, 0.25f}, GridSdfResolutionMode::MeanEdge, "Boundary padding distance must be finite and non-negative."},
        {true, nan, {0.25f, 0.25f, 0.25f}, GridSdfResolutionMode::MeanEdge, "Boundary padding distance must be finite and non-negative."},
        {true, 0.005f, {0.25f, 0, 0.25f}, GridSdfResolutionMode::MeanEdge, "Resolution delta must be finite and positive."},
        {true, 0.005f, {0.25f, 0.25f, inf}, GridSdfResolutionMode::MeanEdge, "Resolution delta must be finite and positive."},
        {true, 0.005f, {0.25f, 0.25f, 0.25f}, GridSdfResolutionMode(9), "Invalid GridSdfResolutionMode"},
        {true, 0.005f, {1e-30f, 0.25f, 0.25f}, GridSdfResolutionMode::Explicit, tooLarge},
        {true, 0.005f, {2.01f / 1000, 2.01f / 1000, 2.01f / 1000}, GridSdfResolutionMode::Explicit, billion},
    };
    for (const Case& c : cases) {
        GridSdfParams params;
        params.boundaryPaddingDist = c.padding;
        params.resolutionDelta = c.delta;
        params.resolutionMode = c.mode;
        Error error;
        const GridSdf sdf(c.mesh ? box : nullptr, params, error);
        ASSERT_FALSE(error.IsOK()) << c.message;
        EXPECT_EQ(std::string(error.message), c.message);
        // A refused build must not leave a half-made grid behind; callers can tell failure by the
        // null pointer as well as by the Error.
        EXPECT_EQ(sdf.GetDistanceGrid(), nullptr);
    }
    // an error already set: nothing else happens
    Error earlier;
    earlier.SetFirstError("earlier", __FILE__, __LINE__);
    const GridSdf untouched(box, GridSdfParams{}, earlier);
    EXPECT_EQ(std::string(earlier.message), "earlier");
    EXPECT_EQ(untouched.GetDistanceGrid(), nullptr);
    // -0 padding is accepted, and a least resolution of zero still gives two samples per axis
    GridSdfParams coarse;
    coarse.boundaryPaddingDist = -0.0f;
    coarse.resolutionMode = GridSdfResolutionMode::Explicit;
    // One cell of 5 covers the whole side of 2, and with no padding there are no margin cells, so
    // each axis has one cell and two nodes. The minimum resolution holds a negative entry too,
    // which must not pull the count below that.
    coarse.resolutionDelta = {5, 5, 5};
    coarse.minGridResolution = {0, -3, 0};
    Error ok;
    const GridSdf small(box, coarse, ok);
    ASSERT_TRUE(ok.IsOK());
    EXPECT_EQ(small.GetDistanceGrid()->dims, (NdArray<int, 3>{2, 2, 2}));
}

TEST(GridSdf, EdgeLengthModes) {
    // a mesh whose edges all have length zero: refused by the smallest and mean edge, and by the
    // cell count in the largest-edge mode
    const std::vector<V3> x{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const std::vector<NdArray<int, 3>> t{{0, 1, 2}};
    // Three nodes at the origin also give bounds of zero size, which is what the LargestAxis mode
    // trips over.
    const auto flat = std::make_shared<TriangularMesh>(x, t);
    const std::pair<GridSdfResolutionMode, std::string> cases[] = {
        {GridSdfResolutionMode::SmallestEdge, "Mesh edge length must be finite and non-zero to compute an SDF."},
        {GridSdfResolutionMode::MeanEdge, "Mesh edge length must be finite and non-zero to compute an SDF."},
        {GridSdfResolutionMode::LargestEdge, "Computed SDF grid resolution would be too large. Your mesh may have degenerate "
                                             "bounds or degenerate triangles. See GridSdfParams for resolution options."},
        {GridSdfResolutionMode::LargestAxis, "Mesh AABB side length must be finite and positive for SDF computation."},
    };
    for (const auto& [mode, message] : cases) {
        GridSdfParams params;
        params.resolutionMode = mode;
        Error error;
        const GridSdf sdf(flat, params, error);
        // std::string cannot be built from a null pointer. A mode that set no error shows up as an
        // empty string and fails the comparison instead of crashing the test.
        EXPECT_EQ(std::string(error.message ? error.message : ""), message);
    }
}

// Values run from -3.5 in steps of 1, so each sample names its own index and, for n = 8, half of
// them are negative.
DynamicArray<float> Ramp(size_t n) {
    DynamicArray<float> values;
    for (size_t i = 0; i < n; ++i) values.emplace_back(float(i) - 3.5f);
    return values;
}

// The negative box is off-centre in y and z and smaller than the grid's bounds, so mixing up the
// two boxes, or min and max, changes the expected numbers. The transform is left unset for the
// tests to fill in.
GridSdfData Data() {
    GridSdfData data;
    data.dims = {2, 2, 2};
    data.values = Ramp(8);
    data.bounds = Aabb{{-1, -1, -1}, 1, {1, 1, 1}, 1};
    data.negativeValueBounds = Aabb{{-0.5f, -0.25f, 0}, 1, {0.5f, 0.75f, 1}, 1};
    return data;
}

TEST(GridSdf, CreateAndExport) {
    // no transform: identity matrices, unit scale, collider bounds the negative box
    GridSdf plain = GridSdf::Create(Data());
    EXPECT_EQ(plain.distanceScale, 1.0f);
    EXPECT_EQ(plain.colliderBounds.min, (V3{-0.5f, -0.25f, 0}));
    EXPECT_EQ(plain.colliderBounds.max, (V3{0.5f, 0.75f, 1}));
    GridSdfData out;
    // A leftover value: the export has to clear a part that the grid does not have, not just skip
    // it.
    out.translation = V3{9, 9, 9};
    plain.GetGridSdfData(out);
    EXPECT_FALSE(out.scale || out.rotation || out.translation);
    EXPECT_EQ(out.values.size(), 8u);
    EXPECT_EQ(out.values[7], 3.5f);

    // mirrored and scaled by 2, shifted
    GridSdfData mirrored = Data();
    // In x, [-0.5, 0.5] times -2 gives [1, -1], which has to be put back in order as [-1, 1]
    // before the shift by 1 makes it [0, 2]. In y, [-0.25, 0.75] becomes [-0.5, 1.5].
    mirrored.scale = V3{-2, 2, 2};
    mirrored.translation = V3{1, 0, 0};
    const GridSdf m = GridSdf::Create(std::move(mirrored));
    // Distances scale by the magnitude; a mirror must not turn inside into outside.
    EXPECT_EQ(m.distanceScale, 2.0f);
    EXPECT_EQ(m.colliderBounds.min, (V3{0, -0.5f, 0}));
    EXPECT_EQ(m.colliderBounds.max, (V3{2, 1.5f, 2}));
    m.GetGridSdfData(out);
    ASSERT_TRUE(out.scale && out.translation);
    // The same mirror could be written as a flip of y with a half turn about z. The export has to
    // settle on the form that was put in, with the sign on x and no rotation.
    EXPECT_EQ(*out.scale, (V3{-2, 2, 2}));
    EXPECT_FALSE(out.rotation);
    EXPECT_EQ(*out.translation, (V3{1, 0, 0}));

    // half a turn about z
    GridSdfData turned = Data();
    turned.rotation = Quaternion{0, 0, 1, 0};
    const GridSdf r = GridSdf::Create(std::move(turned));
    r.GetGridSdfData(out);
    ASSERT_TRUE(out.rotation);
    // q and -q are the same rotation, so the sign of z is free.
    EXPECT_NEAR(std::fabs(out.rotation->z), 1.0f, 1e-6f);
    EXPECT_FALSE(out.scale);
    // grid from actor undoes actor from grid
    for (int j = 0; j < 3; ++j) {
        // Combining three vectors of one matrix with the entries of vector j of the other yields
        // one vector of their product, which has to be the j-th unit vector.
        const Simd<float, 4> e = r.gridFromActor[0] * Simd<float, 4>(r.actorFromGrid[size_t(j)][0]) +
                                 r.gridFromActor[1] * Simd<float, 4>(r.actorFromGrid[size_t(j)][1]) +
                                 r.gridFromActor[2] * Simd<float, 4>(r.actorFromGrid[size_t(j)][2]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], i == j ? 1.0f : 0.0f, 1e-6f);
    }
    const BoundingVolume bv = r.GetColliderBounds();
    // ASSERT rather than EXPECT, since std::get throws when the variant holds another alternative.
    ASSERT_EQ(bv.index(), 1u);
    EXPECT_EQ(std::get<Aabb>(bv).max[0], r.colliderBounds.max[0]);
}

TEST(GridSdf, AMatrixWithALastRowOrDegenerateScaleIsABrokenInvariant) {
    const auto grid = std::make_shared<DenseGrid3D<float>>(NdArray<int, 3>{2, 2, 2}, Aabb{{0, 0, 0}, 1, {1, 1, 1}, 1},
                                                           Aabb{{0, 0, 0}, 1, {1, 1, 1}, 1}, DynamicArray<float>{});
    // Two rules are broken at once: the 3 x 3 part is diag(1, 1, 0), so one axis has no scale, and
    // A[3] holds 0.5 ahead of its 1.
    NdArray<Simd<float, 4>, 4> A{Simd<float, 4>::Set(1, 0, 0, 0), Simd<float, 4>::Set(0, 1, 0, 0), Simd<float, 4>::Set(0, 0, 0, 0),
                                 Simd<float, 4>::Set(0, 0, 0.5f, 1)};
    // The capture has to be in place before the constructor runs. Both messages are expected, in
    // this order, so the first failed check must not keep the second from being made.
    test::AssertCapture capture;
    const GridSdf broken(grid, A);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "GridSdf has invalid transformation matrix. It may only contain scale, rotation (or "
                                      "mirroring), and translation.",
                                      "GridSdf transformation matrix has degenerate scale"}));
}

}  // namespace grid_sdf_test
}  // namespace tavik
