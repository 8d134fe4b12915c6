/*
 * Checks rigid shapes given by a formula (sphere, box, plane) for volume, centroid, bounds and
 * exported model data, and then the component registration of the shape module. MakeObb and
 * MakeAabb turn plain numbers into the bounding volumes that ImplicitRigidShape is built from. The
 * export tests cover the change of form on the way out: both box kinds become a centre, half
 * extents and a quaternion. Eigen serves as the independent reference for that quaternion.
 */
#include <ecs/tavik_ecs_registry.h>
#include <shape/tavik_shape.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_shape_test {

Obb MakeObb(const Eigen::Matrix3f& R, NdArray<float, 3> center, NdArray<float, 3> halfExtents) {
    Obb obb;
    // Each SIMD entry holds one row of R; filling it by columns would store the transpose, which
    // is the inverse rotation. The fourth lane is padding here, while the translation below
    // carries a 1 in it.
    for (int i = 0; i < 3; ++i) obb.transform.rotation[i] = Simd<float, 4>::Set(R(i, 0), R(i, 1), R(i, 2), 0);
    obb.transform.translation = Simd<float, 4>::Set(center[0], center[1], center[2], 1);
    obb.halfExtents = Simd<float, 4>::Set(halfExtents[0], halfExtents[1], halfExtents[2], 0);
    return obb;
}

Aabb MakeAabb(NdArray<float, 3> min, NdArray<float, 3> max) {
    Aabb box;
    box.min = min;
    box.max = max;
    return box;
}

TEST(ImplicitRigidShape, VolumeAndCentroidPerKind) {
    struct Case {
        const char* name;
        BoundingVolume volume;
        float expectedVolume;
        NdArray<float, 3> expectedCentroid;
    };
    // AngleAxisf expects a unit axis, hence the normalization.
    const Eigen::Matrix3f R = Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()).toRotationMatrix();
    // The box half extents (0.5, 1, 2) mean edges of 1, 2 and 4, so the volume is 8 whatever the
    // rotation. A plane counts as infinite in volume, and its centroid is the point normal *
    // distance, here (0, 0, 2.5).
    const Case cases[] = {
        {"sphere r=2", Sphere{{1, -2, 3}, 2}, static_cast<float>(4.0 / 3.0 * std::numbers::pi * 8.0), {1, -2, 3}},
        {"aabb 1x2x3", MakeAabb({0, 0, 0}, {1, 2, 3}), 6, {0.5f, 1, 1.5f}},
        {"rotated obb", MakeObb(R, {4, 5, 6}, {0.5f, 1, 2}), 1 * 2 * 4, {4, 5, 6}},
        {"plane", Plane{{0, 0, 1}, 2.5f}, std::numeric_limits<float>::infinity(), {0, 0, 2.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImplicitRigidShape shape(c.volume);
        ASSERT_TRUE(shape.GetVolume().has_value());
        // Two equal infinities pass this comparison, so the plane needs no case of its own.
        EXPECT_FLOAT_EQ(*shape.GetVolume(), c.expectedVolume);
        ASSERT_TRUE(shape.GetCentroid().has_value());
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ((*shape.GetCentroid())[i], c.expectedCentroid[i]);
        Error error;
        // The bounds keep the kind they were given; an axis-aligned box does not turn into an
        // oriented one.
        EXPECT_EQ(shape.GetBoundingVolume(error).index(), c.volume.index());
        EXPECT_TRUE(error.IsOK());
    }
}

TEST(ImplicitRigidShape, SphereOfRadiusTwoHasTheSinglePrecisionVolume) {
    // Compared exactly, unlike the table above, where EXPECT_FLOAT_EQ lets results differ by up to
    // 4 units in the last place.
    EXPECT_EQ(*ImplicitRigidShape(Sphere{{0, 0, 0}, 2}).GetVolume(), 33.510323f);
}

TEST(ImplicitRigidShape, HasNoMeshSkinningOrBlending) {
    const ImplicitRigidShape shape(Sphere{{0, 0, 0}, 1});
    EXPECT_EQ(shape.GetSurfaceMesh(), nullptr);
    EXPECT_EQ(shape.GetMeshSkinning(), nullptr);
    EXPECT_EQ(shape.GetMeshBlending(), nullptr);
}

TEST(ImplicitRigidShape, ModelDataHoldsExactlyTheAnalyticField) {
    Error error;
    const ModelData sphere = ImplicitRigidShape(Sphere{{1, 2, 3}, 4}).GetModelData(error);
    ASSERT_TRUE(sphere.sphere.has_value());
    EXPECT_EQ(sphere.sphere->radius, 4);
    EXPECT_EQ(sphere.sphere->center, (NdArray<float, 3>{1, 2, 3}));
    EXPECT_FALSE(sphere.box || sphere.plane || sphere.mesh);

    const ModelData plane = ImplicitRigidShape(Plane{{0, -1, 0}, 1}).GetModelData(error);
    ASSERT_TRUE(plane.plane.has_value());
    EXPECT_EQ(plane.plane->normal, (NdArray<float, 3>{0, -1, 0}));
    EXPECT_EQ(plane.plane->distance, 1);
    EXPECT_FALSE(plane.box || plane.sphere);

    const ModelData aabb = ImplicitRigidShape(MakeAabb({-1, 0, 2}, {3, 4, 4})).GetModelData(error);
    ASSERT_TRUE(aabb.box.has_value());
    // The corners become a centre and half extents: (-1 + 3) / 2 = 1 and (3 - -1) / 2 = 2 on x,
    // and 3 and 1 on z.
    EXPECT_EQ(aabb.box->center, (NdArray<float, 3>{1, 2, 3}));
    EXPECT_EQ(aabb.box->halfExtents, (NdArray<float, 3>{2, 2, 1}));
    EXPECT_EQ(aabb.box->rotation, Quaternion{});
    EXPECT_FALSE(aabb.sphere || aabb.plane);

    const ModelData obb =
        ImplicitRigidShape(MakeObb(Eigen::Matrix3f::Identity(), {1, 1, 1}, {1, 2, 3})).GetModelData(error);
    ASSERT_TRUE(obb.box.has_value());
    // The identity matrix must give exactly the default quaternion, the same one the axis-aligned
    // box reports.
    EXPECT_EQ(obb.box->rotation, Quaternion{});
    EXPECT_EQ(obb.box->center, (NdArray<float, 3>{1, 1, 1}));
    EXPECT_EQ(obb.box->halfExtents, (NdArray<float, 3>{1, 2, 3}));
    EXPECT_TRUE(error.IsOK());
}

// The box rotation of an oriented box against Eigen's matrix-to-quaternion conversion; q and -q
// are the same rotation, so the sign is aligned first.
TEST(ImplicitRigidShape, OrientedBoxRotationMatchesEigen) {
    struct Case {
        const char* name;
        float angle;
        Eigen::Vector3f axis;
    };
    const float pi = std::numbers::pi_v<float>;
    // The angles cover the different regimes of the conversion. At a half turn w = cos(angle / 2)
    // is 0 and the matrix is symmetric, so its off-diagonal differences no longer give the axis.
    // The last case sits just short of that, with w about 0.00025.
    const Case cases[] = {
        {"quarter turn about z", pi / 2, {0, 0, 1}},
        {"oblique", 1.1f, Eigen::Vector3f(1, -2, 0.5f).normalized()},
        {"small", 0.01f, Eigen::Vector3f(0, 1, 1).normalized()},
        {"half turn about x", pi, {1, 0, 0}},
        {"half turn oblique", pi, Eigen::Vector3f(1, 1, 0).normalized()},
        {"near half turn", pi - 0.0005f, Eigen::Vector3f(0, 0.6f, 0.8f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::Matrix3f R = Eigen::AngleAxisf(c.angle, c.axis).toRotationMatrix();
        Error error;
        const ModelData model = ImplicitRigidShape(MakeObb(R, {0, 0, 0}, {1, 1, 1})).GetModelData(error);
        ASSERT_TRUE(model.box.has_value());
        const Quaternion& q = model.box->rotation;
        Eigen::Quaternionf expected(R);
        const float dot = expected.x() * q.x + expected.y() * q.y + expected.z() * q.z + expected.w() * q.w;
        // A negative dot product means the two quaternions lie on opposite signs, and a plain
        // comparison by component would then fail for equal rotations.
        if (dot < 0) expected.coeffs() *= -1;
        // the half-turn branch reads the axis from a diagonal of float entries: 1e-3 covers it
        EXPECT_NEAR(q.x, expected.x(), 1e-3f);
        EXPECT_NEAR(q.y, expected.y(), 1e-3f);
        EXPECT_NEAR(q.z, expected.z(), 1e-3f);
        EXPECT_NEAR(q.w, expected.w(), 1e-3f);
    }
}

TEST(ImplicitRigidShape, ModelDataIsEmptyWhenAnErrorIsSet) {
    Error error;
    error.SetFirstError("earlier", "here", 1);
    const ModelData model = ImplicitRigidShape(Sphere{{0, 0, 0}, 1}).GetModelData(error);
    EXPECT_FALSE(model.sphere || model.box || model.plane || model.mesh);
    // The export leaves the earlier error in place and adds no message of its own over it.
    EXPECT_STREQ(error.message, "earlier");
}

TEST(ShapeModule, RegistersTheShapeComponents) {
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    // The order matters: the component registry is set up first, the module adds its types, and
    // registration is finalized before the types are listed.
    shape::InitializeOnce(registry);
    ecs::FinalizeComponentRegistration(registry);
    std::vector<std::string> names;
    for (const ecs::ComponentTypeInfo& info : ecs::GetAllComponentTypes(registry)) names.push_back(info.name);
    // The whole vector is compared, so an additional component or a different order fails as well.
    // A component added to the shape module has to be added here.
    EXPECT_EQ(names, (std::vector<std::string>{"tavik::CArticulatedBodyShape", "tavik::CShape"}));
}

}  // namespace tavik_shape_test
}  // namespace tavik
