#pragma once
// The rigid turn a free body of nodes makes over a step at its angular velocity: the start of a
// stiff body's stage solve. From where it stands, the first Newton step turns such a body along
// the tangent of its turn, which stretches it by (h w)^2 / 2, and the residual norm line search
// then cuts the step: a 3e9 Pa cube turning at 2 rad/s kept a fifth of its turn after one 10 ms
// step.
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavik::deformable {

struct RigidTurn {
    double centre[3];
    double rotation[3][3];
};

// R = I + sin a [n]x + (1 - cos a) (n n^T - I), the turn by `angle` about unit `axis`.
inline void RotationAbout(const double axis[3], double angle, double rotation[3][3]) {
    const double s = std::sin(angle), k = 1 - std::cos(angle);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double identity = r == c ? 1.0 : 0.0;
            rotation[r][c] = identity + k * (axis[r] * axis[c] - identity);
        }
    rotation[0][1] -= s * axis[2];
    rotation[0][2] += s * axis[1];
    rotation[1][0] += s * axis[2];
    rotation[1][2] -= s * axis[0];
    rotation[2][0] -= s * axis[1];
    rotation[2][1] += s * axis[0];
}

// axis = h J^-1 b, J an inertia (packed row by row) regularized by 1e-9 of its trace (a body of
// nodes on one line has none about it); false where J is not positive.
inline bool TurnOfMomentum(double J[9], const double b[3], double h, double axis[3]) {
    const double trace = J[0] + J[4] + J[8];
    for (int r = 0; r < 3; ++r) J[4 * r] += 1e-9 * trace;
    double inverse[9], determinant = 0;
    if (!(trace > 0) || !details::Inverse3x3Packed(J, inverse, determinant) || !(determinant > 0)) return false;
    for (int r = 0; r < 3; ++r)
        axis[r] = h * (inverse[3 * r] * b[0] + inverse[3 * r + 1] * b[1] + inverse[3 * r + 2] * b[2]);
    return true;
}

// `turn` := the turn by the rotation vector `axis` about `centre`; false, `turn` untouched, where
// the turn's linear stretch (its angle^2 / 2) is within the positions' float rounding (the linear
// step resolves it then) or not finite.
inline bool TurnBy(const double axis[3], const double centre[3], RigidTurn& turn) {
    const double angle = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (!(0.5 * angle * angle > double(std::numeric_limits<float>::epsilon())) || !std::isfinite(angle)) return false;
    const double unit[3] = {axis[0] / angle, axis[1] / angle, axis[2] / angle};
    RotationAbout(unit, angle, turn.rotation);
    for (int c = 0; c < 3; ++c) turn.centre[c] = centre[c];
    return true;
}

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
    double axis[3];
    return TurnOfMomentum(J, L, h, axis) && TurnBy(axis, centre, turn);
}

// The turn over h of a body held still at nodes `held` about what holds it, as a backward Euler
// step starts it: held at one point, its angular velocity about that point w = J^-1 (L + h T) (its
// angular momentum, inertia and the torque of gravity `g` there, `place` and `velocity` as for
// TurnOverStep, the masses through `massTimes(v, out)`, out = M v over the 3 n coordinates: a
// consistent mass gives the body's own inertia, lumped masses more about an edge); held along one
// line (a hinge), the part of that along the line. A held stiff body's first Newton step turns it
// along the tangent of that turn, which stretches its held elements at second order, and the
// residual norm line search then cuts every step: a 1 m steel rod on a pin let fall at 10 ms never
// reached vertical, every step NotConverged. False, with `turn` untouched, where the held nodes
// span a plane (nothing turns) or as TurnOverStep.
template <typename Place, typename Velocity, typename MassTimes, typename Held>
bool TurnAboutHold(int nodes, double h, const Held& held, const double g[3], const Place& place,
                   const Velocity& velocity, const MassTimes& massTimes, RigidTurn& turn) {
    if (!(h > 0) || !std::isfinite(h) || nodes <= 0 || held.empty()) return false;
    double pivot[3] = {0, 0, 0};
    for (const int i : held) {
        if (i < 0 || i >= nodes) return false;
        for (int c = 0; c < 3; ++c) pivot[c] += place(i, c);
    }
    for (double& c : pivot) c /= double(held.size());
    // the body's size, to tell a held point from a line of held nodes
    double size = 0;
    for (int i = 0; i < nodes; ++i)
        for (int c = 0; c < 3; ++c) size = std::max(size, std::abs(place(i, c) - pivot[c]));
    const double tolerance = 1e-6 * size;
    double line[3] = {0, 0, 0}, farthest = 0;
    for (const int i : held) {
        const double d[3] = {place(i, 0) - pivot[0], place(i, 1) - pivot[1], place(i, 2) - pivot[2]};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (length > farthest) {
            farthest = length;
            for (int c = 0; c < 3; ++c) line[c] = d[c] / length;
        }
    }
    const bool hinge = farthest > tolerance;
    if (hinge)
        for (const int i : held) {
            const double d[3] = {place(i, 0) - pivot[0], place(i, 1) - pivot[1], place(i, 2) - pivot[2]};
            const double along = d[0] * line[0] + d[1] * line[1] + d[2] * line[2];
            double off = 0;
            for (int c = 0; c < 3; ++c) off += (d[c] - along * line[c]) * (d[c] - along * line[c]);
            if (!(std::sqrt(off) <= tolerance)) return false;
        }
    thread_local std::vector<double> q, field, moved;
    q.resize(size_t(3 * nodes));
    field.resize(q.size());
    moved.resize(q.size());
    for (int i = 0; i < nodes; ++i)
        for (int c = 0; c < 3; ++c) q[size_t(3 * i + c)] = place(i, c) - pivot[c];
    // sum over the nodes of q_i x y_i
    const auto moment = [&](const std::vector<double>& y, double out[3]) {
        out[0] = out[1] = out[2] = 0;
        for (int i = 0; i < nodes; ++i) {
            const double* a = &q[size_t(3 * i)];
            const double* b = &y[size_t(3 * i)];
            out[0] += a[1] * b[2] - a[2] * b[1];
            out[1] += a[2] * b[0] - a[0] * b[2];
            out[2] += a[0] * b[1] - a[1] * b[0];
        }
    };
    // L + h T = sum q x M (v + h g)
    for (int i = 0; i < nodes; ++i)
        for (int c = 0; c < 3; ++c) field[size_t(3 * i + c)] = velocity(i, c) + h * g[c];
    if (!massTimes(field.data(), moved.data())) return false;
    double b[3];
    moment(moved, b);
    // J column k: sum q x M (e_k x q)
    double J[9];
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < nodes; ++i) {
            const double* a = &q[size_t(3 * i)];
            double* f = &field[size_t(3 * i)];
            f[0] = k == 1 ? a[2] : k == 2 ? -a[1] : 0;
            f[1] = k == 2 ? a[0] : k == 0 ? -a[2] : 0;
            f[2] = k == 0 ? a[1] : k == 1 ? -a[0] : 0;
        }
        if (!massTimes(field.data(), moved.data())) return false;
        double column[3];
        moment(moved, column);
        for (int r = 0; r < 3; ++r) J[3 * r + k] = column[r];
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < r; ++c) J[3 * r + c] = J[3 * c + r] = 0.5 * (J[3 * r + c] + J[3 * c + r]);
    double axis[3];
    if (hinge) {
        double inertia = 0, torque = 0;
        for (int r = 0; r < 3; ++r) {
            torque += line[r] * b[r];
            for (int c = 0; c < 3; ++c) inertia += line[r] * J[3 * r + c] * line[c];
        }
        if (!(inertia > 0)) return false;
        for (int r = 0; r < 3; ++r) axis[r] = h * torque / inertia * line[r];
    } else if (!TurnOfMomentum(J, b, h, axis)) {
        return false;
    }
    return TurnBy(axis, pivot, turn);
}

// R (p - centre) - (p - centre): how far the turn moves a point p.
inline void TurnedOffset(const RigidTurn& turn, const double p[3], double out[3]) {
    const double q[3] = {p[0] - turn.centre[0], p[1] - turn.centre[1], p[2] - turn.centre[2]};
    for (int r = 0; r < 3; ++r)
        out[r] = turn.rotation[r][0] * q[0] + turn.rotation[r][1] * q[1] + turn.rotation[r][2] * q[2] - q[r];
}

}  // namespace tavik::deformable
