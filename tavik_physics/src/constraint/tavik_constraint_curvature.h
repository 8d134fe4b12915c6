#pragma once
// The curvature a constraint's force adds through the rotation of a rigid body whose point it
// holds. A point q = R p (from the body's centre) moves under a left rotation increment ω to
// exp(ω) q = q + ω × q + ½ ω × (ω × q) + ..., so a force f on it (the constraint's dE/dc, the
// point entering c with sign +) adds ½ f·(ω × (ω × q)) = ½ ωᵀ (sym(f qᵀ) − (f·q) I) ω to the
// energy. JᵀKJ alone leaves that out: it is what keeps a link of a hanging chain below its joint
// (f·q < 0) or turns an upright one over (f·q > 0), and where a joint carries much more than a
// link's weight it outweighs the link's inertia.
#include <constraint/tavik_constraint_penalty.h>

namespace tavik {

// G = sym(f qᵀ) − (f·q) I with its negative eigenvalues cut to zero (positive semi-definite),
// row-major into G; zero when f or q is zero.
void RigidPointCurvature(const float f[3], const float q[3], float G[9]);

// Adds to H (N x N, row-major), at rows and columns `column` to `column` + 2, the curvature of the
// force f through the rotation block of J there, which is −[q]× of the point q it rotates (q = R p
// for a point entering c with sign +, −R p for one with sign −).
template <int N>
void AddRigidPointCurvature(const PenaltyJacobian<N>& J, const float f[3], int column, float* H) {
    // −[q]×: entry (0, 1) is q_z, (0, 2) is −q_y, (1, 2) is q_x
    const float q[3] = {J(1, column + 2), -J(0, column + 2), J(0, column + 1)};
    float G[9];
    RigidPointCurvature(f, q, G);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) H[(column + i) * N + column + j] += G[3 * i + j];
}

}  // namespace tavik
