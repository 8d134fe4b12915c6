// The block-Jacobi products and the preconditioner's instances.
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd.h>

namespace tavik::krylov {

namespace {

// out[i] = d[i] in[i] for i < n, a full SIMD register at a time
template <typename T>
void ScaleEntries(const T* d, const T* in, T* out, int n) {
    using V = Simd<T, 32 / sizeof(T)>;
    // A register holds 32 bytes: 8 floats or 4 doubles. For 10 floats, one register covers entries
    // 0 to 7 and the scalar loop does the last two.
    constexpr int W = V::kWidth;
    int i = 0;
    // Unaligned access is needed because the concurrent solve passes pointers shifted by an
    // arbitrary first row.
    for (; i + W <= n; i += W) (V::LoadUnaligned(d + i) * V::LoadUnaligned(in + i)).StoreUnaligned(out + i);
    for (; i < n; ++i) out[i] = d[i] * in[i];
}

}  // namespace

template <typename T, int B>
void BlockJacobiPrec<T, B>::Solve(InVector in, OutVector out) const {
    if constexpr (B == 1) {
        ScaleEntries(_invBlocks.data(), in.data(), out.data(), in.Rows());
    } else {
        ApplyBlockDiagonal<T, B>(InverseBlocks(), in, out);
    }
}

// Applies the inverse to rows [rBegin, rEnd) only and writes nothing outside them, so workers with
// disjoint ranges can share one output vector. Ranges that together cover all rows give the same
// product as Solve.
template <typename T, int B>
void BlockJacobiPrec<T, B>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    const int rowBegin = info.rBegin;
    const int rowEnd = info.rEnd;
    if constexpr (B > 1) {
        const bool aligned = rowBegin % kPrecBlockSize == 0 && rowEnd % kPrecBlockSize == 0;
        TAVIK_DETAIL_CHECK(aligned, "rowBegin % kPrecBlockSize == 0 && rowEnd % kPrecBlockSize == 0",
                           "The start and end rows must be a multiple of the preconditioner block size");
        // A range that cuts through a block leaves its part of the output untouched.
        if (!aligned) return;
    }
    if (rowBegin == rowEnd) return;
    const int rows = rowEnd - rowBegin;
    if constexpr (B == 1) {
        ScaleEntries(_invBlocks.data() + rowBegin, in.data() + rowBegin, out.data() + rowBegin, rows);
    } else {
        // Rows become block indices here: with B = 3 and rows 6 to 15, the subspan starts at block
        // 2 and holds 3 blocks, matching the 9 rows in both vectors.
        ApplyBlockDiagonal<T, B>(InverseBlocks().subspan(size_t(rowBegin / B), size_t(rows / B)),
                                 InVector(in.data() + rowBegin, rows), OutVector(out.data() + rowBegin, rows));
    }
}

template class BlockJacobiPrec<float, 1>;
template class BlockJacobiPrec<float, 3>;
template class BlockJacobiPrec<float, 4>;
template class BlockJacobiPrec<double, 1>;
template class BlockJacobiPrec<double, 3>;
template class BlockJacobiPrec<double, 4>;

}  // namespace tavik::krylov
