/*
 * Checks coordinate space conversion on two levels: the rotation, scale and inverse computed by
 * CoordinateSpaceConverter, then BakeCoordinateSpaceTransform applied in place to meshes, whole
 * models and a sphere. Mesh cases start from Triangle(), and its first node must end up either at
 * the converted position or, when a space or an array is refused, where it was.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/utils/coordinate_space_converter_inl.h>

#include "support/model_samples.h"

#include <string>

namespace model_coordinate_space_test {

using namespace tavik;
using V3 = NdArray<float, 3>;

MeshData Triangle() {
    MeshData mesh;
    mesh.nodesPerElement = 3;
    // Node 0 has three different nonzero coordinates, so a swapped axis, a lost sign or a missing
    // scale each gives a wrong number.
    mesh.coordinates = test::MakeArray<float>({1, 2, 3, 0, 0, 0, 0, 1, 0});
    mesh.connectivity = test::MakeArray<int32_t>({0, 1, 2});
    return mesh;
}

V3 Node(const MeshData& mesh, int i) {
    return {mesh.coordinates[size_t(3 * i)], mesh.coordinates[size_t(3 * i + 1)], mesh.coordinates[size_t(3 * i + 2)]};
}

TEST(CoordinateSpaceConverter, RufToFlu) {
    const CoordinateSpaceConverter c({CoordinateSpaceAxes::RUF, 1}, {CoordinateSpaceAxes::FLU, 100});
    // Each row is a target axis in source terms: forward is z, left is -x, up is y. So (1, 2, 3)
    // turns into (3, -1, 2), and the scale of 100 makes it (300, -100, 200).
    const float rows[3][3] = {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(c.rotation[i][j], rows[i][j]) << i << j;
    EXPECT_TRUE(c.flipsHandedness);
    EXPECT_EQ(c.scale, 100.0f);
    // (300, -100, 200) maps back to (1, 2, 3)
    const float p[3] = {300, -100, 200};
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(c.inverseTransform[i][0] * p[0] + c.inverseTransform[i][1] * p[1] + c.inverseTransform[i][2] * p[2],
                        float(i + 1));
    EXPECT_FALSE(CoordinateSpaceConverter({CoordinateSpaceAxes::RUB, 1}, {CoordinateSpaceAxes::FLU, 1}).flipsHandedness);
}

TEST(BakeCoordinateSpaceTransform, MeshesAndModels) {
    const struct {
        CoordinateSpace from, to;
        V3 first;
        bool flips;
    } cases[] = {
        {{CoordinateSpaceAxes::RUF, 1}, {CoordinateSpaceAxes::FLU, 1}, {3, -1, 2}, true},
        {{CoordinateSpaceAxes::RUF, 1}, {CoordinateSpaceAxes::FLU, 100}, {300, -100, 200}, true},
        {{CoordinateSpaceAxes::RUB, 1}, {CoordinateSpaceAxes::FLU, 1}, {-3, -1, 2}, false},
        {{CoordinateSpaceAxes::FLU, 1}, {CoordinateSpaceAxes::FLU, 1000}, {1000, 2000, 3000}, false},
    };
    for (const auto& c : cases) {
        MeshData mesh = Triangle();
        Error error;
        model::BakeCoordinateSpaceTransform(mesh, c.from, c.to, error);
        ASSERT_TRUE(error.IsOK());
        EXPECT_EQ(Node(mesh, 0), c.first);
        // Mirroring turns a triangle inside out unless its node order is reversed too, so after a
        // flip the element starts with node 1 instead of node 0.
        EXPECT_EQ(mesh.connectivity[0], c.flips ? 1 : 0);

        ModelData model;
        model.mesh = Triangle();
        model.visualMesh = Triangle();
        model::BakeCoordinateSpaceTransform(model, c.from, c.to, error);
        ASSERT_TRUE(error.IsOK());
        for (const MeshData* m : {&*model.mesh, &*model.visualMesh}) {
            // The tolerance grows with the value, about 3e-4 for 300, while the bare mesh above
            // has to match exactly.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(Node(*m, 0)[k], c.first[k], 1e-6f * std::fabs(c.first[k]) + 1e-6f);
            EXPECT_EQ(m->connectivity[0], c.flips ? 1 : 0);
        }
    }
}

TEST(BakeCoordinateSpaceTransform, SpheresScaleAndSameSpacesChangeNothing) {
    ModelData model;
    model.sphere = Sphere{{1, 2, 3}, 0.5f};
    Error error;
    model::BakeCoordinateSpaceTransform(model, {CoordinateSpaceAxes::FLU, 1}, {CoordinateSpaceAxes::FLU, 1000}, error);
    EXPECT_FLOAT_EQ(model.sphere->radius, 500.0f);

    MeshData odd = Triangle();
    // Eight floats are not a whole number of nodes. Between equal spaces that raises no error, but
    // the real conversion further down must refuse the array before it writes any coordinate.
    odd.coordinates.resize(8);
    model::BakeCoordinateSpaceTransform(odd, {CoordinateSpaceAxes::RUF, 2}, {CoordinateSpaceAxes::RUF, 2}, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(odd.coordinates[0], 1.0f);

    model::BakeCoordinateSpaceTransform(odd, {CoordinateSpaceAxes::RUF, 1}, {CoordinateSpaceAxes::FLU, 1}, error);
    EXPECT_STREQ(error.message, "Coordinates array size must be a multiple of three.");
    EXPECT_EQ(odd.coordinates[0], 1.0f);
}

TEST(BakeCoordinateSpaceTransform, InvalidSpacesChangeNothing) {
    // The first two rows pack three base-8 digits by hand, 0, 1, 2 and 6, 2, 4. The digits differ
    // within each row and both are still refused, so distinct digits alone do not make valid axes.
    // The third row has good axes and fails on its units.
    const struct {
        CoordinateSpace space;
        const char* message;
    } cases[] = {
        {{static_cast<CoordinateSpaceAxes>(0 + 8 * 1 + 64 * 2), 1}, "CoordinateSpaceAxes must map X, Y, and Z to three different orthogonal directions."},
        {{static_cast<CoordinateSpaceAxes>(6 + 8 * 2 + 64 * 4), 1}, "CoordinateSpaceAxes must map X, Y, and Z to three different orthogonal directions."},
        {{CoordinateSpaceAxes::RUF, 0}, "CoordinateSpace::unitsPerMeter must be finite and greater than zero."},
    };
    for (const auto& c : cases) {
        MeshData mesh = Triangle();
        Error error;
        model::BakeCoordinateSpaceTransform(mesh, c.space, {CoordinateSpaceAxes::FLU, 1}, error);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(Node(mesh, 0), (V3{1, 2, 3}));
    }
}

}  // namespace model_coordinate_space_test
