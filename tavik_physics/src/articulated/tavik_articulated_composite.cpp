#include <articulated/tavik_articulated_composite.h>

namespace tavik::articulated {

// Φ(d) = [I S; 0 I] with S = -[d]ₓ carries a column (v, ω) at a point to the point d further on:
// v + ω x d. C_p += Φᵀ C Φ = [C11, C11 S + C12; Sᵀ C11 + C21, Sᵀ (C11 S + C12) + C21 S + C22], a
// child's composite block moved to its parent's centre, d = x_c - x_p.
void AddCarried(const Block6& C, const float* d, Block6& Cp) {
    // S = -[d]ₓ: S x = x x d
    const float S[3][3] = {{0, d[2], -d[1]}, {-d[2], 0, d[0]}, {d[1], -d[0], 0}};
    float X[3][3], Y[3][3], Z[3][3];  // C11 S + C12, Sᵀ C11 + C21, C21 S
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float x = C[i][3 + j], y = C[3 + i][j], z = 0;
            for (int k = 0; k < 3; ++k) {
                x += C[i][k] * S[k][j];
                y += S[k][i] * C[k][j];
                z += C[3 + i][k] * S[k][j];
            }
            X[i][j] = x, Y[i][j] = y, Z[i][j] = z;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float w = Z[i][j] + C[3 + i][3 + j];
            for (int k = 0; k < 3; ++k) w += S[k][i] * X[k][j];
            Cp[i][j] += C[i][j];
            Cp[i][3 + j] += X[i][j];
            Cp[3 + i][j] += Y[i][j];
            Cp[3 + i][3 + j] += w;
        }
}

}  // namespace tavik::articulated
