/*
 * Checks how a scale, rotation and translation are baked into the parts of a model: meshes,
 * implicit shapes, grid placement and element frame axes. The tests build a small model, call the
 * model function on it in place and compare the result with values worked out by hand, always in
 * the order scale, then rotate, then translate. For refusals they compare the model's JSON text
 * before and after, so a partly applied bake would show. Winding flips and the refusals of BakeSdf
 * are covered at the end.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>

#include "support/model_samples.h"

#include <cmath>
#include <functional>
#include <string>

namespace model_bake_test {

using namespace tavik;
using V3 = NdArray<float, 3>;

// Quaternions are written x, y, z, w and hold the sine and cosine of half the angle; for a turn of
// 90 degrees both are those of 45 degrees, this one number.
constexpr float kHalfSqrt2 = 0.70710678f;
const Quaternion kZ90{0, 0, kHalfSqrt2, kHalfSqrt2};  // 90 degrees about z
// Sine and cosine of 22.5 degrees, so a turn of 45 degrees about z.
const Quaternion kZ45{0, 0, 0.38268343f, 0.92387953f};

// Each node sits on its own axis at its own distance, 1, 2 and 3, so a swapped axis or a swapped
// node cannot pass unnoticed.
ModelData Triangle() {
    ModelData model;
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 3;
    mesh.coordinates = test::MakeArray<float>({1, 0, 0, 0, 2, 0, 0, 0, 3});
    mesh.connectivity = test::MakeArray<int32_t>({0, 1, 2});
    return model;
}

// Gives an empty string when there is no error, so the message pointer is read only after a
// failure.
std::string Message(const Error& error) { return error.IsOK() ? "" : error.message; }

void ExpectNear(const V3& a, const V3& b, float tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << what << " [" << k << "]";
}

TEST(BakeTransform, IdentityChangesNothingEvenForAnisotropicMaterial) {
    ModelData model = test::FullTetModel();
    // Per-element anisotropy makes a real transform fail, as the refusal cases show. The identity
    // has to be let through before that check.
    model.material->anisoTheta.resize(5, 0.5f);
    const std::string before = test::ModelJson(model);
    Error error;
    model::BakeTransform(model, V3{1, 1, 1}, Quaternion{}, V3{0, 0, 0}, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(test::ModelJson(model), before);
}

TEST(BakeTransform, RefusalsLeaveTheWholeModelAsItWas) {
    // Several cases put the part that fails next to one that could be transformed: an unrotated
    // box takes the scale (1, 2, 1), the sphere beside it does not. Passing them needs every check
    // to be done before the first write.
    const struct {
        const char* name;
        std::function<void(ModelData&)> build;
        V3 scale;
        Quaternion rotation;
        const char* message;
    } cases[] = {
        {"non-finite", [](ModelData& m) { m = Triangle(); }, {1, NAN, 1}, {}, "Parameters must be finite."},
        {"zero rotation", [](ModelData& m) { m = Triangle(); }, {1, 1, 1}, {0, 0, 0, 0}, "Rotation quaternion cannot have zero magnitude."},
        {"zero scale", [](ModelData& m) { m = Triangle(); }, {0, 1, 1}, {},
         "Scale of zero is not allowed since it would result in zero volume. The scale is (0, 1, 1): each component must be at "
         "least 1.1920929e-07 in magnitude."},
        // not zero, yet below the bound: the text names the value and the bound
        {"a scale of 1e-8", [](ModelData& m) { m = Triangle(); }, {1, -1e-8f, 1}, {},
         "Scale of zero is not allowed since it would result in zero volume. The scale is (1, -1e-08, 1): each component must "
         "be at least 1.1920929e-07 in magnitude."},
        {"anisotropic material", [](ModelData& m) { m = test::FullTetModel(); m.material->anisoPhi.resize(5); }, {-1, 1, 1}, {},
         "Transformation of per-element ActiveNeoHookean material data (anisoTheta and anisoPhi) is not currently supported."},
        {"rotated box", [](ModelData& m) { m.box.emplace().rotation = kZ45; }, {1, 2, 1}, {}, "Cannot apply non-uniform scale to a rotated implicit box."},
        {"sphere after an unrotated box", [](ModelData& m) { m.box.emplace(); m.sphere = Sphere{{1, 0, 0}, 1}; }, {1, 2, 1}, {},
         "Cannot apply non-uniform scale to an implicit sphere."},
        {"visual mesh after the mesh", [](ModelData& m) { m = test::FullTetModel(); m.visualMesh->coordinates.resize(10); }, {2, 2, 2}, kZ90,
         "Coordinates array size must be a multiple of three."},
        {"frame axes on a triangle mesh", [](ModelData& m) { m = Triangle(); m.elementFrameAxes = test::MakeArray<float>({0, 0, 1}); }, {2, 2, 2}, {},
         "Element frame axes can only be transformed for polyline meshes."},
        {"frame axes without mesh", [](ModelData& m) { m.sphere = Sphere{{0, 0, 0}, 1}; m.elementFrameAxes = test::MakeArray<float>({0, 0, 1}); }, {2, 2, 2}, {},
         "Model has element frame axes but no simulation mesh."},
        {"mirror of a 5-node element", [](ModelData& m) { m = Triangle(); m.mesh->nodesPerElement = 5; }, {-1, 1, 1}, {},
         "Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh."},
    };
    for (const auto& c : cases) {
        ModelData model;
        c.build(model);
        // Taken after build, so that the text includes the defect the case puts in.
        const std::string before = test::ModelJson(model);
        Error error;
        // The translation is not zero, so even the cases with a plain scale and rotation ask for a
        // change that would be visible in the JSON.
        model::BakeTransform(model, c.scale, c.rotation, V3{0, 1, 0}, error);
        EXPECT_EQ(Message(error), c.message) << c.name;
        EXPECT_EQ(test::ModelJson(model), before) << c.name;
    }
}

TEST(BakeTransform, ImplicitShapesUnderScale) {
    ModelData sphere;
    sphere.sphere = Sphere{{1, 0, 0}, 1};
    Error error;
    // The centre is scaled before it is moved: (1, 0, 0) becomes (2, 0, 0), then (2, 5, 0). Only a
    // uniform scale is possible here, since a stretched sphere is no sphere.
    model::BakeTransform(sphere, V3{2, 2, 2}, Quaternion{}, V3{0, 5, 0}, error);
    EXPECT_EQ(sphere.sphere->radius, 2.0f);
    EXPECT_EQ(sphere.sphere->center, (V3{2, 5, 0}));

    ModelData box;
    box.box.emplace().halfExtents = {1, 1, 2};
    model::BakeTransform(box, V3{1, 2, 1}, kZ90, V3{0, 0, 0}, error);
    // The scale acts first, along the box's own axes: (1, 1, 2) becomes (1, 2, 2), and the turn
    // goes into the rotation. Turning first would have given (2, 1, 2).
    EXPECT_EQ(box.box->halfExtents, (V3{1, 2, 2}));
    EXPECT_NEAR(box.box->rotation.z, kHalfSqrt2, 1e-6f);
    EXPECT_NEAR(box.box->rotation.w, kHalfSqrt2, 1e-6f);

    ModelData mirrored;
    mirrored.box.emplace().center = {3, 1, 0};
    model::BakeTransform(mirrored, V3{-1, 1, 1}, Quaternion{}, V3{0, 0, 0}, error);
    EXPECT_EQ(mirrored.box->center, (V3{-3, 1, 0}));
    // A box is its own mirror image, so the mirror moves the centre and leaves the extents
    // positive and the rotation alone.
    EXPECT_EQ(mirrored.box->halfExtents, (V3{1, 1, 1}));
    EXPECT_EQ(mirrored.box->rotation, Quaternion{});

    ModelData plane;
    plane.plane = Plane{{0, 1, 0}, 1};
    model::BakeTransform(plane, V3{1, 2, 1}, Quaternion{}, V3{0, 0, 0}, error);
    EXPECT_EQ(plane.plane->normal, (V3{0, 1, 0}));
    EXPECT_FLOAT_EQ(plane.plane->distance, 2.0f);

    // a tilted plane under a non-uniform scale: its image is the image of its points
    ModelData tilted;
    // A normal does not scale like a point. Under the scale (2, 1, 1) the plane becomes x / 2 + y
    // = 1, whose normal points along (1, 2, 0); multiplying the old normal by the scale would
    // point it along (2, 1, 0).
    tilted.plane = Plane{{kHalfSqrt2, kHalfSqrt2, 0}, kHalfSqrt2};  // x + y = 1
    model::BakeTransform(tilted, V3{2, 1, 1}, kZ90, V3{0, 0, 3}, error);
    ASSERT_TRUE(error.IsOK());
    // (1, 0, 0) and (0, 1, 0) lie on it; scaled, turned and moved they lie on its image
    for (const V3& p : {V3{2, 0, 0}, V3{0, 1, 0}}) {
        // The points are already scaled; this line turns and moves them, so (2, 0, 0) becomes (0,
        // 2, 3) and (0, 1, 0) becomes (-1, 0, 3).
        const V3 q{-p[1], p[0], p[2] + 3};
        const Plane& b = *tilted.plane;
        EXPECT_NEAR(b.normal[0] * q[0] + b.normal[1] * q[1] + b.normal[2] * q[2], b.distance, 1e-5f);
    }
}

TEST(BakeTransform, MeshesMoveAndMirrorsFlipWindings) {
    // The winding flips when the product of the three scale factors is negative. Two negative
    // factors amount to a half turn, which keeps the orientation.
    const struct {
        V3 scale;
        bool flips;
    } cases[] = {{{-1, 1, 1}, true}, {{-1, -1, -1}, true}, {{-1, -1, 1}, false}, {{2, 2, 2}, false}};
    for (const auto& c : cases) {
        ModelData model = Triangle();
        Error error;
        model::BakeTransform(model, c.scale, kZ90, V3{0, 0, 1}, error);
        ASSERT_TRUE(error.IsOK());
        // p -> Rz90 (s p) + t, Rz90 (x, y, z) = (-y, x, z)
        const V3 original[] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
        // Nodes keep their places in the coordinate array even when the winding flips. With the
        // first scale, node 0 goes from (1, 0, 0) to (-1, 0, 0), then to (0, -1, 0) and ends at
        // (0, -1, 1).
        for (int i = 0; i < 3; ++i) {
            const V3 sp{c.scale[0] * original[i][0], c.scale[1] * original[i][1], c.scale[2] * original[i][2]};
            const V3 expected{-sp[1], sp[0], sp[2] + 1};
            ExpectNear(V3{model.mesh->coordinates[size_t(3 * i)], model.mesh->coordinates[size_t(3 * i + 1)],
                          model.mesh->coordinates[size_t(3 * i + 2)]},
                       expected, 1e-6f, "node");
        }
        const int32_t first = model.mesh->connectivity[0];
        // A flip swaps the first two indices of the triangle, so 0, 1, 2 becomes 1, 0, 2.
        EXPECT_EQ(first, c.flips ? 1 : 0);
    }
}

TEST(BakeTransform, GridPlacementTakesUpTheBakeOrGoes) {
    ModelData model = test::FullTetModel();
    // The sample's own placement is cleared, so the first bake must come back exactly as it was
    // passed in.
    model.sdf->scale.reset();
    model.sdf->rotation.reset();
    model.sdf->translation.reset();
    const DynamicArray<float> values = model.sdf->values;
    Error error;
    model::BakeTransform(model, V3{2, 2, 2}, kZ90, V3{1, 2, 3}, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_EQ(*model.sdf->scale, (V3{2, 2, 2}));
    EXPECT_NEAR(model.sdf->rotation->z, kHalfSqrt2, 1e-6f);
    EXPECT_EQ(*model.sdf->translation, (V3{1, 2, 3}));
    // The bake goes into the placement; the stored distances are not resampled or rescaled.
    EXPECT_TRUE(std::equal(values.begin(), values.end(), model.sdf->values.begin()));

    // a second bake composes: scale 4, rotation 180 degrees, translation R (2 t0) + t
    model::BakeTransform(model, V3{2, 2, 2}, kZ90, V3{0, 0, 1}, error);
    EXPECT_EQ(*model.sdf->scale, (V3{4, 4, 4}));
    EXPECT_NEAR(std::fabs(model.sdf->rotation->z), 1.0f, 1e-6f);
    // The old translation (1, 2, 3) is doubled to (2, 4, 6), turned to (-4, 2, 6) and moved by (0,
    // 0, 1).
    ExpectNear(*model.sdf->translation, V3{-4, 2, 7}, 1e-5f, "composed translation");

    ModelData identity = test::FullTetModel();
    identity.sdf->scale.reset();
    identity.sdf->rotation.reset();
    identity.sdf->translation.reset();
    model::BakeTransform(identity, V3{2, 2, 2}, Quaternion{}, V3{0, 0, 0}, error);
    // An identity rotation and a zero translation stay unset rather than being stored.
    EXPECT_TRUE(identity.sdf->scale && !identity.sdf->rotation && !identity.sdf->translation);

    ModelData stretched = test::FullTetModel();
    model::BakeTransform(stretched, V3{1, 2, 1}, Quaternion{}, V3{0, 0, 0}, error);
    EXPECT_TRUE(error.IsOK());
    // A non-uniform scale changes distances by a different factor in each direction, which no
    // single factor can put right, so the grid is dropped. That is not an error: the rest of the
    // model is still baked.
    EXPECT_FALSE(stretched.sdf.has_value());
}

TEST(BakeTransform, ElementFrameAxesStayUnitAndOrthogonal) {
    ModelData model;
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 2;
    // Three nodes in a row along z, with no connectivity, count as two segments; the six axis
    // values below are three for each of them.
    mesh.coordinates = test::MakeArray<float>({0, 0, 0, 0, 0, 1, 0, 0, 2});
    model.elementFrameAxes = test::MakeArray<float>({1, 0, 0, 0, 1, 0});
    Error error;
    model::BakeTransform(model, V3{2, 1, 1}, Quaternion{}, V3{0, 0, 0}, error);
    ASSERT_TRUE(error.IsOK());
    // The x scale stretches the first axis to (2, 0, 0), and it has to come back at unit length.
    const float expected[] = {1, 0, 0, 0, 1, 0};
    for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ((*model.elementFrameAxes)[i], expected[i]);

    // One axis for two segments is now too few.
    model.elementFrameAxes->resize(3);
    Error size;
    model::BakeTransform(model, V3{2, 1, 1}, Quaternion{}, V3{0, 0, 0}, size);
    EXPECT_STREQ(size.message, "Element frame axes array size is incorrect. Expected 3 values per element.");
}

TEST(FlipWindingOrder, SwapsTheFirstTwoNodesOfTrianglesAndTetrahedra) {
    ModelData model = test::FullTetModel();
    const int32_t a = model.mesh->connectivity[0], b = model.mesh->connectivity[1];
    Error error;
    model::FlipWindingOrder(model, error);
    EXPECT_EQ(model.mesh->connectivity[0], b);
    EXPECT_EQ(model.mesh->connectivity[1], a);
    // The visual mesh is flipped along with the simulation mesh.
    EXPECT_EQ(model.visualMesh->connectivity[0], 1);

    MeshData polyline;
    polyline.nodesPerElement = 2;
    polyline.connectivity = test::MakeArray<int32_t>({0, 1, 1, 2});
    model::FlipWindingOrder(polyline, error);
    // A line has no winding, so a polyline is accepted and left as it is.
    EXPECT_EQ(polyline.connectivity[0], 0);
    polyline.nodesPerElement = 5;
    model::FlipWindingOrder(polyline, error);
    EXPECT_STREQ(error.message, "Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh.");
}

TEST(BakeSdf, RefusesWhatHasNoSurface) {
    // An implicit box has a surface in theory but no triangles to measure distances to.
    ModelData box;
    box.box.emplace();
    Error error;
    model::BakeSdf(box, GridSdfParams{}, error);
    EXPECT_STREQ(error.message, "Baking an SDF requires a mesh");

    ModelData polyline;
    MeshData& mesh = polyline.mesh.emplace();
    mesh.nodesPerElement = 2;
    mesh.coordinates = test::MakeArray<float>({0, 0, 0, 1, 0, 0});
    mesh.connectivity = test::MakeArray<int32_t>({0, 1});
    // A fresh Error, since the first one already holds the message from the box.
    Error unsupported;
    model::BakeSdf(polyline, GridSdfParams{}, unsupported);
    EXPECT_STREQ(unsupported.message, "Unsupported mesh type");
    EXPECT_FALSE(polyline.sdf.has_value());
}

}  // namespace model_bake_test
