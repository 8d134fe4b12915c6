#pragma once
// The rigid turn a free body of nodes makes over a step at its angular velocity: the start of a
// stiff body's stage solve. From where it stands, the first Newton step turns such a body along
// the tangent of its turn, which stretches it by (h w)^2 / 2, and the residual norm line search
// then cuts the step: a 3e9 Pa cube turning at 2 rad/s kept a fifth of its turn after one 10 ms
// step.
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <cmath>
#include <limits>

namespace tavik::deformable {

struct RigidTurn {
    double centre[3];
    double rotation[3][3];
};

// The body's angular velocity w = J^-1 L (angular momentum and inertia about the centre of mass,
// `place(i, c)`, `velocity(i, c)` and `mass(i)` of node i) turned into the rotation by h |w| about
// w / |w| (Rodrigues). A body of nodes on one line has no inertia about it (a rod's spin about its
// own axis is its twists'): that part of J is regularized away. False, with `turn` untouched,
// where the turn's linear stretch (h w)^2 / 2 is within the positions' float rounding (the linear
// step resolves it then), or the masses or the inertia are not positive.
template <typename Place, typename Velocity, typename Mass>
bool TurnOverStep(int nodes, double h, const Place& place, const Velocity& velocity, const Mass& mass,
                  RigidTurn& turn) {
    if (!(h > 0) || !std::isfinite(h) || nodes <= 0) return false;
    double total = 0, centre[3] = {0, 0, 0}, drift[3] = {0, 0, 0};
    for (int i = 0; i < nodes; ++i) {
        const double m = mass(i);
        total += m;
        for (int c = 0; c < 3; ++c) {
            centre[c] += m * place(i, c);
            drift[c] += m * velocity(i, c);
        }
    }
    if (!(total > 0)) return false;
    for (int c = 0; c < 3; ++c) {
        centre[c] /= total;
        drift[c] /= total;
    }
    // L and J about the centre, J packed row by row
    double L[3] = {0, 0, 0}, J[9] = {};
    for (int i = 0; i < nodes; ++i) {
        const double m = mass(i);
        double q[3], v[3];
        for (int c = 0; c < 3; ++c) {
            q[c] = place(i, c) - centre[c];
            v[c] = velocity(i, c) - drift[c];
        }
        L[0] += m * (q[1] * v[2] - q[2] * v[1]);
        L[1] += m * (q[2] * v[0] - q[0] * v[2]);
        L[2] += m * (q[0] * v[1] - q[1] * v[0]);
        const double qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) J[3 * r + c] += m * ((r == c ? qq : 0.0) - q[r] * q[c]);
    }
    const double trace = J[0] + J[4] + J[8];
    for (int r = 0; r < 3; ++r) J[4 * r] += 1e-9 * trace;
    double inverse[9], determinant = 0;
    if (!(trace > 0) || !details::Inverse3x3Packed(J, inverse, determinant) || !(determinant > 0)) return false;
    double axis[3];
    for (int r = 0; r < 3; ++r)
        axis[r] = h * (inverse[3 * r] * L[0] + inverse[3 * r + 1] * L[1] + inverse[3 * r + 2] * L[2]);
    const double angle = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (!(0.5 * angle * angle > double(std::numeric_limits<float>::epsilon())) || !std::isfinite(angle)) return false;
    for (double& a : axis) a /= angle;
    const double s = std::sin(angle), k = 1 - std::cos(angle);
    // R = I + sin a [n]x + (1 - cos a) (n n^T - I)
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double identity = r == c ? 1.0 : 0.0;
            turn.rotation[r][c] = identity + k * (axis[r] * axis[c] - identity);
        }
    turn.rotation[0][1] -= s * axis[2];
    turn.rotation[0][2] += s * axis[1];
    turn.rotation[1][0] += s * axis[2];
    turn.rotation[1][2] -= s * axis[0];
    turn.rotation[2][0] -= s * axis[1];
    turn.rotation[2][1] += s * axis[0];
    for (int c = 0; c < 3; ++c) turn.centre[c] = centre[c];
    return true;
}

// R (p - centre) - (p - centre): how far the turn moves a point p.
inline void TurnedOffset(const RigidTurn& turn, const double p[3], double out[3]) {
    const double q[3] = {p[0] - turn.centre[0], p[1] - turn.centre[1], p[2] - turn.centre[2]};
    for (int r = 0; r < 3; ++r)
        out[r] = turn.rotation[r][0] * q[0] + turn.rotation[r][1] * q[1] + turn.rotation[r][2] * q[2] - q[r];
}

}  // namespace tavik::deformable
