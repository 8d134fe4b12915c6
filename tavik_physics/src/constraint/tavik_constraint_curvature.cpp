#include <constraint/tavik_constraint_curvature.h>

#include <tavik_core/utils/simd.h>

#include <cmath>

namespace tavik {

namespace {

using V = Simd<float, 4>;

// p[0..2] in lanes 0 to 2, lane 3 zero, entry by entry: a vector load of values just stored one by
// one would wait for the stores
V Load3(const float* p) { return V(_mm_setr_ps(p[0], p[1], p[2], 0.0f)); }

V Lane(V v, int i) { return V(_mm_permutevar_ps(v.v, _mm_set1_epi32(i))); }

}  // namespace

// Row by row in four-float lanes, each entry rounded as its scalar formula: the outer products
// take a third of the instructions of the entry by entry loops.
void RigidPointCurvature(const float f[3], const float q[3], float G[9]) {
    const float a = f[0] * q[0] + f[1] * q[1] + f[2] * q[2];
    const float fn = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    const float r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    const V zero(0.0f);
    if (!(fn > 0.0f) || !(r > 0.0f)) {
        for (int i = 0; i < 3; ++i) zero.StoreFirst(G + 3 * i, 3);
        return;
    }
    const V F = Load3(f), Q = Load3(q);
    // In the plane of f and q the eigenvalues are (|f||q| − a)/2 >= 0 along |q| f + |f| q and
    // −(|f||q| + a)/2 <= 0 along |q| f − |f| q; across it −a. With s = |f||q| each vector's length is
    // 2 r fn (s ± a), bounded away from zero on the branch that uses it.
    const float s = fn * r;
    if (a <= 0.0f) {
        // G plus the negative eigenvalue's part taken back: (s + a) / (4 r fn (s − a)) n nᵀ
        const V n = V(r) * F - V(fn) * Q;
        const V w((s + a) / (4.0f * r * fn * (s - a)));
        const V half(0.5f);
        for (int i = 0; i < 3; ++i) {
            // a in lane i, 0 elsewhere: a mask constant, no vector built through memory
            const V diagonal(_mm_and_ps(
                V(a).v, _mm_castsi128_ps(_mm_setr_epi32(i == 0 ? -1 : 0, i == 1 ? -1 : 0, i == 2 ? -1 : 0, 0))));
            ((half * (Lane(F, i) * Q + Lane(Q, i) * F) - diagonal) + (w * Lane(n, i)) * n).StoreFirst(G + 3 * i, 3);
        }
        return;
    }
    // only the positive eigenvalue is left: (s − a) / (4 r fn (s + a)) m mᵀ
    const V m = V(r) * F + V(fn) * Q;
    const V w((s - a) / (4.0f * r * fn * (s + a)));
    for (int i = 0; i < 3; ++i) ((w * Lane(m, i)) * m).StoreFirst(G + 3 * i, 3);
}

}  // namespace tavik
