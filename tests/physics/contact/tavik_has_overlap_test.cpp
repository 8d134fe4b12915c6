/*
 * Checks HasOverlap against a table of shape pairs whose answers can be worked out by hand. Small
 * builders make the planes and boxes, Cases pairs them with spheres and with each other, and the
 * first test asks about each pair in both argument orders. Touching counts as overlap throughout,
 * and a plane stands for the solid half-space behind its normal, not for a thin sheet. The second
 * test holds one pair apart because it is sensitive to rounding in the rotation.
 */
#include <contact/tavik_has_overlap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_has_overlap_test {

// The expected answers read this as the half-space n.x <= d. With normal (0, 1, 0) and d = 1 it
// fills y <= 1, and with (0, -1, 0) and d = -2 it fills y >= 2, so those two leave a gap of 1.
Plane MakePlane(float nx, float ny, float nz, float d) { return Plane{{nx, ny, nz}, d}; }

// The corners are stored unsorted and unchecked, so lo must not exceed hi on any axis.
Aabb MakeAabb(NdArray<float, 3> lo, NdArray<float, 3> hi) {
    Aabb box;
    box.min = lo;
    box.max = hi;
    return box;
}

// A box of half extents h centred at c, turned by `angle` about the z axis.
Obb MakeObb(NdArray<float, 3> c, NdArray<float, 3> h, float angle = 0) {
    Obb box;
    const float cs = std::cos(angle), sn = std::sin(angle);
    // The sign of the turn does not affect the table: the eighth turns use cubes and a quarter
    // turn maps a box to the same solid either way. A case with another angle, or an eighth turn
    // of unequal extents, would depend on it.
    box.transform.rotation[0] = Simd<float, 4>::Set(cs, -sn, 0, 0);
    box.transform.rotation[1] = Simd<float, 4>::Set(sn, cs, 0, 0);
    box.transform.rotation[2] = Simd<float, 4>::Set(0, 0, 1, 0);
    box.transform.translation = Simd<float, 4>::Set(c[0], c[1], c[2], 1);
    box.halfExtents = Simd<float, 4>::Set(h[0], h[1], h[2], 0);
    return box;
}

// One row of the table; the name is printed on failure, as the loop gives no other hint of which
// pair was wrong.
struct OverlapCase {
    std::string name;
    BoundingVolume a;
    BoundingVolume b;
    bool overlap;
};

const float kQuarterTurn = 1.5707964f;
const float kEighthTurn = 0.7853982f;

std::vector<OverlapCase> Cases() {
    // Most near misses are paired with a close hit. The corner at (1, 1) is sqrt(2) = 1.414 from a
    // sphere centred at (2, 2), so radius 1.4 misses and 1.42 reaches, though the gap along each
    // axis is only 1. A diamond centred at x = 2.5 starts at 1.086, clear of a face at x = 1,
    // while one at 2.3 starts at 0.886.
    return {
        {"planes with opposite normals apart", MakePlane(0, 1, 0, 1), MakePlane(0, -1, 0, -2), false},
        {"planes with opposite normals touching", MakePlane(0, 1, 0, 1), MakePlane(0, -1, 0, -1), true},
        {"planes with slightly different normals", MakePlane(0, 1, 0, 1), MakePlane(0, -1, 1e-6f, -2), true},
        {"parallel planes facing one way", MakePlane(0, 1, 0, 1), MakePlane(0, 1, 0, -5), true},
        {"unit spheres two apart touch", Sphere{{0, 0, 0}, 1}, Sphere{{2, 0, 0}, 1}, true},
        {"unit spheres a bit further apart", Sphere{{0, 0, 0}, 1}, Sphere{{2.001f, 0, 0}, 1}, false},
        {"sphere beside a box corner", Sphere{{2, 2, 0}, 1.4f}, MakeAabb({0, 0, 0}, {1, 1, 1}), false},
        {"sphere reaching a box corner", Sphere{{2, 2, 0.5f}, 1.42f}, MakeAabb({0, 0, 0}, {1, 1, 1}), true},
        {"sphere inside a box", Sphere{{0.5f, 0.5f, 0.5f}, 0.1f}, MakeAabb({0, 0, 0}, {1, 1, 1}), true},
        // the diagonal box reaches x = sqrt(2)
        {"sphere beside a turned box", Sphere{{2.5f, 0, 0}, 1.0f}, MakeObb({0, 0, 0}, {1, 1, 1}, kEighthTurn), false},
        {"sphere reaching a turned box", Sphere{{2.3f, 0, 0}, 1.0f}, MakeObb({0, 0, 0}, {1, 1, 1}, kEighthTurn), true},
        {"sphere below a plane", Sphere{{0, -3, 0}, 1}, MakePlane(0, 1, 0, 0), true},
        {"sphere touching a plane from above", Sphere{{0, 1, 0}, 1}, MakePlane(0, 1, 0, 0), true},
        {"sphere above a plane", Sphere{{0, 1.01f, 0}, 1}, MakePlane(0, 1, 0, 0), false},
        {"boxes sharing a face", MakeAabb({0, 0, 0}, {1, 1, 1}), MakeAabb({1, 0, 0}, {2, 1, 1}), true},
        {"boxes apart along z", MakeAabb({0, 0, 0}, {1, 1, 1}), MakeAabb({0, 0, 1.01f}, {1, 1, 2}), false},
        {"box corner on a plane", MakeAabb({-1, 0, -1}, {1, 2, 1}), MakePlane(0, 1, 0, 0), true},
        {"box above a plane", MakeAabb({-1, 0.01f, -1}, {1, 2, 1}), MakePlane(0, 1, 0, 0), false},
        {"box above a downward plane", MakeAabb({-1, -2, -1}, {1, -0.01f, 1}), MakePlane(0, -1, 0, 0), false},
        {"box corner on a downward plane", MakeAabb({-1, -2, -1}, {1, 0, 1}), MakePlane(0, -1, 0, 0), true},
        // the lowest corner of the turned box is at y = 1 - sqrt(2)
        {"turned box corner below a plane", MakeObb({0, 1, 0}, {1, 1, 1}, kEighthTurn), MakePlane(0, 1, 0, 0), true},
        {"turned box above a plane", MakeObb({0, 1.5f, 0}, {1, 1, 1}, kEighthTurn), MakePlane(0, 1, 0, 0), false},
        {"identical boxes turned a quarter", MakeObb({0, 0, 0}, {1, 2, 3}), MakeObb({0, 0, 0}, {1, 2, 3}, kQuarterTurn),
         true},
        {"unit boxes a quarter turn, touching", MakeObb({0, 0, 0}, {1, 1, 1}), MakeObb({2, 0, 0}, {1, 1, 1}, kQuarterTurn),
         true},
        {"box and diamond apart", MakeObb({0, 0, 0}, {1, 1, 1}), MakeObb({2.5f, 0, 0}, {1, 1, 1}, kEighthTurn), false},
        {"box and diamond overlapping", MakeObb({0, 0, 0}, {1, 1, 1}), MakeObb({2.3f, 0, 0}, {1, 1, 1}, kEighthTurn),
         true},
        {"aabb and diamond apart", MakeAabb({-1, -1, -1}, {1, 1, 1}), MakeObb({2.5f, 0, 0}, {1, 1, 1}, kEighthTurn),
         false},
        {"aabb and diamond overlapping", MakeAabb({-1, -1, -1}, {1, 1, 1}),
         MakeObb({2.3f, 0, 0}, {1, 1, 1}, kEighthTurn), true},
    };
}

TEST(HasOverlap, AnswersEveryPairInBothOrders) {
    for (const OverlapCase& c : Cases()) {
        EXPECT_EQ(HasOverlap(c.a, c.b), c.overlap) << c.name;
        // The swapped call catches a pair of types that is handled correctly in one order only.
        EXPECT_EQ(HasOverlap(c.b, c.a), c.overlap) << c.name << " (reversed)";
    }
}

// Both volumes are the same unit cube. In a separating-axis test, the cross product of two almost
// parallel edges is almost zero, and rounding along such an axis can look like a gap.
TEST(HasOverlap, TurnedBoxOverlapsTheAabbItIsCopiedFrom) {
    // a quarter turn in single precision leaves rotation entries near 1e-8, not zero
    const Obb turned = MakeObb({0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, kQuarterTurn);
    const Aabb box = MakeAabb({0, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(HasOverlap(turned, box));
    EXPECT_TRUE(HasOverlap(box, turned));
}

}  // namespace tavik_has_overlap_test
}  // namespace tavik
