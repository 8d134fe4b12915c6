#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/reflection.h>

#include <tavik_core/geometry/vec3.h>

#include <typlex/declare.h>
#include <typlex/variant_type_info.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <limits>
#include <memory>

namespace tavik {

// the reflected fields read the corners as three floats at the start of each 16-byte slot
static_assert(offsetof(Aabb, min) == 0 && offsetof(Aabb, max) == 16 && sizeof(Aabb) == 32);
static_assert(sizeof(Sphere) == 16 && sizeof(Plane) == 16 && sizeof(MatrixTransformRT) == 64 && sizeof(Obb) == 80);

using Vec3 = geometry_detail::Vec3;

namespace {

using Vec8 = Simd<float, 8>;

// running bounds, one point at a time
struct Bounds {
    Vec3 lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::infinity()};
    Vec3 hi{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity()};

    void Add(const Vec3& p) {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    Aabb ToAabb() const {
        Aabb box;
        box.min = lo;
        box.max = hi;
        return box;
    }
};

// Bounds of point(i) for i < n; blocks of eight points are three 8-float registers whose lane l of
// register r holds component (8r + l) mod 3, folded back into x, y and z at the end.
template <typename PointAt>
Aabb BoundsOf(size_t n, const PointAt& point) {
    if (n == 0) return Aabb{};
    Bounds bounds;
    size_t i = 0;
    if (n >= 8) {
        Vec8 lo[3], hi[3];
        for (int r = 0; r < 3; ++r) lo[r] = Vec8(std::numeric_limits<float>::infinity()), hi[r] = -lo[r];
        alignas(32) float block[24];
        for (; i + 8 <= n; i += 8) {
            for (int j = 0; j < 8; ++j) {
                const Vec3 p = point(i + j);
                block[3 * j] = p[0], block[3 * j + 1] = p[1], block[3 * j + 2] = p[2];
            }
            for (int r = 0; r < 3; ++r) {
                const Vec8 v = Vec8::Load(block + 8 * r);
                lo[r] = Min(lo[r], v);
                hi[r] = Max(hi[r], v);
            }
        }
        for (int r = 0; r < 3; ++r)
            for (int l = 0; l < 8; ++l) {
                const int k = (8 * r + l) % 3;
                bounds.lo[k] = std::min(bounds.lo[k], lo[r][l]);
                bounds.hi[k] = std::max(bounds.hi[k], hi[r][l]);
            }
    }
    for (; i < n; ++i) bounds.Add(point(i));
    return bounds.ToAabb();
}

template <typename PointAt>
Obb ObbOf(size_t n, const PointAt& point) {
    using geometry_detail::Cross, geometry_detail::Dot, geometry_detail::Sub;
    Obb box;
    if (n == 0) return box;
    Vec3 sum{};
    for (size_t i = 0; i < n; ++i) sum = geometry_detail::Add(sum, point(i));
    const Vec3 mean{sum[0] / float(n), sum[1] / float(n), sum[2] / float(n)};
    // scatter of the centred points, not divided by n
    float sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vec3 d = Sub(point(i), mean);
        sxx += d[0] * d[0], syy += d[1] * d[1], szz += d[2] * d[2];
        sxy += d[0] * d[1], sxz += d[0] * d[2], syz += d[1] * d[2];
    }
    const NdArray<Simd<float, 4>, 2> scatter{Simd<float, 4>::Set(sxx, syy, szz, 0), Simd<float, 4>::Set(sxy, sxz, syz, 0)};
    Simd<float, 4> values;
    NdArray<Simd<float, 4>, 3> vectors{};
    AnalyticalEigendecompSym3x3(scatter, values, &vectors);
    Vec3 e[3];
    for (int k = 0; k < 3; ++k) e[k] = {vectors[k][0], vectors[k][1], vectors[k][2]};
    if (Dot(e[0], Cross(e[1], e[2])) < 0)
        for (Vec3& axis : e) axis = geometry_detail::Scale(axis, -1.0f);
    // the extent along each axis, of the points themselves
    Bounds along;
    for (size_t i = 0; i < n; ++i) {
        const Vec3 p = point(i);
        along.Add({Dot(e[0], p), Dot(e[1], p), Dot(e[2], p)});
    }
    Vec3 mid, half;
    for (int k = 0; k < 3; ++k) mid[k] = (along.lo[k] + along.hi[k]) / 2, half[k] = (along.hi[k] - along.lo[k]) / 2 + 1.1920929e-6f;
    // R has the axes as columns; its rows are stored
    for (int r = 0; r < 3; ++r) box.transform.rotation[r] = Simd<float, 4>::Set(e[0][r], e[1][r], e[2][r], 0);
    Vec3 t{};
    for (int r = 0; r < 3; ++r) t[r] = (e[0][r] * mid[0] + e[1][r] * mid[1]) + e[2][r] * mid[2];
    box.transform.translation = Simd<float, 4>::Set(t[0], t[1], t[2], 1);
    box.halfExtents = Simd<float, 4>::Set(half[0], half[1], half[2], 0);
    return box;
}

// squared distance from p to the segment (a, b); the squared length is kept above zero
float SegmentDistanceSqr(const Vec3& p, const Vec3& a, const Vec3& b) {
    using geometry_detail::Dot, geometry_detail::Sub;
    const Vec3 ab = Sub(b, a);
    const float t = std::clamp(Dot(Sub(p, a), ab) / std::max(Dot(ab, ab), geometry_detail::kTinyLength), 0.0f, 1.0f);
    const Vec3 q = geometry_detail::Add(a, geometry_detail::Scale(ab, t));
    const float d = geometry_detail::LengthSqr(Sub(p, q));
    return std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
}

}  // namespace

Aabb CalcAabb(Span<const NdArray<float, 3>> points) {
    return BoundsOf(points.size(), [&](size_t i) { return points[i]; });
}

Aabb CalcAabbWithDisplacements(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<float, 3>> displacements) {
    TAVIK_ASSERT(coordinates.size() == displacements.size());
    const size_t n = std::min(coordinates.size(), displacements.size());
    return BoundsOf(n, [&](size_t i) { return geometry_detail::Add(coordinates[i], displacements[i]); });
}

Aabb CalcAabbWithSortedIndices(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<float, 3>> displacements,
                               Span<const int> indices) {
    TAVIK_ASSERT(coordinates.size() == displacements.size());
    if (indices.size() == 0) return Aabb{};
    Bounds bounds;
    for (int i : indices) bounds.Add(geometry_detail::Add(coordinates[size_t(i)], displacements[size_t(i)]));
    return bounds.ToAabb();
}

Obb CalcObb(Span<const NdArray<float, 3>> points) {
    return ObbOf(points.size(), [&](size_t i) { return points[i]; });
}

Obb CalcObb(Span<const Simd<float, 4>> points) {
    return ObbOf(points.size(), [&](size_t i) { return Vec3{points[i][0], points[i][1], points[i][2]}; });
}

int ClosestFacePointTriangularMesh(const NdArray<float, 3>& point, Span<const NdArray<float, 3>> coordinates,
                                   Span<const NdArray<int, 3>> triangles) {
    using geometry_detail::Cross, geometry_detail::Dot, geometry_detail::Sub;
    float best = std::numeric_limits<float>::infinity();
    int bestIndex = -1;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const Vec3& a = coordinates[size_t(triangles[i][0])];
        const Vec3& b = coordinates[size_t(triangles[i][1])];
        const Vec3& c = coordinates[size_t(triangles[i][2])];
        const Vec3 n = Cross(Sub(b, a), Sub(c, b));
        // an edge counts when the point lies beyond its side within the triangle's plane
        const Vec3* corners[3] = {&a, &b, &c};
        bool outside = false;
        float distSqr = std::numeric_limits<float>::infinity();
        for (int k = 0; k < 3; ++k) {
            const Vec3& v0 = *corners[k];
            const Vec3& v1 = *corners[(k + 1) % 3];
            if (Dot(Cross(Sub(v1, v0), n), Sub(point, v0)) > 0) {
                outside = true;
                distSqr = std::min(distSqr, SegmentDistanceSqr(point, v0, v1));
            }
        }
        if (!outside) {
            const float h = Dot(Sub(point, a), n) / std::sqrt(Dot(n, n));
            distSqr = h * h;
        }
        const float dist = std::sqrt(distSqr);
        if (dist < best) best = dist, bestIndex = int(i);
    }
    return bestIndex;
}

Aabb GetAabb(const BoundingVolume& volume) {
    struct Enclose {
        Aabb operator()(const Sphere& s) const {
            Aabb box;
            for (int k = 0; k < 3; ++k) box.min[k] = s.center[k] - s.radius, box.max[k] = s.center[k] + s.radius;
            return box;
        }
        Aabb operator()(const Aabb& b) const { return b; }
        // the box's extent along world axis k is sum_j |R[k][j]| h[j]
        Aabb operator()(const Obb& b) const {
            Aabb box;
            for (int k = 0; k < 3; ++k) {
                float extent = 0;
                for (int j = 0; j < 3; ++j) extent += std::fabs(b.transform.rotation[k][j]) * b.halfExtents[j];
                box.min[k] = b.transform.translation[k] - extent;
                box.max[k] = b.transform.translation[k] + extent;
            }
            return box;
        }
        // n . x <= o bounds axis k from above when n = e_k, from below when n = -e_k
        Aabb operator()(const Plane& p) const {
            constexpr float kInf = std::numeric_limits<float>::infinity();
            constexpr float kAligned = 0.99999f;
            Aabb box;
            box.min = {-kInf, -kInf, -kInf};
            box.max = {kInf, kInf, kInf};
            for (int k = 0; k < 3; ++k)
                if (p.normal[k] >= kAligned) {
                    box.max[k] = p.distance;
                    return box;
                }
            for (int k = 0; k < 3; ++k)
                if (p.normal[k] <= -kAligned) {
                    box.min[k] = -p.distance;
                    return box;
                }
            return box;
        }
    };
    return std::visit(Enclose{}, volume);
}

BoundingVolume TransformShape(const TransformRT& transform, const BoundingVolume& volume) {
    using geometry_detail::Dot, geometry_detail::Sub;
    struct Carry {
        const TransformRT& T;

        Vec3 Point(const Vec3& p) const { return TransformPoint(T, p); }
        BoundingVolume operator()(const Sphere& s) const { return Sphere{Point(s.center), s.radius}; }
        BoundingVolume operator()(const Aabb& b) const {
            const Vec3 e = Sub(b.max, b.min);
            Bounds bounds;
            for (int corner = 0; corner < 8; ++corner)
                bounds.Add(Point({b.min[0] + ((corner & 1) ? e[0] : 0), b.min[1] + ((corner & 2) ? e[1] : 0),
                                  b.min[2] + ((corner & 4) ? e[2] : 0)}));
            return bounds.ToAabb();
        }
        // rotation := R B, translation := R c + t
        BoundingVolume operator()(const Obb& b) const {
            const NdArray<Simd<float, 4>, 3> R = RotationColumns(T.rotation);  // R[j][i] = R_ij
            const NdArray<Simd<float, 4>, 3>& B = b.transform.rotation;
            Obb moved = b;
            for (int i = 0; i < 3; ++i) {
                float row[3];
                for (int j = 0; j < 3; ++j) row[j] = (R[0][i] * B[0][j] + R[1][i] * B[1][j]) + R[2][i] * B[2][j];
                moved.transform.rotation[size_t(i)] = Simd<float, 4>::Set(row[0], row[1], row[2], 0);
            }
            const Vec3 c = Point({b.transform.translation[0], b.transform.translation[1], b.transform.translation[2]});
            moved.transform.translation = Simd<float, 4>::Set(c[0], c[1], c[2], 1);
            return moved;
        }
        // n' = R n, d' = n' . (R (n d) + t)
        BoundingVolume operator()(const Plane& p) const {
            const Vec3 n = Rotate(T.rotation, p.normal);
            const Vec3 x = Point({p.normal[0] * p.distance, p.normal[1] * p.distance, p.normal[2] * p.distance});
            return Plane{n, Dot(n, x)};
        }
    };
    return std::visit(Carry{transform}, volume);
}

}  // namespace tavik

const Typlex::TypeInfo* TyplexTypeTraits<tavik::Aabb>::GetTypeInfo() {
    TX_IMPL_StructMaker(tavik::Aabb, "tavik::Aabb", true)
        TX_Field(min)
        TX_Field(max)
        // the fourth floats keep their 1 through a byte round trip
        TX_HiddenMember(minW)
        TX_HiddenMember(maxW)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Sphere, "tavik::Sphere", true)
    TX_Field(center)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(radius)
    TX_Attribute(Typlex::Attribute_Units("m"))
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Plane, "tavik::Plane", true)
    TX_Field(normal)
    TX_Field(distance)
    TX_Attribute(Typlex::Attribute_Units("m"))
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::MatrixTransformRT, "tavik::MatrixTransformRT", true)
    TX_Field(rotation)
    TX_Field(translation)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Obb, "tavik::Obb", true)
    TX_Field(transform)
    TX_Field(halfExtents)
TX_EndMemberStruct

const Typlex::TypeInfo* TyplexTypeTraits<tavik::BoundingVolume>::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = [] {
        using Variant = tavik::BoundingVolume;
        auto info = std::make_unique<Typlex::StdVariantTypeInfo<tavik::Sphere, tavik::Aabb, tavik::Obb, tavik::Plane>>();
        info->innerTypes = {TyplexTypeTraits<tavik::Sphere>::GetTypeInfo(), TyplexTypeTraits<tavik::Aabb>::GetTypeInfo(),
                            TyplexTypeTraits<tavik::Obb>::GetTypeInfo(), TyplexTypeTraits<tavik::Plane>::GetTypeInfo()};
        Typlex::detail::InitVariantTypeInfo(*info, "std::variant", sizeof(Variant), alignof(Variant), true);
        Typlex::InitTypeInfoFunctionPointers<Variant>(*info);
        return info.release();
    }();
    return s_typeInfo;
}
