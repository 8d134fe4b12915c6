/*
 * Implements the defaults of the shape base class and the analytic shape, whose geometry is one
 * variant of sphere, two box kinds or plane. Each query visits that variant with a small function
 * object and computes its answer afresh, so there is no cached state to keep in step. The
 * component registration for shapes closes the code.
 */
#include <tavik_shape.h>

#include <tavik_ecs_register_component.h>

#include <tavik_core/linear_algebra/matrix_operations.h>

#include <cmath>
#include <limits>

namespace tavik {

namespace {

Quaternion RotationToQuaternion(const MatrixTransformRT& transform) {
    NdArray<float, 3, 3> R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = transform.rotation[i][j];
    return details::RotationMatrixToQuaternion(R);
}

NdArray<float, 3> Lanes3(const Simd<float, 4>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

// The return type is a reference, so the null pointer needs static lifetime; the two getters below
// do the same.
const std::shared_ptr<const TriangularMesh>& Shape::GetSurfaceMesh() const {
    static const std::shared_ptr<const TriangularMesh> kEmpty;
    return kEmpty;
}

const std::shared_ptr<const SkinningData>& Shape::GetMeshSkinning() const {
    static const std::shared_ptr<const SkinningData> kEmpty;
    return kEmpty;
}

const std::shared_ptr<const BlendingDataMap>& Shape::GetMeshBlending() const {
    static const std::shared_ptr<const BlendingDataMap> kEmpty;
    return kEmpty;
}

BoundingVolume ImplicitRigidShape::GetBoundingVolume(Error&) const { return _shape; }

std::optional<float> ImplicitRigidShape::GetVolume() const {
    // std::visit needs an overload for each alternative, so a new kind of volume fails to compile
    // until it is handled here and in the visitors below.
    struct Volume {
        float operator()(const Sphere& s) const { return (s.radius * (s.radius * 4.1887903f)) * s.radius; }
        float operator()(const Aabb& b) const {
            return (b.max[0] - b.min[0]) * (b.max[1] - b.min[1]) * (b.max[2] - b.min[2]);
        }
        // Half extents are doubled to full edges: (1, 2, 3) gives 2 * 4 * 6 = 48.
        float operator()(const Obb& b) const {
            return (2 * b.halfExtents[0]) * (2 * b.halfExtents[1]) * (2 * b.halfExtents[2]);
        }
        float operator()(const Plane&) const { return std::numeric_limits<float>::infinity(); }
    };
    return std::visit(Volume{}, _shape);
}

std::optional<NdArray<float, 3>> ImplicitRigidShape::GetCentroid() const {
    struct Centroid {
        NdArray<float, 3> operator()(const Sphere& s) const { return s.center; }
        NdArray<float, 3> operator()(const Aabb& b) const {
            return {(b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f, (b.min[2] + b.max[2]) * 0.5f};
        }
        NdArray<float, 3> operator()(const Obb& b) const { return Lanes3(b.transform.translation); }
        // With a unit normal this is the plane's point nearest the origin: normal (0, 1, 0) and
        // distance 2 give (0, 2, 0).
        NdArray<float, 3> operator()(const Plane& p) const {
            return {p.normal[0] * p.distance, p.normal[1] * p.distance, p.normal[2] * p.distance};
        }
    };
    return std::visit(Centroid{}, _shape);
}

ModelData ImplicitRigidShape::GetModelData(Error& error) const {
    ModelData model;
    if (!error.IsOK()) return model;
    struct Fill {
        ModelData& model;
        void operator()(const Sphere& s) const { model.sphere = s; }
        // Corners become centre and half extents: min -1 and max 3 give 1 and 2. The rotation
        // keeps the default of `Box`.
        void operator()(const Aabb& b) const {
            Box box;
            for (int i = 0; i < 3; ++i) {
                box.center[i] = (b.min[i] + b.max[i]) * 0.5f;
                box.halfExtents[i] = (b.max[i] - b.min[i]) * 0.5f;
            }
            model.box = box;
        }
        void operator()(const Obb& b) const {
            Box box;
            box.center = Lanes3(b.transform.translation);
            box.halfExtents = Lanes3(b.halfExtents);
            box.rotation = RotationToQuaternion(b.transform);
            model.box = box;
        }
        void operator()(const Plane& p) const { model.plane = p; }
    };
    // Runs one overload, which sets one field and leaves the others of `model` as constructed.
    std::visit(Fill{model}, _shape);
    return model;
}

namespace shape {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CShape>(registry);
    ecs::RegisterComponent<CArticulatedBodyShape>(registry);
}

}  // namespace shape

}  // namespace tavik
