// Point contacts against the analytic colliders: sphere, oriented box and plane. Each search
// tests the points in their own frame and computes position, signed distance and unit normal in
// the collider's frame for the points that pass.
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/vec3.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

using geometry_detail::Dot;
using geometry_detail::Sub;
using geometry_detail::Vec3;

// below this a direction has no length to normalize: ten single-precision epsilons
constexpr float kTinyDistance = 1.1920929e-6f;

// Runs `contact(i, p)` on every point in order; a passing point returns true after filling its
// position, distance and gradient. The outputs are overwritten with the contacts found.
template <typename Contact>
void CollectContacts(Span<const Vec3> points, DynamicArray<int>& indices, DynamicArray<Vec3>& positions,
                     SdfInfo& sdfInfo, bool& unitGradients, const Contact& contact) {
    unitGradients = true;
    indices.clear();
    positions.clear();
    sdfInfo.distances.clear();
    sdfInfo.gradients.clear();
    for (size_t i = 0; i < points.size(); ++i) {
        Vec3 position, gradient;
        float distance = 0;
        if (!contact(points[i], position, distance, gradient)) continue;
        indices.emplace_back(int(i));
        positions.emplace_back(position);
        sdfInfo.distances.emplace_back(distance);
        sdfInfo.gradients.emplace_back(gradient);
    }
}

// x = R^T (p - t), the point in the collider's frame
Vec3 ToColliderFrame(const TransformRT& pose, const Vec3& p) {
    return Rotate(Conjugate(pose.rotation), Sub(p, pose.translation));
}

}  // namespace

template <>
void FindPointContactsT<Sphere>(Span<const Vec3> points, const Sphere* collider, const ContactDetectionParams& params,
                                const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<Vec3>& positions,
                                SdfInfo& sdfInfo, bool& unitGradients) {
    const Vec3 c = collider->center;
    const float r = collider->radius;
    const Vec3 cw = TransformPoint(pose, c);
    const float reach = r + params.contactDistance;
    CollectContacts(points, indices, positions, sdfInfo, unitGradients,
                    [&](const Vec3& p, Vec3& x, float& distance, Vec3& gradient) {
                        // |p - c_w|^2 <= (r + contactDistance)^2
                        const Vec3 d = Sub(p, cw);
                        if (!(Dot(d, d) <= reach * reach)) return false;
                        x = ToColliderFrame(pose, p);
                        const Vec3 v = Sub(x, c);
                        const float L = std::sqrt(Dot(v, v));
                        distance = L - r;
                        gradient = L < kTinyDistance ? Vec3{1, 0, 0} : Vec3{v[0] / L, v[1] / L, v[2] / L};
                        return true;
                    });
}

template <>
void FindPointContactsT<Obb>(Span<const Vec3> points, const Obb* collider, const ContactDetectionParams& params,
                             const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<Vec3>& positions,
                             SdfInfo& sdfInfo, bool& unitGradients) {
    const NdArray<Simd<float, 4>, 3>& B = collider->transform.rotation;  // rows: box axes as columns
    const Vec3 Bt{collider->transform.translation[0], collider->transform.translation[1],
                  collider->transform.translation[2]};
    const Vec3 h{collider->halfExtents[0], collider->halfExtents[1], collider->halfExtents[2]};
    const float d = params.contactDistance;
    CollectContacts(points, indices, positions, sdfInfo, unitGradients,
                    [&](const Vec3& p, Vec3& position, float& distance, Vec3& gradient) {
                        // y = B^T (x - c), x the point in the collider's frame
                        const Vec3 v = Sub(ToColliderFrame(pose, p), Bt);
                        Vec3 y;
                        for (int k = 0; k < 3; ++k) y[k] = (B[0][k] * v[0] + B[1][k] * v[1]) + B[2][k] * v[2];
                        for (int k = 0; k < 3; ++k)
                            if (!(std::fabs(y[k]) <= h[k] + d)) return false;
                        // depth a_k = h_k - |y_k|; the face axis is the first of the smallest depth
                        Vec3 a;
                        for (int k = 0; k < 3; ++k) a[k] = h[k] - std::fabs(y[k]);
                        const float m = std::min({a[0], a[1], a[2]});
                        const int face = a[0] == m ? 0 : a[1] == m ? 1 : 2;
                        const float s = y[face] >= 0 ? 1.0f : -1.0f;
                        const bool inside = m >= 0;
                        Vec3 z = y;
                        if (inside)
                            z[face] = s * h[face];
                        else
                            for (int k = 0; k < 3; ++k) z[k] = std::clamp(y[k], -h[k], h[k]);
                        const Vec3 e = Sub(y, z);
                        const float L = std::sqrt(Dot(e, e));
                        distance = inside ? -L : L;
                        Vec3 n{e[0] / distance, e[1] / distance, e[2] / distance};
                        if (distance < kTinyDistance) {
                            n = Vec3{};
                            n[face] = s;
                        }
                        // back into the collider's frame: B y + c, and B n
                        for (int k = 0; k < 3; ++k) {
                            position[k] = ((B[k][0] * y[0] + B[k][1] * y[1]) + B[k][2] * y[2]) + Bt[k];
                            gradient[k] = (B[k][0] * n[0] + B[k][1] * n[1]) + B[k][2] * n[2];
                        }
                        return true;
                    });
}

template <>
void FindPointContactsT<Plane>(Span<const Vec3> points, const Plane* collider, const ContactDetectionParams& params,
                               const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<Vec3>& positions,
                               SdfInfo& sdfInfo, bool& unitGradients) {
    const Vec3 n = collider->normal;
    // n_w = q n, d_w = (q (d n) + t) . n_w
    const Vec3 nw = Rotate(pose.rotation, n);
    const float dw =
        Dot(TransformPoint(pose, {n[0] * collider->distance, n[1] * collider->distance, n[2] * collider->distance}), nw);
    const float limit = dw + params.contactDistance;
    CollectContacts(points, indices, positions, sdfInfo, unitGradients,
                    [&](const Vec3& p, Vec3& x, float& distance, Vec3& gradient) {
                        const float np = Dot(nw, p);
                        if (!(np <= limit)) return false;
                        distance = np - dw;
                        x = ToColliderFrame(pose, p);
                        gradient = n;
                        return true;
                    });
}

}  // namespace tavik
