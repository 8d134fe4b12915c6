#include <tavik_shape.h>

#include <tavik_ecs_register_component.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tavik {

namespace {

// Added to a length before dividing by it, so a degenerate axis yields zeros, not infinities.
constexpr float kTiny = 1.1754944e-38f;

struct AxisAngle {
    NdArray<float, 3> axis;
    float angle;
};

// Axis and angle of a rotation matrix; within `tolerance` of a half turn the axis is read from
// the symmetric part, where the antisymmetric part vanishes.
AxisAngle MatrixToAxisAngle(const NdArray<float, 3, 3>& R, float tolerance) {
    const float c = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1.0f) * 0.5f, -1.0f, 1.0f);
    const float theta = std::acos(c);
    if (std::fabs(theta) <= 1e-6f) return {{1, 0, 0}, 0};
    const float pi = std::numbers::pi_v<float>;
    if (std::fabs(theta - pi) > tolerance) {
        const float k = 0.5f / std::sin(theta);
        return {{k * (R[2][1] - R[1][2]), k * (R[0][2] - R[2][0]), k * (R[1][0] - R[0][1])}, theta};
    }
    const float xx = (1 + R[0][0]) * 0.5f;
    const float yy = (1 + R[1][1]) * 0.5f;
    const float zz = (1 + R[2][2]) * 0.5f;
    const float xy = (R[0][1] + R[1][0]) * 0.25f;
    const float xz = (R[0][2] + R[2][0]) * 0.25f;
    const float yz = (R[1][2] + R[2][1]) * 0.25f;
    const float h = 0.70710677f;
    const auto root = [](float v) { return std::sqrt(std::min(1.0f, std::max(v, 0.0f))); };
    if (xx > yy && xx > zz) {
        if (tolerance > xx) return {{0, h, h}, pi};
        const float x = root(xx);
        return {{x, xy / x, xz / x}, pi};
    }
    if (yy > zz) {
        if (tolerance > yy) return {{h, 0, h}, pi};
        const float y = root(yy);
        return {{xy / y, y, yz / y}, pi};
    }
    if (tolerance > zz) return {{h, h, 0}, pi};
    const float z = root(zz);
    return {{xz / z, yz / z, z}, pi};
}

// (axis sin(angle/2), cos(angle/2)) of the rotation, half-angle terms in double.
Quaternion RotationToQuaternion(const MatrixTransformRT& transform) {
    NdArray<float, 3, 3> R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = transform.rotation[i][j];
    const AxisAngle aa = MatrixToAxisAngle(R, 0.001f);
    const float length = std::sqrt(aa.axis[0] * aa.axis[0] + aa.axis[1] * aa.axis[1] + aa.axis[2] * aa.axis[2]);
    const double halfAngle = static_cast<double>(aa.angle) * 0.5;
    const double s = std::sin(halfAngle);
    Quaternion q;
    q.x = static_cast<float>(static_cast<double>(aa.axis[0] / (length + kTiny)) * s);
    q.y = static_cast<float>(static_cast<double>(aa.axis[1] / (length + kTiny)) * s);
    q.z = static_cast<float>(static_cast<double>(aa.axis[2] / (length + kTiny)) * s);
    q.w = static_cast<float>(std::cos(halfAngle));
    return q;
}

NdArray<float, 3> Lanes3(const Simd<float, 4>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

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
    struct Volume {
        float operator()(const Sphere& s) const { return (s.radius * (s.radius * 4.1887903f)) * s.radius; }
        float operator()(const Aabb& b) const {
            return (b.max[0] - b.min[0]) * (b.max[1] - b.min[1]) * (b.max[2] - b.min[2]);
        }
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
