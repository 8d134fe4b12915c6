#include <gtest/gtest.h>
#include <tavik_core/geometry/surface_closure.h>

#include "support/closed_meshes.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace tavik {
namespace surface_closure_test {

using V3 = NdArray<float, 3>;
using I3 = NdArray<int, 3>;

TEST(SurfaceWeldDistance, AMicrometreOrAMillionthOfTheSize) {
    EXPECT_EQ(SurfaceWeldDistance(Aabb{{0, 0, 0}, 1, {0.2f, 0.1f, 0.1f}, 1}), 1e-6f);
    EXPECT_EQ(SurfaceWeldDistance(Aabb{{-5, 0, 0}, 1, {5, 1, 1}, 1}), 1e-6f * 10);
}

TEST(WeldedNodes, CopiesWithinTheDistanceMeetAlsoAstrideACell) {
    const float d = 1e-3f;
    const std::vector<V3> x{
        {0.99f * d, 0, 0},         // 0
        {1.01f * d, 0, 0},         // 1: astride the cell boundary at d from 0, and within d of it
        {-0.5f * d, 0, 0},         // 2: 1.49 d from 0
        {0, 0, 3 * d},             // 3
        {-0.5f * d, 0, 0.5f * d},  // 4: within d of 2 on every axis
        {0.99f * d, 1.5f * d, 0},  // 5: 1.5 d from 0 on one axis only
    };
    EXPECT_EQ(WeldedNodes(x, d), (std::vector<int>{0, 0, 2, 3, 2, 5}));
}

// The divergence theorem over the surface against what the surface is.
TEST(BoundaryIntegralsClose, ClosedSurfacesAlsoWithTJunctionsButNotOpenOrFlippedOnes) {
    const V3 h{0.5f, 1, 1.5f};
    const auto box = test::BoxSurface(h);
    std::vector<I3> open, flipped;
    for (int t = 0; t < box->GetNumElements(); ++t) {
        if (t + 1 < box->GetNumElements()) open.push_back(box->GetTriangle(t));
        I3 tri = box->GetTriangle(t);
        if (t == 0) std::swap(tri[1], tri[2]);
        flipped.push_back(tri);
    }
    // the box 1000 m away: the integrals are taken about the box's centre
    std::vector<V3> far(box->GetCoordinates().begin(), box->GetCoordinates().end());
    for (V3& p : far) p[0] += 1000;
    std::vector<I3> all;
    for (int t = 0; t < box->GetNumElements(); ++t) all.push_back(box->GetTriangle(t));
    struct Case {
        const char* name;
        std::shared_ptr<TriangularMesh> mesh;
        bool closes;
    };
    const Case cases[] = {
        {"box", box, true},
        {"box with T-junctions", test::BoxSurfaceWithTJunctions(h), true},
        {"sphere", test::SphereSurface(1, 8, 12), true},
        {"box 1000 m away", std::make_shared<TriangularMesh>(far, all), true},
        {"box without a triangle", std::make_shared<TriangularMesh>(box->GetCoordinates(), open), false},
        {"box with a triangle flipped", std::make_shared<TriangularMesh>(box->GetCoordinates(), flipped), false},
    };
    for (const Case& c : cases) EXPECT_EQ(BoundaryIntegralsClose(*c.mesh), c.closes) << c.name;
}

}  // namespace surface_closure_test
}  // namespace tavik
