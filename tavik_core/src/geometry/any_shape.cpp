/*
 * Collects the points that lie inside a sphere, box, oriented box or plane half-space after moving
 * them by a transform. One std::visit picks the volume type for the whole batch, and the loop then
 * calls the matching Contains overload. Hits are packed at the front of both outputs, which need
 * room for as many entries as there are input points; entries past the returned count stay
 * untouched.
 */
#include <tavik_core/geometry/any_shape.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <tavik_core/geometry/vec3.h>

#include <cmath>

namespace tavik {

namespace {

using Vec3 = geometry_detail::Vec3;

bool Contains(const Sphere& s, const Vec3& p) {
    using geometry_detail::Sub;
    return geometry_detail::LengthSqr(Sub(s.center, p)) <= s.radius * s.radius;
}

bool Contains(const Aabb& b, const Vec3& p) {
    for (int k = 0; k < 3; ++k)
        if (!(b.min[k] <= p[k] && p[k] <= b.max[k])) return false;
    return true;
}

bool Contains(const Obb& b, const Vec3& p) {
    using geometry_detail::Sub;
    const NdArray<Simd<float, 4>, 3>& r = b.transform.rotation;
    const Vec3 v = Sub(p, {b.transform.translation[0], b.transform.translation[1], b.transform.translation[2]});
    // local = R^T v, from the stored rows
    for (int k = 0; k < 3; ++k) {
        const float local = (r[0][k] * v[0] + r[1][k] * v[1]) + r[2][k] * v[2];
        // The negated compare also rejects NaN, which a plain "greater than" test would let
        // through.
        if (!(std::fabs(local) <= b.halfExtents[k])) return false;
    }
    return true;
}

bool Contains(const Plane& plane, const Vec3& p) { return geometry_detail::Dot(plane.normal, p) <= plane.distance; }

}  // namespace

int FindPointsInAnyShape(const BoundingVolume& shape, Span<const NdArray<float, 3>> inPoints, const TransformRT& transform,
                         Span<NdArray<float, 3>> outPointsInShape, Span<int> outIndices) {
    TAVIK_CHECK(inPoints.size() == outPointsInShape.size(), "Incorrect output size");
    TAVIK_CHECK(inPoints.size() == outIndices.size(), "Incorrect output size");
    const int n = int(inPoints.size());
    if (n <= 0 || outPointsInShape.size() < inPoints.size() || outIndices.size() < inPoints.size()) return 0;
    return std::visit(
        [&](const auto& volume) {
            int found = 0;
            for (int j = 0; j < n; ++j) {
                const Vec3 p = TransformPoint(transform, inPoints[size_t(j)]);
                if (!Contains(volume, p)) continue;
                outPointsInShape[size_t(found)] = p;
                // Indices refer to inPoints: if points 2 and 5 hit, slots 0 and 1 receive 2 and 5
                // and the result is 2.
                outIndices[size_t(found)] = j;
                ++found;
            }
            return found;
        },
        shape);
}

}  // namespace tavik
