// The scalar references: the analytic point searches point by point, and the contact response
// contact by contact, each line its formula.
#include <tavik_core/contact/contact_reference.h>
#include <tavik_core/geometry/vec3.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>

namespace tavik::detail {

// this file's helpers, named apart from those of the other files of its unity unit
namespace reference_forms {
namespace {

using geometry_detail::Add;
using geometry_detail::Dot;
using geometry_detail::Scale;
using geometry_detail::Sub;
using geometry_detail::Vec3;

// below this a direction has no length to normalize: ten single-precision epsilons
constexpr float kTinyDistance = 1.1920929e-6f;

// Runs `contact(i, p)` on every point in order; a passing point returns true after filling its
// position, distance and gradient. The outputs are overwritten with the contacts found.
template <typename Contact>
void CollectContacts(Span<const Vec3> points, DynamicArray<int>& indices, DynamicArray<Vec3>& positions,
                     SdfInfo& sdfInfo, bool& unitGradients, const Contact& contact) {
    // Set before the loop, so it also holds when no point passes. RespondScalar then takes the
    // normal as it is, without dividing by its length, so the gradients filled in must have unit
    // length.
    unitGradients = true;
    // The four arrays are emptied together and grow together, so entry j of each describes the
    // same contact. With points 0, 1 and 2 of which only 1 fails, indices ends as {0, 2}.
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
    // The conjugate inverts the rotation only for a unit quaternion, so the pose must hold one.
    // With no rotation and t = (1, 0, 0), p = (3, 0, 0) becomes (2, 0, 0).
    return Rotate(Conjugate(pose.rotation), Sub(p, pose.translation));
}

}  // namespace
}  // namespace reference_forms

// Points are rejected in the world frame, before the cost of a rotation; the position, distance
// and gradient of those that pass are measured in the collider's frame.
template <>
void FindPointContactsReference<Sphere>(Span<const NdArray<float, 3>> points, const Sphere* collider,
                                        const ContactDetectionParams& params, const TransformRT& pose,
                                        DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                                SdfInfo& sdfInfo, bool& unitGradients) {
    using namespace reference_forms;
    const Vec3 c = collider->center;
    const float r = collider->radius;
    const Vec3 cw = TransformPoint(pose, c);
    // Squares stand in for lengths in the test below, which needs a reach of zero or more. With r
    // = 1 and contactDistance = 0.1, a point 1.05 from the centre passes, 1.1025 against 1.21, and
    // gets distance 0.05.
    const float reach = r + params.contactDistance;
    CollectContacts(points, indices, positions, sdfInfo, unitGradients,
                    [&](const Vec3& p, Vec3& x, float& distance, Vec3& gradient) {
                        // |p - c_w|^2 <= (r + contactDistance)^2
                        const Vec3 d = Sub(p, cw);
                        // Written as a negated <= so that a NaN coordinate fails the test and the
                        // point is dropped.
                        if (!(Dot(d, d) <= reach * reach)) return false;
                        x = ToColliderFrame(pose, p);
                        const Vec3 v = Sub(x, c);
                        const float L = std::sqrt(Dot(v, v));
                        distance = L - r;
                        // At the centre no direction is nearest, and v / L would be 0 / 0. The x
                        // axis is an arbitrary unit choice, while the distance stays near -r.
                        gradient = L < kTinyDistance ? Vec3{1, 0, 0} : Vec3{v[0] / L, v[1] / L, v[2] / L};
                        return true;
                    });
}

template <>
void FindPointContactsReference<Obb>(Span<const NdArray<float, 3>> points, const Obb* collider, const ContactDetectionParams& params,
                             const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                             SdfInfo& sdfInfo, bool& unitGradients) {
    using namespace reference_forms;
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
                        // Summing over the rows of B multiplies by its transpose, which undoes the
                        // box rotation without forming an inverse.
                        for (int k = 0; k < 3; ++k) y[k] = (B[0][k] * v[0] + B[1][k] * v[1]) + B[2][k] * v[2];
                        // The test is a box grown by d on each side, not a true distance, so
                        // points near a corner can pass from farther than d. With h = 1 and d =
                        // 0.1, y = (1.09, 1.09, 1.09) passes at distance about 0.156.
                        for (int k = 0; k < 3; ++k)
                            if (!(std::fabs(y[k]) <= h[k] + d)) return false;
                        // depth a_k = h_k - |y_k|; the face axis is the first of the smallest depth
                        Vec3 a;
                        for (int k = 0; k < 3; ++k) a[k] = h[k] - std::fabs(y[k]);
                        const float m = std::min({a[0], a[1], a[2]});
                        // The exact comparison works because m is a copy of one of the three
                        // depths. Depths (0.2, 0.2, 0.5) choose axis 0.
                        const int face = a[0] == m ? 0 : a[1] == m ? 1 : 2;
                        // A zero coordinate counts as positive, so a point at the box centre still
                        // gets a definite outward side.
                        const float s = y[face] >= 0 ? 1.0f : -1.0f;
                        // Points exactly on the surface count as inside.
                        const bool inside = m >= 0;
                        // z becomes the nearest surface point: from inside only the face
                        // coordinate moves, out to the face, and from outside each coordinate is
                        // clamped to the box.
                        Vec3 z = y;
                        if (inside)
                            z[face] = s * h[face];
                        else
                            for (int k = 0; k < 3; ++k) z[k] = std::clamp(y[k], -h[k], h[k]);
                        const Vec3 e = Sub(y, z);
                        const float L = std::sqrt(Dot(e, e));
                        distance = inside ? -L : L;
                        // Dividing by the signed distance would be 0 / 0 on the surface; the
                        // branch below replaces the result there. The quotient survives only for
                        // outside points at least kTinyDistance away.
                        Vec3 n{e[0] / distance, e[1] / distance, e[2] / distance};
                        // The distance is negative inside, so this branch takes the inside points
                        // as well as those almost on the surface. For h = 1 and y = (0.7, 0, 0)
                        // the distance is -0.3 and n is exactly (1, 0, 0).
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

// The distance is measured in the world frame, but position and gradient are given in the
// collider's frame. There is no lower limit, so points at whatever depth behind the plane are
// contacts.
template <>
void FindPointContactsReference<Plane>(Span<const NdArray<float, 3>> points, const Plane* collider, const ContactDetectionParams& params,
                               const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                               SdfInfo& sdfInfo, bool& unitGradients) {
    using namespace reference_forms;
    const Vec3 n = collider->normal;
    // n_w = q n, d_w = (q (d n) + t) . n_w
    const Vec3 nw = Rotate(pose.rotation, n);
    // The point d n lies on the plane only if n has unit length. With n = (0, 1, 0), distance 2,
    // no rotation and translation (0, 1, 0), d_w is 3, and a point at height 2.5 gets distance
    // -0.5.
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

namespace reference_forms {
namespace {

// g(x), g'(x), g''(x) of the smoothed penetration; zero when inactive
struct ScalarSmoothing {
    float g = 0, g1 = 0, g2 = 0;
};

// The ramp x - h with its corner rounded over 0 <= x <= 2h. For h = 1, x = 0 gives g = 0 and g' =
// 0, x = 1 gives 0.1875 and 0.5, and x = 2 gives 1 and 1, so value and slope join at both ends.
ScalarSmoothing SmoothScalar(float x, float h, bool active) {
    ScalarSmoothing r;
    if (!active) return r;
    const float e = x - h;
    // Testing h > 0 first keeps h = 0 from dividing by zero; the function is then the plain ramp
    // with a step in its slope.
    if (h > 0 && std::fabs(e) <= h) {
        const float s = e / h;
        r.g = e * (-0.0625f * s * s * s + 0.375f * s + 0.5f) + 0.1875f * h;
        r.g1 = -0.25f * s * s * s + 0.75f * s + 0.5f;
        r.g2 = std::max(0.0f, 0.75f * (1 - s * s) / h);
    } else {
        r.g = e;
        r.g1 = e >= 0 ? 1.0f : 0.0f;
    }
    // Below the zone e is negative, and this cut makes the penetration zero there. It also removes
    // small negative rounding errors at the zone's lower end.
    r.g = std::max(r.g, 0.0f);
    r.g1 = std::clamp(r.g1, 0.0f, 1.0f);
    return r;
}

// Row j of M belongs to force component j and column l to position component l. The energy is kept
// in double, the rest in float.
struct ScalarContact {
    double energy = 0;
    Vec3 force{};
    float M[3][3] = {};
};

// Target 0 gives the penalty plus dissipation for the current positions, target 1 only the
// dissipation's dependence on the reference positions. The caller must supply the arrays that the
// configuration makes it read, with an entry at i.
template <int32_t G>
ScalarContact RespondScalar(const ContactDetectionResult& q, int i, const ContactParams& P, const ContactEvalConfig& C,
                            float dt, bool wantDerivative) {
    ScalarContact out;
    const float mu = P.coulombFrictionCoefficient, cv = P.viscousFrictionCoefficient, cn = P.normalViscousDampingCoefficient;
    const bool dissipation = mu > 0 || cv > 0 || cn > 0;
    // Target 1 has no penalty term, so without dissipation it is zero and no contact array is
    // read.
    if (G == 1 && !dissipation) return out;
    const size_t c = size_t(i);
    const float k = P.penaltyCoefficient, h = P.penaltySmoothingHalfDistance;
    const float t = P.penaltyThresholdDefault + (C.usePenaltyExtraPadding ? P.penaltyThresholdExtraPadding : 0.0f);
    const float d = q.sdfInfo.distances[c];
    const Vec3 n = q.sdfInfo.gradients[c];
    const Vec3 N = C.explicitNormals ? q.referenceSdfInfo.gradients[c] : n;
    const Vec3 cNormal = C.hasCollidingNormals ? q.collidingNormals[c] : Vec3{};
    // alignment test, the penalty's share and the fade factor
    bool active = P.maxAlignmentNormals >= -1;
    // Without colliding normals both factors stay 1, and a limit below -1 makes the contact
    // inactive.
    float fade = 1, share = 1;
    if (C.hasCollidingNormals) {
        const float a = Dot(N, cNormal);
        active = a <= P.maxAlignmentNormals;
        share = PenaltyAlignmentShare(a, P.maxAlignmentNormals);
        // The fade falls from 1 at a = -1 to 0 at the limit: with a limit of -0.5, a = -0.75 gives
        // 0.25 / 0.5 = 0.5. A limit of exactly -1 would divide by zero, hence the condition.
        if (C.fadeFriction && P.maxAlignmentNormals > -1) fade = (P.maxAlignmentNormals - a) / (P.maxAlignmentNormals + 1);
        if (!active) fade = 0;
    }
    const ScalarSmoothing S = SmoothScalar(t - d, h, active);
    // The slope of 1/2 k g^2 in the depth, times the share. With h = 0, k = 1000, share 1 and
    // depth 0.01, the force is 10, the energy 0.05 and kn below is -1000.
    const float fn = share * (k * S.g * S.g1);
    if (G == 0) {
        out.energy = double(share) * (double(S.g) * double(S.g) * (0.5 * double(k)));
        out.force = Scale(n, fn);
        const float kn = -(share * (k * (S.g1 * S.g1 + S.g * S.g2)));
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 3; ++l) out.M[j][l] = kn * n[j] * n[l];
    }
    if (!dissipation) return out;
    const Vec3 D = Sub(q.positions[c], q.referencePositions[c]);
    // dissipation normal force: current, or lagged to the start of the step
    float fD = 0, fD1 = 0;
    // The current force carries the alignment share and leaves fD1 at zero. The lagged one is
    // rebuilt from the earlier depth without the share, though activity and fade still come from
    // the alignment test above.
    if (C.implicitNormalForceForDissipation) {
        fD = fn * fade;
    } else {
        // Without a stored reference distance, the earlier one is estimated to first order: at d =
        // 0.01, a displacement of -0.002 along n gives 0.012.
        const float dLag = C.explicitNormals ? q.referenceSdfInfo.distances[c] : d - Dot(D, n);
        const ScalarSmoothing L = SmoothScalar(t - dLag, h, active);
        fD = k * L.g * L.g1 * fade;
        fD1 = fade * k * (L.g1 * L.g1 + L.g * L.g2);
    }
    // friction normal
    Vec3 m = N;
    if (C.hasCollidingNormals && !P.frictionWithColliderNormal) {
        m = Scale(cNormal, -1);
    } else if (!q.unitGradients) {
        const float L = std::sqrt(Dot(N, N));
        // A normal too short to give a direction falls back to the opposed colliding normal, or to
        // zero. With m = 0 the whole displacement counts as tangential.
        m = L < 1e-4f ? (C.hasCollidingNormals ? Scale(cNormal, -1) : Vec3{}) : Vec3{N[0] / L, N[1] / L, N[2] / L};
    }
    // Splits the displacement into a part along m and a tangential rest: m = (0, 1, 0) and D = (3,
    // -1, 4) give delta = -1, u = (3, 0, 4) and r = 5.
    const float delta = Dot(m, D);
    const Vec3 u = Sub(D, Scale(m, delta));
    const float r = std::sqrt(Dot(u, u));
    double W = 0;
    Vec3 qW{};
    float alpha = 0, beta = 0, gamma = 0;
    Vec3 uHat{};
    // The gamma term changes the stiffness along the sliding direction from phi'/r to phi''.
    // Without it, phi'/r applies in all tangential directions.
    const bool gammaTerm = wantDerivative && !C.fittedFrictionHessian && mu > 0;
    if (mu > 0) {
        const float eps = P.frictionFalloffVel * dt;
        float phi = 0, phiR = 0, phi2 = 0;
        if (C.frictionModel == CoulombFrictionModel::C1Regularized) {
            // With eps = 0 this branch takes every r, so the divisions by eps below are not
            // reached. At r = eps both branches give phi = 2 eps / 3 and phi'/r = 1 / eps.
            if (r >= eps) {
                phi = r - eps / 3;
                phiR = r * r == 0 ? 0 : 1 / r;
            } else {
                const float s = r / eps;
                phi = (1 - s / 3) * r * r / eps;
                phiR = (2 - s) / eps;
                phi2 = 2 * (1 - s) / eps;
            }
        } else if (C.frictionModel == CoulombFrictionModel::CinfRegularized) {
            // The floor keeps R above zero, so 1 / R stays finite even when r and eps are both
            // zero.
            const float e = std::max(eps, 1.1920929e-7f);
            const float R = std::sqrt(r * r + e * e / 4);
            phi = R - e / 2;
            phiR = 1 / R;
            phi2 = (e * e / 4) / (R * R * R);
        }
        W += double(mu) * double(phi);
        qW = Add(qW, Scale(u, mu * phiR));
        alpha = -mu * fD * phiR;
        if (gammaTerm) {
            // The tiny addend avoids 0 / 0 at rest; gamma is also zeroed for very small r, where
            // the direction of u means little.
            uHat = Scale(u, 1 / (r + 1.1754944e-38f));
            gamma = r > 1e-11f ? mu * fD * (phiR - phi2) : 0;
        }
    }
    if (cv > 0) {
        W += 0.5 * double(cv / dt) * double(r) * double(r);
        qW = Add(qW, Scale(u, cv / dt));
        alpha -= cv / dt * fD;
    }
    if (cn > 0) {
        // Damping acts on the displacement along m, viscous friction on the tangential part, so
        // beta and alpha stay separate. Both divide by dt, which must not be zero.
        W += 0.5 * double(cn / dt) * double(delta) * double(delta);
        qW = Add(qW, Scale(m, cn / dt * delta));
        beta = -(cn / dt) * fD;
    }
    // alpha (I - m m^T) + beta m m^T + gamma u^ u^T: target 0 adds it, target 1 subtracts it
    const float sign = G == 0 ? 1.0f : -1.0f;
    for (int j = 0; j < 3; ++j)
        for (int l = 0; l < 3; ++l) {
            // With m = (0, 1, 0), alpha = -2, beta = -5 and gamma = 0 this gives the diagonal (-2,
            // -5, -2): beta along m, alpha across it.
            const float dissipative = (j == l ? alpha : 0.0f) + (beta - alpha) * m[j] * m[l] + gamma * uHat[j] * uHat[l];
            // For target 1, M is the derivative of target 0's force in the reference positions.
            // This part comes from the lagged normal force and is in general not symmetric, so j
            // and l must not be swapped.
            const float lagged = G == 1 ? fD1 * qW[j] * N[l] : 0.0f;
            out.M[j][l] += lagged + sign * dissipative;
        }
    if (G == 0) {
        out.energy += double(fD) * W;
        out.force = Sub(out.force, Scale(qW, fD));
    } else {
        out.energy = double(fD) * W;
        // Moving the reference position changes both W and the lagged normal force, which gives
        // the two terms.
        out.force = Add(Scale(qW, fD), Scale(N, fD1 * float(W)));
    }
    return out;
}

}  // namespace
}  // namespace reference_forms

// Results overwrite the slots at the contact's own index, so the requested output arrays must
// already cover the range. Arrays whose flag is off are left untouched.
template <int32_t GradTarget>
void ComputeCollisionResponseReference(Interval<int> range, const ContactDetectionResult& contactQuery,
                                       const ContactParams& params, const ContactEvalConfig& config, float dt,
                                       bool assemEnergy, bool assemForce, bool assemDForce,
                                       CollisionResponseResult& outResponse) {
    using namespace reference_forms;
    for (int i = range.begin; i < range.end; ++i) {
        ScalarContact r = RespondScalar<GradTarget>(contactQuery, i, params, config, dt, assemDForce);
        // Empty weights mean 1. The same factor scales energy, force and derivative, so the three
        // stay consistent.
        const float w = contactQuery.weights.empty() ? 1.0f : contactQuery.weights[size_t(i)];
        if (assemEnergy) outResponse.energy[size_t(i)] = r.energy * double(w);
        if (assemForce) outResponse.force[size_t(i)] = Scale(r.force, w);
        if (assemDForce)
            for (int j = 0; j < 3; ++j)
                outResponse.dforce[size_t(i)][j] = Simd<float, 4>::Set(r.M[j][0] * w, r.M[j][1] * w, r.M[j][2] * w, 0.0f);
    }
}

// The template is defined in this source file, so a further gradient target would need its own
// instantiation here.
template void ComputeCollisionResponseReference<0>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                                   const ContactEvalConfig&, float, bool, bool, bool,
                                                   CollisionResponseResult&);
template void ComputeCollisionResponseReference<1>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                                   const ContactEvalConfig&, float, bool, bool, bool,
                                                   CollisionResponseResult&);

}  // namespace tavik::detail
