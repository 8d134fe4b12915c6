/*
 * Evaluates constraints on orientation by forming an error rotation X from quaternions and taking
 * its rotation vector as the residual. Derivatives follow one pattern: a world-frame increment of
 * an input is moved to the left of X by a rotation matrix, and the inverse left Jacobian then maps
 * it to a change of the rotation vector. The rod element version first builds a frame from the
 * element's tangent and director, and chains the rates of that frame into the same pattern. The
 * range versions report how far each component lies outside its bounds. Value and Jacobian
 * pointers may be null.
 */
#include <tavik_core/constraints/rotation_constraints.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

namespace tavik {

namespace rotation_constraints_detail {

// the smallest normal float, added to a length before dividing by it
constexpr float kTinyLength = 1.1754944e-38f;

// r = log(X), with Jl⁻¹(r) at the normalised X when `jacobian` is set
struct RotationResidual {
    mat3::Vec3 r;
    // Filled only on request; callers read it only under the condition they passed as `jacobian`.
    mat3::Mat3 Jinv;
};

RotationResidual LogWithJacobian(const Quaternion& X, bool jacobian) {
    RotationResidual out;
    out.r = QuaternionToRotationVector(X);
    if (jacobian) out.Jinv = InverseLeftJacobian(out.r);
    return out;
}

mat3::Vec3 Lanes3(const Simd<float, 4>& v) { return {v[0], v[1], v[2]}; }

// ½ Σ_j F_j × ∂F_j: the angular rate of the frame F = [t | m | t × m] for the column derivatives
// ∂t, ∂m (∂(t × m) = ∂t × m + t × ∂m)
mat3::Vec3 FrameRate(const mat3::Vec3& t, const mat3::Vec3& m, const mat3::Vec3& dt, const mat3::Vec3& dm) {
    // For an orthonormal frame turning at rate w, F_j × (w × F_j) = w - F_j (F_j · w). Summed over
    // the three axes this is 2w, which explains the final half. The result holds only if t and m
    // are unit vectors at right angles.
    const mat3::Vec3 b = mat3::Cross(t, m);
    const mat3::Vec3 c0 = mat3::Cross(dt, m);
    const mat3::Vec3 c1 = mat3::Cross(t, dm);
    const mat3::Vec3 db{c0[0] + c1[0], c0[1] + c1[1], c0[2] + c1[2]};
    const mat3::Vec3 w0 = mat3::Cross(t, dt);
    const mat3::Vec3 w1 = mat3::Cross(m, dm);
    const mat3::Vec3 w2 = mat3::Cross(b, db);
    return {0.5f * ((w0[0] + w1[0]) + w2[0]), 0.5f * ((w0[1] + w1[1]) + w2[1]), 0.5f * ((w0[2] + w1[2]) + w2[2])};
}

// ω_k of the frame per unit change of the eight element values: positions move the tangent
// (∂t = ±(I − t tᵀ) e_i / ℓ) and the director follows it without twisting (∂m = −t (m·∂t)); the
// first twist turns the director about t; the second changes nothing
NdArray<mat3::Vec3, 8> ElementFrameRates(const mat3::Vec3& t, const mat3::Vec3& m, float length) {
    NdArray<mat3::Vec3, 8> rates;
    for (int i = 0; i < 3; ++i) {
        mat3::Vec3 dt{};
        // Moving an end along the tangent changes just the length, so that part is projected out.
        // With t = (1, 0, 0), m = (0, 1, 0) and length 2, moving the second end along y gives dt =
        // (0, 0.5, 0), dm = (-0.5, 0, 0) and a rate of 0.5 about z.
        for (int j = 0; j < 3; ++j) dt[size_t(j)] = ((i == j ? 1.0f : 0.0f) - t[size_t(j)] * t[size_t(i)]) / length;
        const float md = mat3::Dot(m, dt);
        const mat3::Vec3 dm{-t[0] * md, -t[1] * md, -t[2] * md};
        rates[size_t(4 + i)] = FrameRate(t, m, dt, dm);
        // The tangent depends on the difference of the ends, so the first end gets the exact
        // opposite of the second.
        rates[size_t(i)] = FrameRate(t, m, {-dt[0], -dt[1], -dt[2]}, {-dm[0], -dm[1], -dm[2]});
    }
    // With dt zero and dm = t × m the rate comes out as t itself: one radian of twist turns the
    // frame one radian about the tangent.
    rates[3] = FrameRate(t, m, mat3::Vec3{}, mat3::Cross(t, m));
    rates[7] = mat3::Vec3{};
    return rates;
}

}  // namespace rotation_constraints_detail

void EvalRotationFixedConstraint(const Quaternion& q1, const Quaternion& q2, const Quaternion& q3, ConstraintValue* r,
                                 ConstraintJacobian<3>* dQ1, ConstraintJacobian<3>* dTarget) {
    const bool jacobian = dQ1 || dTarget;
    Quaternion normalized;
    // Also hands back the normalised X, so that RX below describes the same rotation as the
    // vector. q1 stands leftmost in the product, so its increment is already on the left of X and
    // needs no extra matrix. q2 gets no columns.
    const mat3::Vec3 rv = QuaternionToRotationVector(Multiply(Multiply(q1, q2), Conjugate(q3)), normalized);
    if (r) constraint_detail::SetValue(*r, rv);
    if (!jacobian) return;
    const mat3::Mat3 RX = QuaternionToMatrix(normalized);
    const mat3::Mat3 Jinv = InverseLeftJacobian(rv);
    if (dQ1) constraint_detail::SetBlock(*dQ1, 0, Jinv);
    // q3 <- exp(ω) q3 turns X into X exp(−ω) = exp(−R(X) ω) X
    if (dTarget) constraint_detail::SetBlock(*dTarget, 0, mat3::Mul(Jinv, RX), -1.0f);
}

void EvalJointRotationTargetConstraint(const Quaternion& a, const Quaternion& b, const Quaternion& c,
                                       const Quaternion& d, ConstraintValue* r, ConstraintJacobian<6>* J,
                                       ConstraintJacobian<3>* dTarget) {
    // X = c* d* a* b c is the error d* a* b seen through c. For unit quaternions it is the
    // identity exactly when b = a d, whatever c is.
    const Quaternion cd = Multiply(Conjugate(c), Conjugate(d));
    const Quaternion P = Multiply(cd, Conjugate(a));
    const rotation_constraints_detail::RotationResidual res = rotation_constraints_detail::LogWithJacobian(Multiply(Multiply(P, b), c), J || dTarget);
    if (r) constraint_detail::SetValue(*r, res.r);
    if (J) {
        // An increment of b sits behind P in the product, and moving it to the front rotates it by
        // P. An increment of a enters at the same place with its sign reversed, so one matrix
        // serves both, and turning both bodies together changes nothing.
        const mat3::Mat3 JB = mat3::Mul(res.Jinv, QuaternionToMatrix(P));
        constraint_detail::SetBlock(*J, 0, JB, -1.0f);
        constraint_detail::SetBlock(*J, 3, JB);
    }
    if (dTarget) constraint_detail::SetBlock(*dTarget, 0, mat3::Mul(res.Jinv, QuaternionToMatrix(cd)), -1.0f);
}

void EvalRodElementRotationToRigidConstraint(const Quaternion& a, const TransformRT& root, const Simd<float, 4>& x0,
                                             const Simd<float, 4>& x1, const Simd<float, 4>& m, Span<const float> u,
                                             const Quaternion& c, const Quaternion& d, ConstraintValue* r,
                                             ConstraintJacobian<11>* J, ConstraintJacobian<3>* dTarget) {
    // e = (x1 + u4..6) − (x0 + u0..2), t = e / (|e| + tiny)
    mat3::Vec3 e;
    // u holds two groups of position and twist. The twists u[3] and u[7] are not read here, so the
    // director m must already reflect them.
    for (int i = 0; i < 3; ++i) e[size_t(i)] = (x1[i] + u[size_t(4 + i)]) - (x0[i] + u[size_t(i)]);
    // Coinciding ends would otherwise divide zero by zero; this way t becomes zero. For ordinary
    // lengths the addition is lost in rounding and changes nothing.
    const float length = std::sqrt(mat3::Dot(e, e)) + rotation_constraints_detail::kTinyLength;
    const mat3::Vec3 t{e[0] / length, e[1] / length, e[2] / length};
    // Used as given, without being made orthogonal to t. It must be a unit vector at right angles
    // to the tangent for F to be a rotation and for the frame rates to hold.
    const mat3::Vec3 director = rotation_constraints_detail::Lanes3(m);
    const mat3::Vec3 binormal = mat3::Cross(t, director);
    mat3::Mat3 F;
    for (int i = 0; i < 3; ++i) {
        F[i][0] = t[size_t(i)];
        F[i][1] = director[size_t(i)];
        F[i][2] = binormal[size_t(i)];
    }
    const Quaternion frame = Normalize(details::RotationMatrixToQuaternion(F));
    const Quaternion bWorld = Multiply(root.rotation, frame);
    const Quaternion cd = Multiply(Conjugate(c), Conjugate(d));
    const Quaternion P = Multiply(cd, Conjugate(a));
    const rotation_constraints_detail::RotationResidual res = rotation_constraints_detail::LogWithJacobian(Multiply(Multiply(P, bWorld), c), J || dTarget);
    if (r) constraint_detail::SetValue(*r, res.r);
    if (J) {
        // Columns 0 to 2 belong to a, and the eight element values follow from column 3. The
        // root's motion gets no columns.
        constraint_detail::SetBlock(*J, 0, mat3::Mul(res.Jinv, QuaternionToMatrix(P)), -1.0f);
        // the frame's increment ω_k lives in the root frame: b <- exp(R_root ω_k) b
        const mat3::Mat3 G = mat3::Mul(res.Jinv, QuaternionToMatrix(Multiply(P, root.rotation)));
        const NdArray<mat3::Vec3, 8> rates = rotation_constraints_detail::ElementFrameRates(t, director, length);
        for (int k = 0; k < 8; ++k) {
            const mat3::Vec3 col = mat3::Mul(G, rates[size_t(k)]);
            for (int i = 0; i < 3; ++i) (*J)(i, 3 + k) = col[size_t(i)];
        }
    }
    if (dTarget) constraint_detail::SetBlock(*dTarget, 0, mat3::Mul(res.Jinv, QuaternionToMatrix(cd)), -1.0f);
}

void EvalJointRotationRangeConstraint(const Quaternion& a, const Quaternion& b, const Quaternion& c,
                                      const Quaternion& d, const NdArray<float, 3>& lower,
                                      const NdArray<float, 3>& upper, ConstraintValue* r, ConstraintJacobian<6>* J,
                                      bool& active) {
    const Quaternion X = Multiply(RelativeRotation_Reference(a, b, c), Conjugate(d));
    const mat3::Vec3 l = QuaternionToRotationVector(X);
    mat3::Vec3 excess{};
    NdArray<float, 3> sign{};
    for (size_t i = 0; i < 3; ++i) {
        // The excess is a distance and never negative, so the side is kept in sign for the
        // Jacobian. With bounds -0.5 and 0.5, a component of 0.8 gives 0.3 with sign 1, and -0.7
        // gives 0.2 with sign -1. A component on its bound stays inactive.
        if (lower[i] - l[i] > 0.0f) {
            excess[i] = lower[i] - l[i];
            sign[i] = -1.0f;
        } else if (l[i] - upper[i] > 0.0f) {
            excess[i] = l[i] - upper[i];
            sign[i] = 1.0f;
        }
    }
    active = sign[0] != 0.0f || sign[1] != 0.0f || sign[2] != 0.0f;
    if (r) constraint_detail::SetValue(*r, excess);
    if (!J) return;
    // Clearing first is required, because the loop below skips the rows of components within
    // bounds.
    constraint_detail::SetZero(*J);
    if (!active) return;
    // b <- exp(ω) b turns X into exp(R(c* ⊗ a*) ω) X
    const mat3::Mat3 JB = mat3::Mul(InverseLeftJacobian(l),
                        QuaternionToMatrix(Multiply(Conjugate(c), Conjugate(a))));
    for (int i = 0; i < 3; ++i) {
        const float s = sign[size_t(i)];
        if (s == 0.0f) continue;
        for (int j = 0; j < 3; ++j) {
            (*J)(i, j) = -s * JB[i][j];
            (*J)(i, 3 + j) = s * JB[i][j];
        }
    }
}

// Same idea as the joint range, but v is already a rotation vector, and the three columns refer to
// a left increment of the rotation it stands for. `active` is written even when both pointers are
// null.
void EvalRotationRangeConstraint(const NdArray<float, 3>& v, const NdArray<float, 3>& lower,
                                 const NdArray<float, 3>& upper, ConstraintValue* r, ConstraintJacobian<3>* J,
                                 bool& active) {
    mat3::Vec3 excess{};
    NdArray<float, 3> sign{};
    for (size_t i = 0; i < 3; ++i) {
        if (v[i] - upper[i] > 0.0f) {
            excess[i] = v[i] - upper[i];
            sign[i] = 1.0f;
        } else if (lower[i] - v[i] > 0.0f) {
            excess[i] = lower[i] - v[i];
            sign[i] = -1.0f;
        }
    }
    active = sign[0] != 0.0f || sign[1] != 0.0f || sign[2] != 0.0f;
    if (r) constraint_detail::SetValue(*r, excess);
    if (!J) return;
    constraint_detail::SetZero(*J);
    if (!active) return;
    // Taken at the whole of v, not at the excess, since a row depends on all three components even
    // when just one is out of bounds.
    const mat3::Mat3 Jinv = InverseLeftJacobian(v);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) (*J)(i, j) = sign[size_t(i)] * Jinv[i][j];
}

}  // namespace tavik
