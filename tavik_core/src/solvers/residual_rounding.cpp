/*
 * Computes, for every row of a matrix A, the Euclidean norm of that row after each column j has
 * been scaled by s(j), that is sqrt(sum over j of (A(i, j) s(j))^2). One visitor picks a loop by
 * storage form: compressed rows, 3 x 3 blocks in SIMD lanes, other block sizes, or element access
 * for the rest. Each path reads the stored values directly and writes one root per scalar row into
 * out.
 */
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/residual_rounding.h>
#include <tavik_core/utils/simd.h>

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <variant>

namespace tavik {

// s is indexed by column with no size check, so it needs an entry for every column of A. It must
// not view out, which is cleared before s is read.
void RoundingSpreadRows(const OwningMatrixVariant<float>& A, Span<const float> s, ActorSnle::Vector& out) {
    std::visit(
        [&](const auto& m) {
            using M = std::remove_cvref_t<decltype(m)>;
            const int rows = m.Rows();
            if (out.Rows() != rows) out.Resize(rows);
            // The last branch accumulates straight into out and relies on these zeros; the sparse
            // branches overwrite each row.
            for (int i = 0; i < rows; ++i) out(i) = 0;
            if constexpr (std::is_same_v<M, SparseMatrix<float>>) {
                for (int i = 0; i < rows; ++i) {
                    float sum = 0;
                    // A row holding 3 and 2 in columns where s is 1 and 2 gives terms 3 and 4,
                    // hence 5; an empty row gives 0.
                    for (int k = m._ptr[size_t(i)]; k < m._ptr[size_t(i) + 1]; ++k) {
                        const float t = m._v[size_t(k)] * s[size_t(m._idx[size_t(k)])];
                        sum = std::fma(t, t, sum);
                    }
                    out(i) = std::sqrt(sum);
                }
            } else if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>>) {
                // the three rows of a block row side by side in lanes: each row's sum takes its
                // terms in the order of the scalar loop below
                using V4 = Simd<float, 4>;
                const float* valuesEnd = m._v.data() + m._v.size();
                for (int bi = 0; bi + 1 < int(m._ptr.size()); ++bi) {
                    const int begin = m._ptr[size_t(bi)], n = m._ptr[size_t(bi) + 1] - begin;
                    const float* strip = m._v.data() + size_t(9 * begin);
                    V4 sum(0.0f);
                    for (int k = 0; k < n; ++k) {
                        V4 col[3];
                        // Block k's rows lie 3 n floats apart: with begin = 2, n = 2 and k = 1
                        // they start at values 21, 27 and 33.
                        details::BlockColumns3(strip + 3 * k, 3 * ptrdiff_t(n), valuesEnd, col);
                        const float* sk = s.data() + size_t(3 * m._idx[size_t(begin + k)]);
                        for (int c = 0; c < 3; ++c) {
                            const V4 t = col[c] * V4(sk[c]);
                            sum = Fma(t, t, sum);
                        }
                    }
                    alignas(16) float roots[4];
                    Sqrt(sum).Store(roots);
                    // The fourth lane belongs to no row and is dropped.
                    for (int r = 0; r < 3; ++r) out(3 * bi + r) = roots[r];
                }
            } else if constexpr (requires { M::kBlockSize; }) {
                constexpr int B = M::kBlockSize;
                for (int bi = 0; bi + 1 < int(m._ptr.size()); ++bi) {
                    const int begin = m._ptr[size_t(bi)], n = m._ptr[size_t(bi) + 1] - begin;
                    for (int r = 0; r < B; ++r) {
                        // row r of the block row: its B n values side by side
                        const float* v = m._v.data() + size_t(B * B * begin + r * B * n);
                        float sum = 0;
                        for (int k = 0; k < n; ++k) {
                            const float* col = s.data() + size_t(B * m._idx[size_t(begin + k)]);
                            for (int c = 0; c < B; ++c) {
                                const float t = v[B * k + c] * col[c];
                                sum = std::fma(t, t, sum);
                            }
                        }
                        out(B * bi + r) = std::sqrt(sum);
                    }
                }
            } else {
                for (int j = 0; j < m.Cols(); ++j)
                    for (int i = 0; i < rows; ++i) {
                        const float t = m(i, j) * s[size_t(j)];
                        out(i) = std::fma(t, t, out(i));
                    }
                // Roots wait until all columns are summed, as out holds squares until then.
                for (int i = 0; i < rows; ++i) out(i) = std::sqrt(out(i));
            }
        },
        A);
}

}  // namespace tavik
