#include <constraint/tavik_constraint_curvature.h>

#include <cmath>

namespace tavik {

void RigidPointCurvature(const float f[3], const float q[3], float G[9]) {
    const float a = f[0] * q[0] + f[1] * q[1] + f[2] * q[2];
    const float fn = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    const float r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    for (int k = 0; k < 9; ++k) G[k] = 0.0f;
    if (!(fn > 0.0f) || !(r > 0.0f)) return;
    // In the plane of f and q the eigenvalues are (|f||q| − a)/2 >= 0 along |q| f + |f| q and
    // −(|f||q| + a)/2 <= 0 along |q| f − |f| q; across it −a. With s = |f||q| each vector's length is
    // 2 r fn (s ± a), bounded away from zero on the branch that uses it.
    const float s = fn * r;
    if (a <= 0.0f) {
        // G plus the negative eigenvalue's part taken back: (s + a) / (4 r fn (s − a)) n nᵀ
        const float n[3] = {r * f[0] - fn * q[0], r * f[1] - fn * q[1], r * f[2] - fn * q[2]};
        const float w = (s + a) / (4.0f * r * fn * (s - a));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                G[3 * i + j] = 0.5f * (f[i] * q[j] + q[i] * f[j]) - (i == j ? a : 0.0f) + w * n[i] * n[j];
        return;
    }
    // only the positive eigenvalue is left: (s − a) / (4 r fn (s + a)) m mᵀ
    const float m[3] = {r * f[0] + fn * q[0], r * f[1] + fn * q[1], r * f[2] + fn * q[2]};
    const float w = (s - a) / (4.0f * r * fn * (s + a));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) G[3 * i + j] = w * m[i] * m[j];
}

}  // namespace tavik
