#pragma once
// A rigid body's turn over a stage, M = R(q)·R(q0)^T, read from its two float quaternions in
// double. In float M's entries are sums of products of unit size that cancel down to the turn, and
// each quaternion's rounding to unit norm is itself a turn of a float unit: a box turning at 0.02
// rad/s (2e-6 rad a step) read its rate 116% off after 1 s at dt 0.1 ms, every step Converged. The
// inertia kernels, the lane kernels and the stage-end velocity all read the turn here, written once
// for doubles and for lanes of doubles so that they round alike.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/utils/simd.h>

#include <cmath>

namespace tavik::rigid {

// What the kernels read of a turn over a stage of h, each entry rounded to float once: M, A = (M -
// I) / h (without M's cancellation on its diagonal), omega = ax(M) / h, and their changes from the
// stage-start velocity, A - V0 with V0 = [omega0]x + S(vsym0), and omega - omega0. Rounded before
// it is taken (A to float, then less V0 in float) a change read a float unit of the rate where the
// turn matched the stage-start rate, and each Newton step moved a steady spin by that unit: 3e-4 of
// its rate in 1 s at 0.1 ms.
template <typename F>
struct TurnRead {
    F m[3][3];  // [row][column]
    F a[3][3];
    F omega[3];
    F change[3][3];
    F rateChange[3];
};

// The velocity of a turn over a stage of h: omega = ax(M) / h and vsym = (I - (M + M^T)/2) / h, the
// latter as its diagonal (xx, yy, zz) then xy, xz, yz; each rounded to float once.
template <typename F>
struct TurnVelocity {
    F omega[3];
    F vsym[6];
};

namespace stage_turn {

inline double SquareRoot(double x) { return std::sqrt(x); }
inline Simd<double, 8> SquareRoot(Simd<double, 8> x) { return Sqrt(x); }
inline double WithoutZero(double n) { return n > 0 ? n : 1.0; }
inline Simd<double, 8> WithoutZero(Simd<double, 8> n) {
    return Select(n > Simd<double, 8>(0.0), n, Simd<double, 8>(1.0));
}
inline double TwiceSignOf(double x) { return x < 0 ? -2.0 : 2.0; }
inline Simd<double, 8> TwiceSignOf(Simd<double, 8> x) {
    return Select(x < Simd<double, 8>(0.0), Simd<double, 8>(-2.0), Simd<double, 8>(2.0));
}
inline float Narrow(double x) { return static_cast<float>(x); }
inline Simd<float, 8> Narrow(Simd<double, 8> x) { return ToFloat(x); }

// a ⊗ b, quaternions as (x, y, z, w)
template <typename D>
[[gnu::always_inline]] inline void Product(const D a[4], const D b[4], D out[4]) {
    out[0] = (a[3] * b[0] + b[3] * a[0]) + (a[1] * b[2] - a[2] * b[1]);
    out[1] = (a[3] * b[1] + b[3] * a[1]) + (a[2] * b[0] - a[0] * b[2]);
    out[2] = (a[3] * b[2] + b[3] * a[2]) + (a[0] * b[1] - a[1] * b[0]);
    out[3] = a[3] * b[3] - ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]);
}

template <typename D>
[[gnu::always_inline]] inline void Conjugate(const D q[4], D out[4]) {
    out[0] = -q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = q[3];
}

// q scaled to unit norm; a zero q stays as it is
template <typename D>
[[gnu::always_inline]] inline void Normalise(D q[4]) {
    const D norm = WithoutZero(SquareRoot(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]));
    for (int k = 0; k < 4; ++k) q[k] = q[k] / norm;
}

// The unit turn t = e ⊗ q ⊗ q0^*, e = (lost / 2, 1), as (x, y, z, w); a zero quaternion reads as no
// turn.
template <typename D>
[[gnu::always_inline]] inline void UnitTurn(const D q[4], const D q0[4], const D lost[3], D t[4]) {
    D conjugate[4], r[4];
    Conjugate(q0, conjugate);
    Product(q, conjugate, r);
    const D half(0.5);
    // e ⊗ r is r itself where nothing was lost
    const D e[4] = {half * lost[0], half * lost[1], half * lost[2], D(1.0)};
    Product(e, r, t);
    Normalise(t);
}

// ax(M) / h = 2 w v / h, entry i
template <typename D>
[[gnu::always_inline]] inline D RateOf(const D t[4], int i, D h) {
    return D(2.0) * t[3] * t[i] / h;
}

// With t = (v, w): M - I = 2 w [v]x + 2 (v v^T - |v|^2 I) and ax(M) = 2 w v; the stage-start
// velocity's omega0 and vsym0 (xx, yy, zz, xy, xz, yz).
template <typename D, typename F>
[[gnu::always_inline]] inline TurnRead<F> Read(const D t[4], D h, const D omega0[3], const D vsym0[6]) {
    const D two(2.0), one(1.0), zero(0.0);
    const D xx = t[0] * t[0], yy = t[1] * t[1], zz = t[2] * t[2];
    const D xy = t[0] * t[1], xz = t[0] * t[2], yz = t[1] * t[2];
    const D wx = t[3] * t[0], wy = t[3] * t[1], wz = t[3] * t[2];
    const D excess[3][3] = {{zero - two * (yy + zz), two * (xy - wz), two * (xz + wy)},
                            {two * (xy + wz), zero - two * (xx + zz), two * (yz - wx)},
                            {two * (xz - wy), two * (yz + wx), zero - two * (xx + yy)}};
    const D v0[3][3] = {{vsym0[0], vsym0[3] - omega0[2], vsym0[4] + omega0[1]},
                        {vsym0[3] + omega0[2], vsym0[1], vsym0[5] - omega0[0]},
                        {vsym0[4] - omega0[1], vsym0[5] + omega0[0], vsym0[2]}};
    TurnRead<F> out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const D a = excess[i][j] / h;
            out.a[i][j] = Narrow(a);
            out.change[i][j] = Narrow(a - v0[i][j]);
            out.m[i][j] = Narrow(i == j ? one + excess[i][j] : excess[i][j]);
        }
    for (int i = 0; i < 3; ++i) {
        const D rate = RateOf(t, i, h);
        out.omega[i] = Narrow(rate);
        out.rateChange[i] = Narrow(rate - omega0[i]);
    }
    return out;
}

// With t = (v, w): omega = 2 w v / h and vsym = 2 (|v|^2 I - v v^T) / h.
template <typename D, typename F>
[[gnu::always_inline]] inline TurnVelocity<F> Velocity(const D t[4], D h) {
    const D two(2.0), zero(0.0);
    TurnVelocity<F> out;
    for (int i = 0; i < 3; ++i) out.omega[i] = Narrow(RateOf(t, i, h));
    const D xx = t[0] * t[0], yy = t[1] * t[1], zz = t[2] * t[2];
    const D vsym[6] = {two * (yy + zz), two * (xx + zz), two * (xx + yy),
                       zero - two * (t[0] * t[1]), zero - two * (t[0] * t[2]), zero - two * (t[1] * t[2])};
    for (int i = 0; i < 6; ++i) out.vsym[i] = Narrow(vsym[i] / h);
    return out;
}

// The turn (a world rotation vector) from `stored`, the float quaternion a move stored, to the
// move dq ⊗ q itself, normalised in double: what the product's and its normalisation's float
// rounding left out. A few float units: twice the vector part of (dq ⊗ q) ⊗ stored^* is its
// rotation vector.
template <typename D>
[[gnu::always_inline]] inline void LostTurn(const D dq[4], const D q[4], const D stored[4], D turn[3]) {
    D m[4], conjugate[4], r[4];
    Product(dq, q, m);
    Normalise(m);
    Conjugate(stored, conjugate);
    Product(m, conjugate, r);
    const D two = TwiceSignOf(r[3]);
    for (int i = 0; i < 3; ++i) turn[i] = two * r[i];
}

}  // namespace stage_turn

// What a float unit of a body's unit quaternion, which turns it by up to two units, moves its
// inertia term's rotational residual by per unit: twice its rotational mass (at most the trace of
// its second moment `j`, by its diagonal) over h^2, the turn's part of the residual's rounding floor
// as m |t| / h^2 is the translation's. Without it a free body's rotational residual had no floor
// but its own size: where its first iterate's residual read under a float unit of its turn, every
// trial of its Newton step read worse and the line search took the shortest, which left 1/16 of
// the quaternion's rounding in the turn (a spin at 0.02 rad/s 4.5e-4 off its rate in 1 s at 0.1 ms).
template <typename F>
F RotationalRoundingMass(F j00, F j11, F j22, F h) {
    return F(2.0f) * ((j00 + j11) + j22) / (h * h);
}

inline float RotationalRoundingMass(const NdArray<Simd<float, 4>, 3>& secondMoment, float h) {
    return RotationalRoundingMass(secondMoment[0][0], secondMoment[1][1], secondMoment[2][2], h);
}

// The turn from q0 to q over h, its changes from the stage-start velocity `start` (omega0 and
// vsym0 read).
inline TurnRead<float> ReadStageTurn(const Quaternion& q, const Quaternion& q0, float h, const RigidBodyVel& start) {
    const double a[4] = {q.x, q.y, q.z, q.w}, b[4] = {q0.x, q0.y, q0.z, q0.w}, none[3] = {0, 0, 0};
    const double omega0[3] = {start.omega[0], start.omega[1], start.omega[2]};
    const double vsym0[6] = {start.vsym[0][0], start.vsym[0][1], start.vsym[0][2],
                             start.vsym[1][0], start.vsym[1][1], start.vsym[1][2]};
    double t[4];
    stage_turn::UnitTurn(a, b, none, t);
    return stage_turn::Read<double, float>(t, double(h), omega0, vsym0);
}

// The same, lane by lane, the stage-start velocity as omega0 and vsym0 (xx, yy, zz, xy, xz, yz).
inline TurnRead<Simd<float, 8>> ReadStageTurn(const Simd<float, 8> q[4], const Simd<float, 8> q0[4],
                                              Simd<float, 8> h, const Simd<float, 8> omega0[3],
                                              const Simd<float, 8> vsym0[6]) {
    using D = Simd<double, 8>;
    const D a[4] = {ToDouble(q[0]), ToDouble(q[1]), ToDouble(q[2]), ToDouble(q[3])};
    const D b[4] = {ToDouble(q0[0]), ToDouble(q0[1]), ToDouble(q0[2]), ToDouble(q0[3])};
    const D none[3] = {D(0.0), D(0.0), D(0.0)};
    D w[3], sym[6];
    for (int i = 0; i < 3; ++i) w[i] = ToDouble(omega0[i]);
    for (int i = 0; i < 6; ++i) sym[i] = ToDouble(vsym0[i]);
    D t[4];
    stage_turn::UnitTurn(a, b, none, t);
    return stage_turn::Read<D, Simd<float, 8>>(t, ToDouble(h), w, sym);
}

// The velocity of the turn from q0 to q over h, `lost` (a world rotation vector) turned on its left.
inline TurnVelocity<float> StageTurnVelocity(const Quaternion& q, const Quaternion& q0, const NdArray<float, 3>& lost,
                                             float h) {
    const double a[4] = {q.x, q.y, q.z, q.w}, b[4] = {q0.x, q0.y, q0.z, q0.w}, l[3] = {lost[0], lost[1], lost[2]};
    double t[4];
    stage_turn::UnitTurn(a, b, l, t);
    return stage_turn::Velocity<double, float>(t, double(h));
}

// The same, lane by lane.
inline TurnVelocity<Simd<float, 8>> StageTurnVelocity(const Simd<float, 8> q[4], const Simd<float, 8> q0[4],
                                                      const Simd<float, 8> lost[3], Simd<float, 8> h) {
    using D = Simd<double, 8>;
    const D a[4] = {ToDouble(q[0]), ToDouble(q[1]), ToDouble(q[2]), ToDouble(q[3])};
    const D b[4] = {ToDouble(q0[0]), ToDouble(q0[1]), ToDouble(q0[2]), ToDouble(q0[3])};
    const D l[3] = {ToDouble(lost[0]), ToDouble(lost[1]), ToDouble(lost[2])};
    D t[4];
    stage_turn::UnitTurn(a, b, l, t);
    return stage_turn::Velocity<D, Simd<float, 8>>(t, ToDouble(h));
}

// What the float rounding of a move's quaternion dq ⊗ q, stored as `stored`, left out of it.
inline NdArray<float, 3> LostTurn(const Quaternion& dq, const Quaternion& q, const Quaternion& stored) {
    const double a[4] = {dq.x, dq.y, dq.z, dq.w}, b[4] = {q.x, q.y, q.z, q.w};
    const double c[4] = {stored.x, stored.y, stored.z, stored.w};
    double turn[3];
    stage_turn::LostTurn(a, b, c, turn);
    return {float(turn[0]), float(turn[1]), float(turn[2])};
}

// The same, lane by lane.
inline void LostTurn(const Simd<float, 8> dq[4], const Simd<float, 8> q[4], const Simd<float, 8> stored[4],
                     Simd<float, 8> turn[3]) {
    using D = Simd<double, 8>;
    D a[4], b[4], c[4], t[3];
    for (int k = 0; k < 4; ++k) {
        a[k] = ToDouble(dq[k]);
        b[k] = ToDouble(q[k]);
        c[k] = ToDouble(stored[k]);
    }
    stage_turn::LostTurn(a, b, c, t);
    for (int k = 0; k < 3; ++k) turn[k] = ToFloat(t[k]);
}

}  // namespace tavik::rigid
