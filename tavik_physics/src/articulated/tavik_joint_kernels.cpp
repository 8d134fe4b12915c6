/*
 * Turns the change of a joint state over a stage of length h into friction and damping terms,
 * adding energy, gradient and second derivative to what the outputs already hold. The friction
 * kernels divide the change by h, pass the speed to one shared profile and scale its result by the
 * peak force. The rigid-body kernels treat translation and rotation separately, in entries 0-2 and
 * 3-5. No state survives a call, and h is a divisor throughout, so it must not be zero. The
 * templates at the end forward to the bodies in joint_kernels.
 */
#include <articulated/tavik_joint_kernels.h>

#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include <cmath>

namespace tavik {

namespace detail {

// Results are per unit of peak force: the slope φ' is 1 at v_f and callers multiply by Mu. Since g
// is φ'/s, g times the signed velocity gives the force with its direction. With v_f = 0.1 and s =
// 0.05, tau is 0.5, φ' is 0.75, g is 15 and the curvature is 10.
FrictionProfile EvaluateFrictionProfile(const ArticulatedJointFrictionParams& friction, float s) {
    const float vf = friction.falloffVel;
    const float vs = friction.stribeckVel;
    // The strict comparison keeps v_f = 0 out of the ramp, where s / vf would divide by zero.
    if (s < vf) {
        // a quadratic ramp of the force μ τ (2 - τ) from rest to the peak at s = v_f
        const float tau = s / vf;
        return {s * tau * (1.0f - tau * 0.33333334f), (2.0f - tau) / vf, 2.0f * (1.0f - tau) / vf};
    }
    // The share of the peak that remains once stiction has faded: coulomb 3 and stictionExtra 1
    // give r = 0.75, and 0.75 of the peak 4 is 3 again.
    const float r = friction.coulomb / (friction.coulomb + friction.stictionExtra);
    // Two thirds of v_f is the ramp's own value at s = v_f, so the potential has no step there.
    float phi = r * (s - vf) + 0.6666667f * vf;
    float slope = r;
    float curvature = 0.0f;
    // Without a positive v_s the slope drops from 1 to r right at v_f; with one it leaves v_f at 1
    // and decays smoothly to r.
    if (vs > 0.0f) {
        // the Stribeck fall-off from the peak to coulomb with Gaussian width v_s
        const float u = (s - vf) / vs;
        const float e = std::exp(-u * u);
        // The integral of exp(-u²) is √π/2 erf(u), with √π/2 = 0.88622695; the factor vs comes
        // from changing the variable from s to u.
        phi += vs * (1.0f - r) * 0.88622695f * std::erf(u);
        slope = r + (1.0f - r) * e;
        // Negative above v_f when stictionExtra is positive, because the force falls as speed
        // grows. This is the value that `project` clamps in the kernels.
        curvature = -2.0f * (1.0f - r) * u * e / vs;
    }
    // s = 0 gets here only when v_f is not positive; g is then 0, so rest carries no force.
    return {phi, s != 0.0f ? slope / s : 0.0f, curvature};
}

}  // namespace detail

namespace joint_kernels {

float Mu(const ArticulatedJointFrictionParams& friction) { return friction.coulomb + friction.stictionExtra; }

using Mat3 = NdArray<float, 3, 3>;  // [row][column]
using Vec3 = NdArray<float, 3>;

bool AllNull(const void* a, const void* b, const void* c) { return a == nullptr && b == nullptr && c == nullptr; }

Mat3 RotationMatrix(const Quaternion& q) {
    const NdArray<Simd<float, 4>, 3> columns = RotationColumns(q);
    Mat3 R;
    // The source is indexed by column first, so the indices swap here; the fourth lane of each
    // column is not read.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) R[i][j] = columns[j][i];
    return R;
}

Mat3 Product(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = (a[i][0] * b[0][j] + a[i][1] * b[1][j]) + a[i][2] * b[2][j];
    return r;
}

Mat3 Transposed(const Mat3& a) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
    return r;
}

// Aᵀ B A for symmetric B
Mat3 Congruence(const Mat3& A, const Mat3& B) { return Product(Transposed(A), Product(B, A)); }

// Reads A down its columns, so no transposed copy is formed. Friction uses it to carry a gradient
// in θ back to the increment δ.
Vec3 TransposedTimes(const Mat3& A, const Vec3& v) {
    return {(A[0][0] * v[0] + A[1][0] * v[1]) + A[2][0] * v[2], (A[0][1] * v[0] + A[1][1] * v[1]) + A[2][1] * v[2],
            (A[0][2] * v[0] + A[1][2] * v[1]) + A[2][2] * v[2]};
}

float Norm(const Vec3& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

void AddBlock(NdArray<float, 6, 6>& H, int offset, const Mat3& block) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) H[size_t(offset + i)][size_t(offset + j)] += block[i][j];
}

// K = (μ/h) (g I + (k - g) n̂ n̂ᵀ), or (μ/h) g I when fitted or at rest
Mat3 FrictionCurvature(const Vec3& x, float n, const detail::FrictionProfile& p, float muOverH, bool fitted,
                       bool project) {
    Mat3 K{};
    for (int i = 0; i < 3; ++i) K[i][i] = muOverH * p.g;
    // Written as a negated comparison so that a NaN speed also returns here, and so that the
    // division by n² below cannot meet a vanishing n.
    if (fitted || !(n > 1e-9f)) return K;
    // The block's stiffness is k along x and g across it, so with k clamped at 0 and g not
    // negative it has no negative eigenvalue.
    const float k = project ? (p.curvature > 0.0f ? p.curvature : 0.0f) : p.curvature;
    // x is not a unit vector; dividing by n² turns x xᵀ into n̂ n̂ᵀ.
    const float scale = muOverH * (k - p.g) / (n * n);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) K[i][j] += scale * x[i] * x[j];
    return K;
}



template <int GradTarget>
void AddSingleDofFriction(bool fitted, bool project, const ArticulatedJointFrictionParams& friction, float h, float x,
                          float x0, double* objective, float* residual, float* hessian) {
    if (AllNull(objective, residual, hessian)) return;
    const float mu = Mu(friction);
    const float v = (x - x0) / h;
    const float s = std::fabs(v);
    const detail::FrictionProfile p = detail::EvaluateFrictionProfile(friction, s);
    if (objective) *objective += double((mu * h) * p.phi);
    // g v equals φ' with the sign of v, so rest needs no special case, and the h of the energy
    // cancels the 1/h of dv/dx. Target 1 flips the sign because v falls as x0 grows.
    if (residual) *residual += GradTarget == 0 ? v * mu * p.g : -(v * mu * p.g);
    if (hessian) {
        // Both targets share this value, as two sign flips cancel. Close to rest g is used even
        // when `fitted` is false.
        float k = p.g;
        if (!fitted && !(s < 1e-9f)) k = project ? (p.curvature > 0.0f ? p.curvature : 0.0f) : p.curvature;
        *hessian += mu * k / h;
    }
}

template <int GradTarget>
void AddRigidBodyDamping(const TransformRT& x, float c, const TransformRT& x0, float h, double* objective,
                         NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian) {
    if (AllNull(objective, residual, hessian)) return;
    // target 1 is target 0 with the two transforms exchanged
    const TransformRT& a = GradTarget == 0 ? x : x0;
    const TransformRT& b = GradTarget == 0 ? x0 : x;
    const float k = c / h;
    const Mat3 R = RotationMatrix(a.rotation), R0 = RotationMatrix(b.rotation);
    // The rotation that takes b to a, in world axes; the rotational gradient and Hessian depend on
    // the two rotations only through it.
    const Mat3 A = Product(R, Transposed(R0));
    const Vec3 dt{a.translation[0] - b.translation[0], a.translation[1] - b.translation[1],
                  a.translation[2] - b.translation[2]};
    if (objective) {
        // For a relative angle θ, ‖R - R0‖² is 4 (1 - cos θ), so the rotational energy is k (1 -
        // cos θ): k at a quarter turn, and about ½ k θ² for small angles.
        float rotation = 0.0f;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rotation += (R[i][j] - R0[i][j]) * (R[i][j] - R0[i][j]);
        const float translation = (dt[0] * dt[0] + dt[1] * dt[1]) + dt[2] * dt[2];
        *objective += double(k * (0.5f * translation) + 0.5f * (k * 0.5f) * rotation);
    }
    if (residual) {
        for (int i = 0; i < 3; ++i) (*residual)[size_t(i)] += k * dt[i];
        // The differences of A's mirrored entries are 2 sin θ times the axis, so half of k makes
        // the moment k sin θ along the axis.
        const float half = k * 0.5f;
        (*residual)[3] += half * (A[2][1] - A[1][2]);
        (*residual)[4] += half * (A[0][2] - A[2][0]);
        (*residual)[5] += half * (A[1][0] - A[0][1]);
    }
    if (hessian) {
        const float trace = (A[0][0] + A[1][1]) + A[2][2];
        Mat3 rotation{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rotation[i][j] = (k * 0.5f) * ((i == j ? trace : 0.0f) - 0.5f * (A[i][j] + A[j][i]));
        for (int i = 0; i < 3; ++i) (*hessian)[size_t(i)][size_t(i)] += k;
        AddBlock(*hessian, 3, rotation);
    }
}

template <int GradTarget>
void AddRigidBodyFriction(bool fitted, bool project, const ArticulatedJointFrictionParams& friction, float h,
                          const TransformRT& x, const TransformRT& x0, double* objective, NdArray<float, 6>* residual,
                          NdArray<float, 6, 6>* hessian) {
    if (AllNull(objective, residual, hessian)) return;
    const float mu = Mu(friction);
    const float e = 1.0f / h;
    const Vec3 v{(x.translation[0] - x0.translation[0]) / h, (x.translation[1] - x0.translation[1]) / h,
                 (x.translation[2] - x0.translation[2]) / h};
    const float s = Norm(v);
    // The linear and the angular speed go through the same parameters, so falloffVel and
    // stribeckVel apply to both.
    const detail::FrictionProfile linear = detail::EvaluateFrictionProfile(friction, s);
    // the relative rotation Q = R R0ᵀ and its rotation vector θ, angle in [0, π]
    const Quaternion relative = Multiply(x.rotation, Conjugate(x0.rotation));
    const Vec3 theta = QuaternionToRotationVector(relative);
    const Vec3 omega{theta[0] * e, theta[1] * e, theta[2] * e};
    const float n = Norm(omega);
    const detail::FrictionProfile angular = detail::EvaluateFrictionProfile(friction, n);
    if (objective) *objective += double(h * mu * linear.phi) + double(h * mu * angular.phi);
    if (!residual && !hessian) return;

    // J = dθ/dδ = Jl(θ)^-1 for a left increment δ of q; of q0, -J Q
    const Mat3 Jinv = InverseLeftJacobian({omega[0] * h, omega[1] * h, omega[2] * h});
    Mat3 J = Jinv;
    if constexpr (GradTarget == 1) {
        // Moving x0 by δ turns Q into Q exp(-δ), which equals exp(-Q δ) Q; that gives the factor
        // -Q to the right of the inverse.
        const Mat3 JQ = Product(Jinv, RotationMatrix(relative));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) J[i][j] = -JQ[i][j];
    }
    if (residual) {
        const float lin = mu * linear.g;
        for (int i = 0; i < 3; ++i) (*residual)[size_t(i)] += GradTarget == 0 ? lin * v[i] : -(lin * v[i]);
        const float ang = mu * angular.g;
        // The force is formed against θ and pulled back by Jᵀ. J already carries the minus sign of
        // target 1, so no sign is chosen here as it is for the linear part.
        const Vec3 rotational = TransposedTimes(J, {ang * omega[0], ang * omega[1], ang * omega[2]});
        for (int i = 0; i < 3; ++i) (*residual)[size_t(3 + i)] += rotational[i];
    }
    if (hessian) {
        const float muOverH = mu / h;
        AddBlock(*hessian, 0, FrictionCurvature(v, s, linear, muOverH, fitted, project));
        // Jᵀ K J stays positive semidefinite whenever K is; the term from the change of J itself
        // with δ is not added.
        AddBlock(*hessian, 3, Congruence(J, FrictionCurvature(omega, n, angular, muOverH, fitted, project)));
    }
}

}  // namespace joint_kernels

// the bodies live in joint_kernels, where its helpers hide the equal names of other files
template <int GradTarget>
void AddSingleDofFriction(bool fitted, bool project, const ArticulatedJointFrictionParams& friction, float h, float x,
                          float x0, double* objective, float* residual, float* hessian) {
    joint_kernels::AddSingleDofFriction<GradTarget>(fitted, project, friction, h, x, x0, objective, residual, hessian);
}

template <int GradTarget>
void AddRigidBodyDamping(const TransformRT& x, float c, const TransformRT& x0, float h, double* objective,
                         NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian) {
    joint_kernels::AddRigidBodyDamping<GradTarget>(x, c, x0, h, objective, residual, hessian);
}

template <int GradTarget>
void AddRigidBodyFriction(bool fitted, bool project, const ArticulatedJointFrictionParams& friction, float h,
                          const TransformRT& x, const TransformRT& x0, double* objective, NdArray<float, 6>* residual,
                          NdArray<float, 6, 6>* hessian) {
    joint_kernels::AddRigidBodyFriction<GradTarget>(fitted, project, friction, h, x, x0, objective, residual, hessian);
}

// The bodies are visible only in this source, so other sources can link just the targets listed
// here; a further GradTarget needs its own instantiation.
template void AddSingleDofFriction<0>(bool, bool, const ArticulatedJointFrictionParams&, float, float, float, double*,
                                      float*, float*);
template void AddSingleDofFriction<1>(bool, bool, const ArticulatedJointFrictionParams&, float, float, float, double*,
                                      float*, float*);
template void AddRigidBodyDamping<0>(const TransformRT&, float, const TransformRT&, float, double*, NdArray<float, 6>*,
                                     NdArray<float, 6, 6>*);
template void AddRigidBodyDamping<1>(const TransformRT&, float, const TransformRT&, float, double*, NdArray<float, 6>*,
                                     NdArray<float, 6, 6>*);
template void AddRigidBodyFriction<0>(bool, bool, const ArticulatedJointFrictionParams&, float, const TransformRT&,
                                      const TransformRT&, double*, NdArray<float, 6>*, NdArray<float, 6, 6>*);
template void AddRigidBodyFriction<1>(bool, bool, const ArticulatedJointFrictionParams&, float, const TransformRT&,
                                      const TransformRT&, double*, NdArray<float, 6>*, NdArray<float, 6, 6>*);

}  // namespace tavik
