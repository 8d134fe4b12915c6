#pragma once
// The polar decomposition F = R S of one 3 x 3 matrix in closed form, rows in lanes 0 to 2 of
// 4-lane registers (lane 3 ignored on input, 0 on output).
#include <tavik/nd_array.h>
#include <tavik_core/utils/simd.h>

namespace tavik {

// R = sum u_i v_i^T and S = sum sigma_i v_i v_i^T from the eigenvectors v_i of F^T F (descending
// eigenvalues lambda_i, sigma_i = sqrt(max(lambda_i, 0))), u_i = unit(F v_i), u_2 = u_0 x u_1.
// With det F < 0 the reflection goes onto v_2, so R is then a reflection and S stays positive
// semi-definite. Directions F maps to (nearly) zero fall back to (1, 0, 0) and a perpendicular.
void LeftPolarDecomposition3x3(const NdArray<Simd<float, 4>, 3>& F, NdArray<Simd<float, 4>, 3>& R,
                               NdArray<Simd<float, 4>, 3>& S);

}  // namespace tavik
