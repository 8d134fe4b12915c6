#include <gtest/gtest.h>
#include <tavik_core/geometry/scalar_field_inl.h>

#include "support/assert_capture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace tavik {
namespace scalar_field_inl_test {

using V3 = NdArray<float, 3>;
constexpr auto kInterior = TrilinearSamplerOptions<GridExtrapolation::Interior>{};
constexpr auto kUpper = TrilinearSamplerOptions<GridExtrapolation::UpperBound>{};
constexpr auto kPythagorean = TrilinearSamplerOptions<GridExtrapolation::Pythagorean>{};

// a trilinear function, which trilinear interpolation reproduces exactly in every cell it spans
double F(double x, double y, double z) { return 1 + 0.5 * x - 2 * y + 0.25 * z + 0.3 * x * y - 0.2 * y * z + 0.1 * x * y * z; }
V3 GradF(double x, double y, double z) {
    return {float(0.5 + 0.3 * y + 0.1 * y * z), float(-2 + 0.3 * x - 0.2 * z + 0.1 * x * z), float(0.25 - 0.2 * y + 0.1 * x * y)};
}

const Aabb kBox{{-1, 0, 2}, 1, {3, 2, 5}, 1};

DenseGrid3D<float> Grid(NdArray<int, 3> dims) {
    DynamicArray<float> values;
    values.resize(size_t(dims[0] * dims[1] * dims[2]));
    for (int i = 0; i < dims[0]; ++i)
        for (int j = 0; j < dims[1]; ++j)
            for (int k = 0; k < dims[2]; ++k) {
                const double x = -1 + 4.0 * i / (dims[0] - 1), y = 2.0 * j / (dims[1] - 1), z = 2 + 3.0 * k / (dims[2] - 1);
                values[size_t((i * dims[1] + j) * dims[2] + k)] = float(F(x, y, z));
            }
    return DenseGrid3D<float>(dims, kBox, kBox, std::move(values));
}

TEST(DenseGrid3D, ConstructionAndInvariants) {
    const DenseGrid3D<float> grid(NdArray<int, 3>{2, 3, 4}, kBox, Aabb{{-5, 1, 2.5f}, 1, {1, 9, 9}, 1}, {});
    EXPECT_EQ(grid.values.size(), 24u);
    for (float v : grid.values) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(grid.cellSize, (V3{4, 1, 1}));
    EXPECT_EQ(grid.invCellSize, (V3{0.25f, 1, 1}));
    // the negative box is cut down to the grid box
    EXPECT_EQ(grid.negativeValueBounds.min, (V3{-1, 1, 2.5f}));
    EXPECT_EQ(grid.negativeValueBounds.max, (V3{1, 2, 5}));
    test::AssertCapture capture;
    const DenseGrid3D<float> flat(NdArray<int, 3>{2, 1, 2}, kBox, kBox, {});
    DynamicArray<float> short_;
    short_.resize(7);
    const DenseGrid3D<float> wrong(NdArray<int, 3>{2, 2, 2}, kBox, kBox, std::move(short_));
    EXPECT_EQ(wrong.values.size(), 8u);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "Invalid grid dimensions. The smallest grid has 8 samples for the corners of one voxel.",
                                      "Array size mismatch"}));
}

TEST(DenseGrid3D, SamplesAndGradientsReproduceATrilinearField) {
    for (NdArray<int, 3> dims : {NdArray<int, 3>{2, 2, 2}, NdArray<int, 3>{5, 3, 7}}) {
        const DenseGrid3D<float> grid = Grid(dims);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> ux(-1, 3), uy(0, 2), uz(2, 5);
        // 17 points: two full batches and one point
        std::vector<V3> points;
        for (int i = 0; i < 17; ++i) points.push_back({ux(rng), uy(rng), uz(rng)});
        std::vector<float> v(points.size());
        std::vector<V3> g(points.size());
        grid.TrilinearSample(points, v, kInterior);
        grid.TrilinearSampleGradient(points, g, kInterior);
        for (size_t i = 0; i < points.size(); ++i) {
            const V3& p = points[i];
            // float rounding of a field of size ~10 over a few operations
            EXPECT_NEAR(v[i], F(p[0], p[1], p[2]), 2e-5);
            if (dims[0] == 2) {
                // one cell: the interpolant is the function itself, and so is its gradient
                const V3 want = GradF(p[0], p[1], p[2]);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[i][k], want[k], 2e-5f);
            }
        }
        // nodes return their samples; bounds.min the first, bounds.max the last
        const std::vector<V3> corners{{-1, 0, 2}, {3, 2, 5}};
        std::vector<float> c(2);
        grid.TrilinearSample(corners, c, kUpper);
        EXPECT_EQ(c[0], grid.values[0]);
        // a fraction of 1 gives a + (b - a), which rounds b - a once: within a few ulps of b
        EXPECT_FLOAT_EQ(c[1], grid.values[grid.values.size() - 1]);
    }
}

TEST(DenseGrid3D, ExtrapolationRules) {
    const DenseGrid3D<float> grid = Grid({5, 3, 7});
    const V3 face{3, 1, 3};
    const V3 beyond{5, 1, 3};
    std::vector<float> v(2);
    grid.TrilinearSample(std::vector<V3>{face, beyond}, v, kInterior);
    EXPECT_EQ(v[1], v[0]);
    std::vector<float> u(2);
    grid.TrilinearSample(std::vector<V3>{face, beyond}, u, kUpper);
    EXPECT_EQ(u[0], v[0]);
    EXPECT_NEAR(u[1], v[0] + 2, 1e-6f);
    std::vector<V3> gi(2), gu(2);
    grid.TrilinearSampleGradient(std::vector<V3>{face, beyond}, gi, kInterior);
    grid.TrilinearSampleGradient(std::vector<V3>{face, beyond}, gu, kUpper);
    EXPECT_EQ(gi[1], gi[0]);
    EXPECT_EQ(gu[1][0], 1.0f);
    EXPECT_EQ(gu[1][1], gi[0][1]);
    EXPECT_EQ(gu[1][2], gi[0][2]);
    // pythagorean: a negative clamped value stays; 3 at distance 4 gives 5
    DynamicArray<float> neg;
    neg.resize(8, -0.5f);
    const DenseGrid3D<float> negative(NdArray<int, 3>{2, 2, 2}, kBox, kBox, std::move(neg));
    DynamicArray<float> three;
    three.resize(8, 3.0f);
    const DenseGrid3D<float> positive(NdArray<int, 3>{2, 2, 2}, kBox, kBox, std::move(three));
    const std::vector<V3> out{{3, 2 + 4, 5}};
    std::vector<float> p(1);
    negative.TrilinearSample(out, p, kPythagorean);
    EXPECT_EQ(p[0], -0.5f);
    positive.TrilinearSample(out, p, kPythagorean);
    EXPECT_EQ(p[0], 5.0f);
    // an empty span writes nothing
    std::vector<float> untouched{42};
    grid.TrilinearSample(Span<const V3>{}, untouched, kUpper);
    EXPECT_EQ(untouched[0], 42.0f);
}

TEST(DenseGrid3D, PointsBelowTheBoxOrNonFiniteReadInsideTheGrid) {
    // the interior sampler clamps at the lower faces too: the value on the face, never a read
    // before the first sample
    const DenseGrid3D<float> grid = Grid({5, 3, 7});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<V3> points{{-1, 0, 2}, {-30, -5, -100}, {nan, 1, 3}, {-inf, 1, 3}, {inf, inf, inf}};
    std::vector<float> v(points.size());
    grid.TrilinearSample(points, v, kInterior);
    EXPECT_EQ(v[1], v[0]);
    EXPECT_EQ(v[0], grid.values[0]);
    std::vector<float> faceValue(1);
    grid.TrilinearSample(std::vector<V3>{{-1, 1, 3}}, faceValue, kInterior);
    EXPECT_EQ(v[2], faceValue[0]);
    EXPECT_EQ(v[3], faceValue[0]);
    EXPECT_FLOAT_EQ(v[4], grid.values[grid.values.size() - 1]);
    std::vector<V3> g(points.size());
    grid.TrilinearSampleGradient(points, g, kInterior);
    for (const V3& gi : g)
        for (float c : gi) EXPECT_TRUE(std::isfinite(c));
}

}  // namespace scalar_field_inl_test
}  // namespace tavik

namespace tavik {
namespace scalar_field_inl_test {

using V3 = NdArray<float, 3>;

// equal bits, or NaN on both sides (the NaN a lane makes may differ in payload only)
bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(float)) == 0;
}

// a bumpy field, so that neighbouring cells differ in every direction
DenseGrid3D<float> Bumpy(NdArray<int, 3> dims, const Aabb& box) {
    DynamicArray<float> values;
    values.resize(size_t(dims[0]) * size_t(dims[1]) * size_t(dims[2]));
    for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.37f * float(i)) * 3.0f - 0.5f;
    return DenseGrid3D<float>(dims, box, box, std::move(values));
}

// points spread over twice the box, then the awkward ones: faces, corners, far, NaN and inf
std::vector<V3> Points(const Aabb& box, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<V3> points;
    for (int i = 0; i < count; ++i) {
        V3 p;
        for (int k = 0; k < 3; ++k) {
            const float h = box.max[k] - box.min[k];
            p[k] = std::uniform_real_distribution<float>(box.min[k] - h / 2, box.max[k] + h / 2)(rng);
        }
        points.push_back(p);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const V3& p : std::vector<V3>{box.min, box.max, {box.min[0], box.max[1], box.min[2]}, {nan, 0, 0}, {0, nan, inf},
                                       {-inf, inf, 0}, {1e30f, -1e30f, 3e38f}, {nan, nan, nan}, {inf, inf, inf}})
        points.push_back(p);
    return points;
}

template <GridExtrapolation E>
void ExpectBatchEqualsOnePoint(const DenseGrid3D<float>& grid, const std::vector<V3>& points) {
    const TrilinearSamplerOptions<E> options;
    // one spare entry past the points must keep its sentinel
    std::vector<float> batch(points.size() + 1, 42.0f);
    grid.TrilinearSample(points, batch, options);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_TRUE(SameFloat(batch[i], grid.TrilinearSampleOne(points[i], options)))
            << "mode " << int(E) << " point " << i << ": " << batch[i] << " vs " << grid.TrilinearSampleOne(points[i], options);
    EXPECT_EQ(batch.back(), 42.0f);
    if constexpr (E != GridExtrapolation::Pythagorean) {
        std::vector<V3> gradient(points.size() + 1, V3{42, 42, 42});
        grid.TrilinearSampleGradient(points, gradient, options);
        for (size_t i = 0; i < points.size(); ++i) {
            const V3 one = grid.TrilinearSampleGradientOne(points[i], options);
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(SameFloat(gradient[i][k], one[k])) << "mode " << int(E) << " point " << i;
        }
        EXPECT_EQ(gradient.back(), (V3{42, 42, 42}));
    }
}

TEST(DenseGrid3DBatches, EightLaneSamplingGivesTheOnePointBits) {
    const Aabb box{{-1, 0.5f, 2}, 1, {3, 2, 5}, 1};
    // 1 to 17 points cover empty lanes of a last batch filled with its first point; 32 to 40
    // the calls whose batches all fit within the lookup's distance ahead of the sampling, or one more
    for (int count : {0, 1, 7, 8, 9, 17, 32, 33, 40, 500}) {
        for (NdArray<int, 3> dims : {NdArray<int, 3>{2, 2, 2}, NdArray<int, 3>{9, 4, 13}}) {
            const DenseGrid3D<float> grid = Bumpy(dims, box);
            const std::vector<V3> points = Points(box, count, unsigned(count) + 3);
            ExpectBatchEqualsOnePoint<GridExtrapolation::Interior>(grid, points);
            ExpectBatchEqualsOnePoint<GridExtrapolation::UpperBound>(grid, points);
            ExpectBatchEqualsOnePoint<GridExtrapolation::Pythagorean>(grid, points);
        }
    }
}

TEST(DenseGrid3DBatches, OnePointSamplerFollowsTheRules) {
    // the one-point path against values worked by hand: node values, a cell centre, the
    // upper-bound and pythagorean rules outside
    DynamicArray<float> values;
    for (float v : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) values.emplace_back(v);
    const Aabb unit{{0, 0, 0}, 1, {1, 1, 1}, 1};
    const DenseGrid3D<float> grid(NdArray<int, 3>{2, 2, 2}, unit, unit, std::move(values));
    const TrilinearSamplerOptions<GridExtrapolation::Interior> interior;
    const TrilinearSamplerOptions<GridExtrapolation::UpperBound> upper;
    const TrilinearSamplerOptions<GridExtrapolation::Pythagorean> pythagorean;
    // value(x, y, z) = 4 x + 2 y + z on the unit cube
    EXPECT_EQ(grid.TrilinearSampleOne(V3{1, 0, 1}, interior), 5.0f);
    EXPECT_EQ(grid.TrilinearSampleOne(V3{0.5f, 0.5f, 0.5f}, interior), 3.5f);
    EXPECT_EQ(grid.TrilinearSampleOne(V3{4, 1, 1}, upper), 7.0f + 3.0f);
    // sqrt(7^2 + 4^2), 7 the value at the clamped point (1, 1, 1)
    EXPECT_EQ(grid.TrilinearSampleOne(V3{1, 5, 1}, pythagorean), std::sqrt(65.0f));
    EXPECT_EQ(grid.TrilinearSampleGradientOne(V3{0.25f, 0.5f, 0.75f}, interior), (V3{4, 2, 1}));
    EXPECT_EQ(grid.TrilinearSampleGradientOne(V3{0.5f, 0.5f, -2}, upper), (V3{4, 2, -1}));
}

}  // namespace scalar_field_inl_test
}  // namespace tavik
