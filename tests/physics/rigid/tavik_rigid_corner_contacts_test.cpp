// A rigid body's samples against a 0.2 m box's default grid field (six cells across it, its faces
// on node planes), beside the plain trilinear search: a face rule point resting just under the top
// face in a cell along its edge reads the face's plane and normal, where the trilinear field tilts
// the normal outward by the depth over the cell; deeper points, and points in planar cells, read
// as the plain search does, bit for bit.
#include "rigid/tavik_rigid_corner_contacts.h"

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/grid_sdf.h>

#include "support/closed_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tavik {
namespace rigid_corner_contacts_test {

using V3 = NdArray<float, 3>;

constexpr float kHalf = 0.1f;
constexpr float kCell = 2 * kHalf / 6;

const GridSdf& Box() {
    const GridSdf& sdf = test::DefaultCubeGrid();
    EXPECT_NE(sdf.GetDistanceGrid(), nullptr);
    return sdf;
}

struct Found {
    DynamicArray<int> indices;
    DynamicArray<V3> positions;
    SdfInfo sdf;
    bool unitGradients = true;
};

// the points as rule points (no corner sample among them) of faces of outward normals `faces` (none
// when empty), or by the plain search
Found Search(const GridSdf& grid, const std::vector<V3>& points, bool rigid, const std::vector<V3>& faces = {}) {
    Found f;
    const ContactDetectionParams params{0.001f, true};
    if (rigid)
        rigid::FindGridContactsWithCorners(grid, points, {}, int(points.size()), faces, params, TransformRT{},
                                           f.indices, f.positions, f.sdf, f.unitGradients);
    else
        FindPointContactsT(Span<const V3>(points.data(), points.size()), &grid, params, TransformRT{}, f.indices,
                           f.positions, f.sdf, f.unitGradients);
    return f;
}

// contact c read `depth` under the top face, by its plane
void ExpectTopPlane(const Found& f, size_t c, float depth) {
    EXPECT_NEAR(f.sdf.distances[c], -depth, 1e-5f);
    EXPECT_NEAR(f.sdf.gradients[c][0], 0.0f, 1e-3f);
    EXPECT_NEAR(f.sdf.gradients[c][1], 1.0f, 1e-3f);
}

// contacts from `from` on read as the plain search reads them, bit for bit
void ExpectPlainFrom(const Found& rigid, const Found& plain, size_t from) {
    for (size_t c = from; c < plain.indices.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(std::memcmp(&rigid.sdf.distances[c], &plain.sdf.distances[c], sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&rigid.sdf.gradients[c], &plain.sdf.gradients[c], sizeof(V3)), 0);
    }
}

TEST(RigidCornerContacts, ARulePointRestingInAnEdgeCellReadsTheFacesPlane) {
    // a sixth of the side in from the +x edge (the edge cell's inner plane), nudged into that cell
    const float x = kHalf - kCell + 1e-4f;
    const std::vector<V3> points = {
        {x, kHalf - 0.001f, 0.03f},   // resting 1 mm deep
        {x, kHalf - 0.008f, 0.03f},   // 8 mm deep, a quarter of a cell: the trilinear field stands
        {0.0f, kHalf - 0.001f, 0.0f}  // over the face's middle, a planar cell
    };
    const Found plain = Search(Box(), points, false), rigid = Search(Box(), points, true);
    ASSERT_EQ(plain.indices.size(), 3u);
    ASSERT_EQ(rigid.indices.size(), 3u);
    // the plain reading: the depth blended toward the side face's 0 and the normal tilted outward
    // by about the depth over the cell
    EXPECT_GT(plain.sdf.gradients[0][0], 0.5f * 0.001f / kCell);
    ExpectTopPlane(rigid, 0, 0.001f);
    EXPECT_FALSE(rigid.unitGradients);
    ExpectPlainFrom(rigid, plain, 1);
}

// A face resting flat on the top face of a 3 cm cube's grid (a cell of 5 mm) is read by the face's
// plane down to 1.5 mm, past a tenth of a cell: a small heavy stack presses its faces that deep,
// and read in the blend its normals tilt and the stack topples. A face tilted 5 degrees (a leaning
// domino's) and a face deeper than 1.5 mm keep the trilinear reading.
TEST(RigidCornerContacts, ASmallFaceRestingFlatIsReadByThePlaneDownTo1point5mm) {
    static const GridSdf small = [] {
        Error error;
        return GridSdf(test::BoxSurface({0.015f, 0.015f, 0.015f}), GridSdfParams{}, error);
    }();
    ASSERT_NE(small.GetDistanceGrid(), nullptr);
    const float half = 0.015f, cell = 2 * half / 6;
    const float x = half - cell + 1e-4f;
    const float tilt = 5.0f * 3.14159265f / 180;
    const std::vector<V3> points = {{x, half - 0.001f, 0.003f}, {x, half - 0.001f, 0.003f}, {x, half - 0.002f, 0.003f}};
    const std::vector<V3> faces = {{0, -1, 0}, {std::sin(tilt), -std::cos(tilt), 0}, {0, -1, 0}};
    const Found plain = Search(small, points, false), rigid = Search(small, points, true, faces);
    ASSERT_EQ(plain.indices.size(), 3u);
    ASSERT_EQ(rigid.indices.size(), 3u);
    EXPECT_GT(plain.sdf.gradients[0][0], 0.5f * 0.001f / cell);
    ExpectTopPlane(rigid, 0, 0.001f);
    ExpectPlainFrom(rigid, plain, 1);
}

// A 1 cm box's corner samples of a face resting flat on its top face, 0.5 mm in from its +x side
// (a tenth of the way in from a 1 cm face's edge): 0.7 mm deep the plain box reads the nearer
// side face, a normal along +x that holds nothing up, where the face's corner is read by the top
// face, 0.7 mm under it. A face tilted 5 degrees, a point 2 mm deep (past 1.5 mm) and a point the
// top face is already nearest to read as the plain box does.
TEST(RigidCornerContacts, ACornerPressedPastItsInsetIntoABoxIsReadByTheFaceItRestsOn) {
    Obb box;
    const float half = 0.005f;
    box.halfExtents = Simd<float, 4>::Set(half, half, half, 0);
    const float x = half - 0.0005f, tilt = 5.0f * 3.14159265f / 180;
    const std::vector<V3> points = {
        {x, half - 0.0007f, 0.002f}, {x, half - 0.0007f, 0.002f}, {x, half - 0.002f, 0.002f}, {0, half - 0.0007f, 0}};
    const std::vector<V3> faces = {{0, -1, 0}, {std::sin(tilt), -std::cos(tilt), 0}, {0, -1, 0}, {0, -1, 0}};
    const ContactDetectionParams params{0.001f, true};
    Found plain, rigid;
    FindPointContactsParallel(Span<const V3>(points.data(), points.size()), &box, params, TransformRT{},
                              plain.indices, plain.positions, plain.sdf, plain.unitGradients, 1000);
    rigid::FindBoxContactsWithCorners(box, points, {}, 0, faces, params, TransformRT{}, rigid.indices, rigid.positions,
                                      rigid.sdf, rigid.unitGradients, 1000);
    ASSERT_EQ(plain.indices.size(), 4u);
    ASSERT_EQ(rigid.indices.size(), 4u);
    EXPECT_NEAR(plain.sdf.distances[0], -0.0005f, 1e-6f);
    EXPECT_NEAR(plain.sdf.gradients[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(rigid.sdf.distances[0], -0.0007f, 1e-6f);
    EXPECT_NEAR(rigid.sdf.gradients[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(rigid.sdf.gradients[0][1], 1.0f, 1e-6f);
    ExpectPlainFrom(rigid, plain, 1);
    // the points themselves, unread by the rule
    for (size_t c = 0; c < points.size(); ++c)
        EXPECT_EQ(std::memcmp(&rigid.positions[c], &plain.positions[c], sizeof(V3)), 0);
}

}  // namespace rigid_corner_contacts_test
}  // namespace tavik
