// The block SSOR sweeps over each operator form and the preconditioner's instances.
#include <tavik_core/linear_algebra/krylov/block_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/relaxation_traits.h>

#include <algorithm>

namespace tavik::krylov {

namespace {

constexpr int kB = 3;

// t[r] -= A(3k + r, c) out[c] over the columns c of block row k that lie left of (lower) or
// right of (upper) its diagonal block, r = 0 .. 2.
template <bool kLower, typename M>
void SubtractOffDiagonal(const M& A, const int* diagBegin, const int* diagEnd, int k, const float* out, float* t) {
    const int r0 = kB * k;
    if constexpr (details::IsDenseOperand<M>) {
        const int n = A.Rows();
        const float* a = A.data();
        const int64_t ld = A.LeadingDimension();
        const int c0 = kLower ? 0 : r0 + kB;
        const int c1 = kLower ? r0 : n;
        for (int r = 0; r < kB; ++r) {
            float acc = t[r];
            for (int c = c0; c < c1; ++c) acc -= a[c * ld + r0 + r] * out[c];
            t[r] = acc;
        }
    } else if constexpr (!details::IsBlockSparseOperand<M>) {
        for (int r = 0; r < kB; ++r) {
            const int rs = int(A._ptr[r0 + r]);
            const int k0 = kLower ? rs : rs + diagEnd[r0 + r];
            const int k1 = kLower ? rs + diagBegin[r0 + r] : int(A._ptr[r0 + r + 1]);
            float acc = t[r];
            for (int q = k0; q < k1; ++q) acc -= A._v[q] * out[A._idx[q]];
            t[r] = acc;
        }
    } else if constexpr (M::kBlockSize == kB) {
        const int rs = int(A._ptr[k]);
        const int count = int(A._ptr[k + 1]) - rs;
        const int q0 = kLower ? 0 : diagEnd[k];
        const int q1 = kLower ? diagBegin[k] : count;
        const auto* strip = A._v.data() + int64_t(kB) * kB * rs;
        for (int r = 0; r < kB; ++r) {
            const auto* row = strip + int64_t(r) * kB * count;
            float acc = t[r];
            for (int q = q0; q < q1; ++q) {
                const float* x = out + kB * A._idx[rs + q];
                for (int c = 0; c < kB; ++c) acc -= row[kB * q + c] * x[c];
            }
            t[r] = acc;
        }
    } else {
        // the 3 x 3 block row cuts across the stored 4 x 4 blocks: each scalar row is read from
        // its 4 x 4 block row, columns below 3k (lower) or from 3k + 3 on (upper)
        constexpr int W = M::kBlockSize;
        for (int r = 0; r < kB; ++r) {
            const int g = r0 + r;
            const int I = g / W;
            const int rs = int(A._ptr[I]);
            const int count = int(A._ptr[I + 1]) - rs;
            const auto* row = A._v.data() + int64_t(W) * W * rs + int64_t(g % W) * W * count;
            float acc = t[r];
            for (int q = 0; q < count; ++q) {
                const int first = W * A._idx[rs + q];
                const int c0 = kLower ? first : std::max(first, r0 + kB);
                const int c1 = kLower ? std::min(first + W, r0) : first + W;
                if (kLower && first >= r0) break;
                for (int c = c0; c < c1; ++c) acc -= row[W * q + c - first] * out[c];
            }
            t[r] = acc;
        }
    }
}

// y = W t for one 3 x 3 block stored by columns
inline void BlockProduct(const DiagonalBlock<float, kB>& W, const float* t, float* y) {
    const float* w = W.data();
    for (int r = 0; r < kB; ++r) y[r] = w[r] * t[0] + w[kB + r] * t[1] + w[2 * kB + r] * t[2];
}

// The two sweeps: after the forward one out = (D/w + L)^-1 in and t = (D/w) out; the backward
// one gives out = (D/w + U)^-1 s t with s = w (2 - w) / w.
template <typename M>
void ApplyBlockSsorOperator(const M& A, Span<const DiagonalBlock<float, kB>> W, const int* diagBegin,
                            const int* diagEnd, float* t, float omega, float middleScale, const float* in, float* out) {
    const int nb = int(W.size());
    const int n = kB * nb;
    std::copy(in, in + n, t);
    for (int k = 0; k < nb; ++k) {
        SubtractOffDiagonal<true>(A, diagBegin, diagEnd, k, out, t + kB * k);
        BlockProduct(W[size_t(k)], t + kB * k, out + kB * k);
    }
    const float s = omega * middleScale;
    const bool scale = !details::IsUnitFactor(s);
    // the 4 x 4 forms recompute the last block from the scaled t instead of scaling it
    constexpr bool kRecomputeLast = details::OperandBlockSize<M>() == 4;
    if (scale) {
        for (int i = 0; i < n; ++i) t[i] *= s;
        if (!kRecomputeLast && nb > 0)
            for (int i = n - kB; i < n; ++i) out[i] *= s;
    }
    for (int k = kRecomputeLast ? nb - 1 : nb - 2; k >= 0; --k) {
        SubtractOffDiagonal<false>(A, diagBegin, diagEnd, k, out, t + kB * k);
        BlockProduct(W[size_t(k)], t + kB * k, out + kB * k);
    }
}

// Compressed rows: for each scalar row, the entries left of its diagonal block's columns
// [c0, c0 + 3) and the position of the first entry right of them.
template <typename M>
void MakePositionArrays(const M& A, DynamicArray<int>& diagBegin, DynamicArray<int>& diagEnd) {
    const int n = A.Rows();
    for (int r = 0; r < n; ++r) {
        const int c0 = r - r % kB;
        const int rs = int(A._ptr[r]);
        const int re = int(A._ptr[r + 1]);
        const int* idx = A._idx.data();
        int p = int(std::lower_bound(idx + rs, idx + re, c0) - idx);
        diagBegin[r] = p - rs;
        while (p < re && idx[p] < c0 + kB) ++p;
        diagEnd[r] = p - rs;
    }
}

}  // namespace

template <typename T, int B, typename MatrixType>
BlockSSORPrec<T, B, MatrixType>::BlockSSORPrec(const MatrixType& A, T omega)
    : _omega(omega), _middleScale((T(2) - omega) / omega) {
    Update(A);
}

template <typename T, int B, typename MatrixType>
void BlockSSORPrec<T, B, MatrixType>::Update(const MatrixType& A) {
    _matrix = &A;
    const int n = A.Rows();
    if constexpr (details::IsBlockSparseOperand<MatrixType>) {
        const int blockRows = A.BlockRows();
        _diagBegin.resize(size_t(blockRows));
        _diagEnd.resize(size_t(blockRows));
        if constexpr (MatrixType::kBlockSize == B) {
            const int* idx = A._idx.data();
            for (int k = 0; k < blockRows; ++k) {
                const int rs = int(A._ptr[k]);
                const int re = int(A._ptr[k + 1]);
                const int p = int(std::lower_bound(idx + rs, idx + re, k) - idx);
                _diagBegin[k] = p - rs;
                // a block row without its diagonal block starts its upper part right there
                _diagEnd[k] = p - rs + (p < re && idx[p] == k ? 1 : 0);
            }
        }
    } else if constexpr (!details::IsDenseOperand<MatrixType>) {
        _diagBegin.resize(size_t(n));
        _diagEnd.resize(size_t(n));
        MakePositionArrays(A, _diagBegin, _diagEnd);
    }
    const int nb = n / B;
    _invDiagBlocks.resize(size_t(nb));
    const Span<DiagonalBlock<T, B>> blocks(_invDiagBlocks.data(), _invDiagBlocks.size());
    if (nb > 0) ExtractBlockDiagonal<T, B>(A, blocks);
    BatchedInverse<T, B>(blocks);
    if (!details::IsUnitFactor(_omega))
        for (DiagonalBlock<T, B>& block : blocks)
            for (int i = 0; i < B * B; ++i) block.data()[i] *= _omega;
    _scratch.Resize(n);
}

template <typename T, int B, typename MatrixType>
void BlockSSORPrec<T, B, MatrixType>::Solve(InVector in, OutVector out) const {
    ApplyBlockSsorOperator(*_matrix, InverseBlocks(), _diagBegin.data(), _diagEnd.data(), _scratch.data(), _omega,
                           _middleScale, in.data(), out.data());
}

template class BlockSSORPrec<float, 3, Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
template class BlockSSORPrec<float, 3, Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;
template class BlockSSORPrec<float, 3, SparseMatrix<float>>;
template class BlockSSORPrec<float, 3, SparseMatrixView<float const>>;
template class BlockSSORPrec<float, 3, BlockSparseMatrix<float, 3>>;
template class BlockSSORPrec<float, 3, BlockSparseMatrixView<float const, 3>>;
template class BlockSSORPrec<float, 3, BlockSparseMatrix<float, 4>>;
template class BlockSSORPrec<float, 3, BlockSparseMatrixView<float const, 4>>;

}  // namespace tavik::krylov
