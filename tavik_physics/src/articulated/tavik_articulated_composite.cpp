#include <articulated/tavik_articulated_composite.h>

namespace tavik::articulated {

namespace {

using V = Simd<float, 4>;

// M[i][j..j + 2] in lanes 0 to 2, lane 3 zero, entry by entry: the blocks are read right after
// AddCarried's three-float stores, which a vector load would wait for
V Row3(const Block6& M, int i, int j) { return V(_mm_setr_ps(M[i][j], M[i][j + 1], M[i][j + 2], 0.0f)); }

// M[i][j..j + 2] += v
void AddRow3(Block6& M, int i, int j, V v) { (Row3(M, i, j) + v).StoreFirst(&M[i][j], 3); }

}  // namespace

// Φ(d) = [I S; 0 I] with S = -[d]ₓ carries a column (v, ω) at a point to the point d further on:
// v + ω x d. C_p += Φᵀ C Φ = [C11, C11 S + C12; Sᵀ C11 + C21, Sᵀ (C11 S + C12) + C21 S + C22], a
// child's composite block moved to its parent's centre, d = x_c - x_p. Row by row in four-float
// lanes, each entry's sum in the order of its scalar formula (the k-th product added k-th).
void AddCarried(const Block6& C, const float* d, Block6& Cp) {
    // S = -[d]ₓ: S x = x x d
    const float S[3][3] = {{0, d[2], -d[1]}, {-d[2], 0, d[0]}, {d[1], -d[0], 0}};
    const V Srow[3] = {V(_mm_setr_ps(S[0][0], S[0][1], S[0][2], 0.0f)), V(_mm_setr_ps(S[1][0], S[1][1], S[1][2], 0.0f)),
                       V(_mm_setr_ps(S[2][0], S[2][1], S[2][2], 0.0f))};
    const V C11[3] = {Row3(C, 0, 0), Row3(C, 1, 0), Row3(C, 2, 0)};
    V X[3], Y[3], W[3];  // C11 S + C12, Sᵀ C11 + C21, Sᵀ X + C21 S + C22
    for (int i = 0; i < 3; ++i) {
        X[i] = ((Row3(C, i, 3) + V(C[i][0]) * Srow[0]) + V(C[i][1]) * Srow[1]) + V(C[i][2]) * Srow[2];
        Y[i] = ((Row3(C, 3 + i, 0) + V(S[0][i]) * C11[0]) + V(S[1][i]) * C11[1]) + V(S[2][i]) * C11[2];
    }
    for (int i = 0; i < 3; ++i) {
        const V Z = ((V(0.0f) + V(C[3 + i][0]) * Srow[0]) + V(C[3 + i][1]) * Srow[1]) + V(C[3 + i][2]) * Srow[2];
        W[i] = (((Z + Row3(C, 3 + i, 3)) + V(S[0][i]) * X[0]) + V(S[1][i]) * X[1]) + V(S[2][i]) * X[2];
    }
    for (int i = 0; i < 3; ++i) {
        AddRow3(Cp, i, 0, C11[i]);
        AddRow3(Cp, i, 3, X[i]);
        AddRow3(Cp, 3 + i, 0, Y[i]);
        AddRow3(Cp, 3 + i, 3, W[i]);
    }
}

}  // namespace tavik::articulated
