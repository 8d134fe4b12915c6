#pragma once
// Internal: the definitions of the diagonal and block-diagonal extraction declared in
// matrix_operations.h, included only where their instances are compiled.
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace tavik {

template <typename T>
void ArrayInverts(Span<T> values) {
    const int n = isize(values);
    if (n == 0) return;
    ParallelForRange("Inverts", 0, n, 8192, 2147483647, [values](int first, int last) {
        for (int i = first; i < last; ++i) values[i] = T(1) / values[i];
    });
}

namespace krylov {

namespace details {

template <typename M>
inline constexpr bool kIsBlockSparse = requires { M::kBlockSize; };
template <typename M>
inline constexpr bool kIsVariant = false;
template <typename... A>
inline constexpr bool kIsVariant<std::variant<A...>> = true;

// Scalar rows of an operand: BS x block rows, the row count, or the actor matrix's rows.
template <typename M>
int OperandRows(const M& A) {
    if constexpr (kIsVariant<M>) return GetNumRows(A);
    else return A.Rows();
}

// Position of the first block of column `col` in [first, last) of the index array, or last.
template <typename Idx>
int FindLinear(const Idx& idx, int first, int last, int col) {
    for (int k = first; k < last; ++k)
        if (idx[k] == col) return k;
    return last;
}

// Adds the diagonals of the stored diagonal blocks of a block-sparse coupling block into the
// actor-local diag, over the rows it shares with the actor; false when the block is not
// block-sparse of size B.
template <int B, typename T, typename Scalar>
bool TryExtractDiagonalBlockSparse(const ActorPseudoMatrix<Scalar>& pseudo, int rOffset,
                                   const MatrixViewVariant<Scalar>& I, Span<T> diag) {
    constexpr int kIndex = B == 3 ? 0 : 1;
    if (I.index() != kIndex) return false;
    const auto& m = std::get<kIndex>(I);
    const int rowsA = pseudo.Rows();
    for (int R = std::max((pseudo.offset - rOffset) / B, 0); R < m.BlockRows(); ++R) {
        // actor-local row of the block row's first row
        const int E = rOffset + B * R - pseudo.offset;
        if (E >= rowsA) break;
        const int first = m._ptr[R];
        const int last = m._ptr[R + 1];
        const int* idx = m._idx.data();
        int k = int(std::lower_bound(idx + first, idx + last, R) - idx);
        // an unsorted row can hide the block from the bisection
        if (k == last || idx[k] != R) k = FindLinear(m._idx, first, last, R);
        if (k == last || E < -(B - 1)) continue;
        for (int d = std::max(-E, 0); d < B && E + d < rowsA; ++d)
            diag[E + d] += T(m._v[m.ValueIndex(R, k - first, d, d)]);
    }
    return true;
}

// diag[j] += I(j, j) over the rows where the coupling block I (first row rOffset) overlaps the
// actor; I must sit on the actor's diagonal.
template <typename T, typename Scalar>
void AddCouplingDiagonal(const ActorPseudoMatrix<Scalar>& pseudo, int rOffset, int cOffset,
                         const MatrixViewVariant<Scalar>& interactionMatrix, Span<T> diag) {
    const int offset = pseudo.offset;
    const int rowsA = pseudo.Rows();
    const int colsA = GetNumCols(pseudo.actorMatrix);
    const bool reaches = rOffset < offset + rowsA && cOffset < offset + colsA &&
                         offset < rOffset + GetNumRows(interactionMatrix) &&
                         offset < cOffset + GetNumCols(interactionMatrix);
    if (!reaches) return;
    const bool onDiagonal =
        rOffset == cOffset && GetNumRows(interactionMatrix) == GetNumCols(interactionMatrix);
    TAVIK_DETAIL_CHECK(onDiagonal,
                       "rOffset == cOffset && GetNumRows(interactionMatrix) == GetNumCols(interactionMatrix)",
                       "Unsupported interaction matrix layout.");
    if (!onDiagonal) return;
    const int first = std::max(offset, rOffset);
    const int last = std::min(offset + rowsA, rOffset + GetNumRows(interactionMatrix));
    if (interactionMatrix.index() == 2) {
        const auto& m = std::get<2>(interactionMatrix);
        for (int g = first; g < last; ++g) diag[g - offset] += T(m(g - rOffset, g - rOffset));
    } else if (interactionMatrix.index() == 3) {
        const auto& m = std::get<3>(interactionMatrix);
        for (int g = first; g < last; ++g) diag[g - offset] += T(m(g - rOffset, g - rOffset));
    } else if (!TryExtractDiagonalBlockSparse<3>(pseudo, rOffset, interactionMatrix, diag)) {
        TryExtractDiagonalBlockSparse<4>(pseudo, rOffset, interactionMatrix, diag);
    }
}

// The zero result of GetBlockDiagonal: B x B, or n x n for B = -1.
template <typename S, int B>
DiagonalBlock<S, B> ZeroBlock(int n) {
    DiagonalBlock<S, B> block;
    if constexpr (B == -1) {
        if (n > 0) {
            block.Resize(n, n);
            block.SetZero();
        }
    }
    return block;
}

// Copies the entries of rows and columns [i, i + n) of a block-sparse operand into `out`.
template <typename M, typename Out>
void FillBlockDiagonalBlockSparse(const M& A, int i, int n, Out& out) {
    constexpr int BS = M::kBlockSize;
    // aligned whole block: one search in its block row
    if (n == BS && i % BS == 0) {
        const int R = i / BS;
        const int first = A._ptr[R];
        const int k = FindLinear(A._idx, first, A._ptr[R + 1], R);
        if (k == A._ptr[R + 1]) return;
        for (int r = 0; r < BS; ++r)
            for (int c = 0; c < BS; ++c) out(r, c) = A._v[A.ValueIndex(R, k - first, r, c)];
        return;
    }
    for (int e = 0; e < n;) {
        const int f = i + e;
        const int R = f / BS;
        const int a0 = f % BS;
        const int h = std::min(BS - a0, n - e);
        int copied = 0;
        for (int k = A._ptr[R]; k < A._ptr[R + 1] && copied < n; ++k) {
            const int t = A._idx[k];
            // scalar columns of the block that fall in [i, i + n)
            const int c0 = std::max(BS * t, i);
            const int c1 = std::min(BS * t + BS, i + n);
            for (int c = c0; c < c1; ++c)
                for (int j = 0; j < h; ++j) out(e + j, c - i) = A._v[A.ValueIndex(R, k - A._ptr[R], a0 + j, c - BS * t)];
            copied += std::max(c1 - c0, 0);
        }
        e += h;
    }
}

// The same for compressed rows: each row scanned in stored order until n entries are found.
template <typename M, typename Out>
void FillBlockDiagonalSparse(const M& A, int i, int n, Out& out) {
    for (int r = 0; r < n; ++r) {
        int found = 0;
        for (int k = A._ptr[i + r]; k < A._ptr[i + r + 1] && found < n; ++k) {
            const int c = A._idx[k] - i;
            if (c < 0 || c >= n) continue;
            out(r, c) = A._v[k];
            ++found;
        }
    }
}

// The n x n block at (i, i) of one actor or coupling matrix.
template <int B, typename M>
DiagonalBlock<OperandScalar<M>, B> BlockOfStorage(const M& A, int i, int n) {
    using S = OperandScalar<M>;
    DiagonalBlock<S, B> out = ZeroBlock<S, B>(n);
    if constexpr (kIsBlockSparse<M>) {
        FillBlockDiagonalBlockSparse(A, i, n, out);
    } else if constexpr (tavik::details::kIsDenseMatrix<M>) {
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) out(r, c) = A(i + r, i + c);
    } else {
        FillBlockDiagonalSparse(A, i, n, out);
    }
    return out;
}

// The actor's block plus the parts of the diagonal coupling blocks that fall in it.
template <int B, typename Scalar>
DiagonalBlock<Scalar, B> PseudoBlock(const ActorPseudoMatrix<Scalar>& pseudo, int i, int n) {
    DiagonalBlock<Scalar, B> result = GetBlockDiagonal<B>(pseudo.actorMatrix, i, n);
    // island row of the block's first row
    const int l = pseudo.offset + i;
    for (const auto& coupling : pseudo.interactionMatrices) {
        const int rOffset = coupling.rOffset;
        const int cOffset = coupling.cOffset;
        const MatrixViewVariant<Scalar>& anyMat = coupling.matrix;
        if (!(std::max(rOffset, cOffset) < l + n && l < rOffset + GetNumRows(anyMat) &&
              l < cOffset + GetNumCols(anyMat)))
            continue;
        const bool onDiagonal = rOffset == cOffset && GetNumRows(anyMat) == GetNumCols(anyMat);
        TAVIK_DETAIL_CHECK(onDiagonal, "rOffset == cOffset && GetNumRows(anyMat) == GetNumCols(anyMat)",
                           "Unsupported interaction matrix layout.");
        if (!onDiagonal) continue;
        // the overlap: first island row u, w rows
        const int u = std::max(rOffset, l);
        const int w = std::min(l + n, rOffset + GetNumRows(anyMat)) - u;
        if (w == B) {
            result += GetBlockDiagonal<B>(anyMat, u - rOffset, B);
        } else {
            const DiagonalBlock<Scalar, -1> part = GetBlockDiagonal<-1>(anyMat, u - rOffset, w);
            const int k = u - l;
            for (int c = 0; c < w; ++c)
                for (int r = 0; r < w; ++r) result(k + r, k + c) += part(r, c);
        }
    }
    return result;
}

// The diagonal of one actor or coupling matrix, up to min(rows, columns).
template <typename T, typename M>
void StorageDiagonal(const M& A, Span<T> diag) {
    if constexpr (kIsBlockSparse<M>) {
        constexpr int BS = M::kBlockSize;
        const int m = std::min(A.BlockRows(), A.BlockCols());
        for (int R = 0; R < m; ++R) {
            const int first = A._ptr[R];
            const int k = FindLinear(A._idx, first, A._ptr[R + 1], R);
            for (int a = 0; a < BS; ++a)
                diag[BS * R + a] = k == A._ptr[R + 1] ? T(0) : T(A._v[A.ValueIndex(R, k - first, a, a)]);
        }
    } else if constexpr (tavik::details::kIsDenseMatrix<M>) {
        const int m = std::min(A.Rows(), A.Cols());
        for (int r = 0; r < m; ++r) diag[r] = T(A(r, r));
    } else {
        const int m = std::min(A.Rows(), A.Cols());
        for (int r = 0; r < m; ++r) {
            const int k = FindLinear(A._idx, A._ptr[r], A._ptr[r + 1], r);
            diag[r] = k == A._ptr[r + 1] ? T(0) : T(A._v[k]);
        }
    }
}

// block = its inverse, a singular block the zero block.
template <typename T, int B>
void InvertInPlace(DiagonalBlock<T, B>& block) {
    DiagonalBlock<T, B> inverse;
    if constexpr (B == 3) tavik::details::Inverse3x3(block, inverse);
    else tavik::details::Inverse4x4(block, inverse);
    block = inverse;
}

}  // namespace details

template <typename T, typename M>
void ExtractDiagonal(const M& A, Span<T> diag) {
    if constexpr (details::kIsVariant<M>) {
        std::visit([&](const auto& m) { details::StorageDiagonal(m, diag); }, A);
    } else if constexpr (details::kIsPseudo<M>) {
        ExtractDiagonal(A.actorMatrix, diag);
        for (const auto& coupling : A.interactionMatrices)
            details::AddCouplingDiagonal(A, coupling.rOffset, coupling.cOffset, coupling.matrix, diag);
    } else {
        details::StorageDiagonal(A, diag);
    }
}

template <int B, typename M>
DiagonalBlock<OperandScalar<M>, B> GetBlockDiagonal(const M& A, int i, int n) {
    if constexpr (details::kIsVariant<M>) {
        return std::visit([&](const auto& m) { return details::BlockOfStorage<B>(m, i, n); }, A);
    } else if constexpr (details::kIsPseudo<M>) {
        static_assert(B > 0, "the block of an actor has a fixed size");
        return details::PseudoBlock<B>(A, i, n);
    } else {
        return details::BlockOfStorage<B>(A, i, n);
    }
}

template <typename T, int B, typename M>
void ExtractBlockDiagonal(const M& A, Span<DiagonalBlock<T, B>> blocks) {
    static_assert(std::is_same_v<T, OperandScalar<M>>, "blocks of the operand's scalar");
    const int nb = details::OperandRows(A) / B;
    if (nb == 0) return;
    // about 9216 block entries per chunk
    constexpr int C = B == 3 ? 1024 : 576;
    ParallelForRange("ExtractBlockDiagonal", 0, nb, std::min(nb, C), nb, [&](int first, int last) {
        for (int k = first; k < last; ++k) blocks[k] = GetBlockDiagonal<B>(A, B * k, B);
    });
}

template <typename T, int B>
void BatchedInverse(Span<DiagonalBlock<T, B>> blocks) {
    const int n = isize(blocks);
    if (n == 0) return;
    // about 15000 / B^3 blocks per chunk
    constexpr int C = 15000 / (B * B * B);
    ParallelForRange("BatchedInverse", 0, n, std::min(n, C), n, [blocks](int first, int last) {
        for (int k = first; k < last; ++k) details::InvertInPlace<T, B>(blocks[k]);
    });
}

template <typename T, int B>
void ApplyBlockDiagonal(Span<const DiagonalBlock<T, B>> blocks,
                        Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0> in,
                        Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0> out) {
    const int nb = in.Rows() / B;
    const T* x = in.data();
    T* y = out.data();
    // a block reads its own segment before writing it, so only a shifted overlap needs a copy
    Matrix<T, -1, 1> copy;
    const bool overlap = x != y && x < y + out.Rows() && y < x + in.Rows();
    if (overlap) {
        copy = in;
        x = copy.data();
    }
    for (int b = 0; b < nb; ++b) {
        const T* M = blocks[b].data();
        const T* xb = x + B * b;
        T* yb = y + B * b;
        if constexpr (B == 4) {
            // column j of the block scaled by x_j, one four-lane vector per column
            using V = Simd<T, 4>;
            V acc = Fma(V::LoadUnaligned(M), V(xb[0]), V(T(0)));
            acc = Fma(V::LoadUnaligned(M + 4), V(xb[1]), acc);
            acc = Fma(V::LoadUnaligned(M + 8), V(xb[2]), acc);
            acc = Fma(V::LoadUnaligned(M + 12), V(xb[3]), acc);
            acc.StoreUnaligned(yb);
        } else {
            T acc[B];
            for (int r = 0; r < B; ++r) acc[r] = std::fma(M[r], xb[0], T(0));
            for (int j = 1; j < B; ++j)
                for (int r = 0; r < B; ++r) acc[r] = std::fma(M[j * B + r], xb[j], acc[r]);
            for (int r = 0; r < B; ++r) yb[r] = acc[r];
        }
    }
}

}  // namespace krylov

}  // namespace tavik
