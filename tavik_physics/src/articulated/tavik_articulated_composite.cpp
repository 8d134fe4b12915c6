#include <articulated/tavik_articulated_composite.h>

namespace tavik::articulated {

namespace {

using V = Simd<float, 8>;

// row i of M in lanes 0 to 5; lanes 6 and 7 hold the next row's first entries, or zero past the block
V Row(const Block6& M, int i) { return i < 5 ? V::LoadUnaligned(&M[size_t(i)][0]) : V::LoadFirst(&M[5][0], 6); }

// lanes 0 to 2 of a, 3 to 5 of b
V Halves(V a, V b) { return V(_mm256_blend_ps(a.v, b.v, 0x38)); }

}  // namespace

// Φ(d) = [I S; 0 I] with S = -[d]ₓ carries a column (v, ω) at a point to the point d further on:
// v + ω x d. C_p += Φᵀ C Φ = [C11, X; Sᵀ C11 + C21, Sᵀ X + C21 S + C22] with X = C11 S + C12, a
// child's composite block moved to its parent's centre, d = x_c - x_p. Whole rows of six in eight
// lanes, the halves a row keeps unchanged blended back in; each entry's sum in the order of its
// scalar formula (the k-th product added k-th).
void AddCarried(const Block6& C, const float* d, Block6& Cp) {
    // S = -[d]ₓ: S x = x x d; Sk's row k in lanes 3 to 5, beside the right half of a row
    const float S[3][3] = {{0, d[2], -d[1]}, {-d[2], 0, d[0]}, {d[1], -d[0], 0}};
    V Sk[3];
    for (int k = 0; k < 3; ++k) Sk[k] = V(_mm256_setr_ps(0, 0, 0, S[k][0], S[k][1], S[k][2], 0, 0));
    // T_i = [C11, X] row i
    V T[3];
    for (int i = 0; i < 3; ++i) {
        const V R = Row(C, i);
        const V X = ((R + V(C[i][0]) * Sk[0]) + V(C[i][1]) * Sk[1]) + V(C[i][2]) * Sk[2];
        T[i] = Halves(R, X);
        (Row(Cp, i) + T[i]).StoreFirst(&Cp[size_t(i)][0], 6);
    }
    // [Y, W] row i = [C21, Z + C22] + Σ_k S[k][i] T_k, Z = C21 S
    for (int i = 0; i < 3; ++i) {
        const V R = Row(C, 3 + i);
        const V Z = ((V(0.0f) + V(C[3 + i][0]) * Sk[0]) + V(C[3 + i][1]) * Sk[1]) + V(C[3 + i][2]) * Sk[2];
        const V B = Halves(R, Z + R);
        const V YW = ((B + V(S[0][i]) * T[0]) + V(S[1][i]) * T[1]) + V(S[2][i]) * T[2];
        (Row(Cp, 3 + i) + YW).StoreFirst(&Cp[size_t(3 + i)][0], 6);
    }
}

}  // namespace tavik::articulated
