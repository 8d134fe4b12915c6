/*
 * Decides whether two bounding shapes touch by dispatching on both variant types to one Overlap
 * function per unordered pair. Sphere tests compare the squared distance to the nearest point with
 * the squared radius, plane tests look at how deep the shape reaches along the normal, and pairs
 * with an oriented box and another box go through ToBox to a shared separating-axis test. The
 * comparisons include equality, which is how touching shapes count as overlapping.
 */
#include <contact/tavik_has_overlap.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tavik {

namespace {

using Float3 = std::array<float, 3>;

float Dot(const Float3& a, const Float3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
Float3 ToVec(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }

// A box as axes (world images of the box frame's x, y, z), centre and half extents.
struct OrientedBox {
    std::array<Float3, 3> axis;
    Float3 centre;
    Float3 half;
};

OrientedBox ToBox(const Obb& obb) {
    OrientedBox box;
    const auto& r = obb.transform.rotation;  // rows of the rotation
    // The rotation is stored by rows, so the image of local axis j is its column j.
    for (int j = 0; j < 3; ++j) box.axis[j] = {r[0][j], r[1][j], r[2][j]};
    box.centre = {obb.transform.translation[0], obb.transform.translation[1], obb.transform.translation[2]};
    box.half = {obb.halfExtents[0], obb.halfExtents[1], obb.halfExtents[2]};
    return box;
}

OrientedBox ToBox(const Aabb& aabb) {
    OrientedBox box;
    box.axis = {Float3{1, 0, 0}, Float3{0, 1, 0}, Float3{0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        box.centre[i] = (aabb.min[i] + aabb.max[i]) * 0.5f;
        box.half[i] = (aabb.max[i] - aabb.min[i]) * 0.5f;
    }
    return box;
}

// Gottschalk's 15 separating axes: A's axes, B's axes, then the nine cross products.
bool BoxesOverlap(const OrientedBox& A, const OrientedBox& B) {
    constexpr float kEpsilon = 1.1920929e-7f;
    float R[3][3], absR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            R[i][j] = Dot(A.axis[i], B.axis[j]);
            // When an edge of A is parallel to one of B, their cross product vanishes and both
            // sides of that axis test are mere rounding noise. The added term keeps the radii
            // slightly above that noise.
            absR[i][j] = std::fabs(R[i][j]) + kEpsilon;
        }
    const Float3 d = {B.centre[0] - A.centre[0], B.centre[1] - A.centre[1], B.centre[2] - A.centre[2]};
    // Expressed in A's frame, the offset makes A's own axes plain coordinates, so the first three
    // tests need no projection of A.
    const Float3 t = {Dot(d, A.axis[0]), Dot(d, A.axis[1]), Dot(d, A.axis[2])};
    const Float3& a = A.half;
    const Float3& b = B.half;
    // Boxes are apart on an axis when the centre offset exceeds the sum of their projected half
    // extents. Two aligned boxes of half extent 1 with centres 2 apart give 2 against slightly
    // more than 2, so they are not separated.
    for (int i = 0; i < 3; ++i) {
        const float rB = (b[0] * absR[i][0] + b[1] * absR[i][1]) + b[2] * absR[i][2];
        if (std::fabs(t[i]) > a[i] + rB) return false;
    }
    for (int j = 0; j < 3; ++j) {
        const float rA = (a[0] * absR[0][j] + a[1] * absR[1][j]) + a[2] * absR[2][j];
        const float tL = (t[0] * R[0][j] + t[1] * R[1][j]) + t[2] * R[2][j];
        if (std::fabs(tL) > rA + b[j]) return false;
    }
    // axis A_i × B_j, with (i1, i2) and (j1, j2) the two other indices in cyclic order
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float rA = a[i1] * absR[i2][j] + a[i2] * absR[i1][j];
            const float rB = b[j1] * absR[i][j2] + b[j2] * absR[i][j1];
            // For i = 0 the axis in A's frame is (0, -R[2][j], R[1][j]), whose product with t
            // gives this difference. The axis is not normalised; offset and radii all scale with
            // its length, so the comparison still holds.
            const float tL = t[i2] * R[i1][j] - t[i1] * R[i2][j];
            if (std::fabs(tL) > rA + rB) return false;
        }
    }
    return true;
}

float DistanceSquared(const Float3& a, const Float3& b) {
    const Float3 d = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return Dot(d, d);
}

bool Overlap(const Sphere& a, const Sphere& b) {
    const float r = a.radius + b.radius;
    return DistanceSquared(ToVec(a.center), ToVec(b.center)) <= r * r;
}

bool Overlap(const Sphere& s, const Aabb& box) {
    Float3 q;
    // Clamping gives the box point nearest to the centre. A centre inside the box is its own
    // nearest point, so the distance is zero and the shapes overlap.
    for (int i = 0; i < 3; ++i) q[i] = std::clamp(s.center[i], box.min[i], box.max[i]);
    return DistanceSquared(q, ToVec(s.center)) <= s.radius * s.radius;
}

bool Overlap(const Sphere& s, const Obb& obb) {
    const OrientedBox box = ToBox(obb);
    const Float3 d = {s.center[0] - box.centre[0], s.center[1] - box.centre[1], s.center[2] - box.centre[2]};
    Float3 local, clamped;
    // In the box's frame the box is axis-aligned, so clamping each coordinate works as it does for
    // an Aabb. The rotation leaves the distance unchanged.
    for (int i = 0; i < 3; ++i) {
        local[i] = Dot(d, box.axis[i]);
        clamped[i] = std::clamp(local[i], -box.half[i], box.half[i]);
    }
    return DistanceSquared(local, clamped) <= s.radius * s.radius;
}

bool Overlap(const Sphere& s, const Plane& p) {
    // Only the upper side is bounded, because the plane is a solid half-space: with normal (0, 1,
    // 0) and distance 0, a sphere of radius 1 centred at y = -5 gives -5 <= 1 and overlaps.
    return Dot(ToVec(p.normal), ToVec(s.center)) - p.distance <= s.radius;
}

bool Overlap(const Aabb& a, const Aabb& b) {
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] <= b.max[i] && b.min[i] <= a.max[i])) return false;
    return true;
}

bool Overlap(const Aabb& box, const Plane& p) {
    // the corner deepest along -normal
    Float3 corner;
    // A zero normal component may take either bound, as it adds nothing to the product.
    for (int i = 0; i < 3; ++i) corner[i] = p.normal[i] < 0 ? box.max[i] : box.min[i];
    return Dot(ToVec(p.normal), corner) - p.distance <= 0;
}

bool Overlap(const Obb& obb, const Plane& p) {
    const OrientedBox box = ToBox(obb);
    const Float3 n = ToVec(p.normal);
    for (int corner = 0; corner < 8; ++corner) {
        Float3 x = box.centre;
        for (int j = 0; j < 3; ++j) {
            // Bit j of the corner number picks the side along axis j: corner 5 is binary 101, so
            // plus on axes 0 and 2 and minus on axis 1.
            const float s = (corner >> j) & 1 ? box.half[j] : -box.half[j];
            for (int i = 0; i < 3; ++i) x[i] += s * box.axis[j][i];
        }
        if (Dot(n, x) <= p.distance) return true;
    }
    return false;
}

bool Overlap(const Obb& a, const Obb& b) { return BoxesOverlap(ToBox(a), ToBox(b)); }
bool Overlap(const Aabb& a, const Obb& b) { return BoxesOverlap(ToBox(a), ToBox(b)); }

bool Overlap(const Plane& a, const Plane& b) {
    // only half-spaces facing exactly away from each other can be disjoint
    const bool opposite = b.normal[0] == -a.normal[0] && b.normal[1] == -a.normal[1] && b.normal[2] == -a.normal[2];
    // With a as y <= 1 and b as -y <= -2, that is y >= 2, the test -2 >= -1 fails and they are
    // disjoint. A b.distance of -1 makes them meet at y = 1, which counts.
    return !opposite || b.distance >= -a.distance;
}

// the pairs above are written once; the reversed order swaps the arguments
template <typename A, typename B>
bool Dispatch(const A& a, const B& b) {
    // std::visit instantiates this for each combination of shapes, so a new alternative in
    // BoundingVolume does not compile until it has an Overlap with every shape, itself included,
    // in one of the two orders.
    if constexpr (requires { Overlap(a, b); })
        return Overlap(a, b);
    else
        return Overlap(b, a);
}

}  // namespace

bool HasOverlap(const BoundingVolume& a, const BoundingVolume& b) {
    return std::visit([](const auto& x, const auto& y) { return Dispatch(x, y); }, a, b);
}

}  // namespace tavik
