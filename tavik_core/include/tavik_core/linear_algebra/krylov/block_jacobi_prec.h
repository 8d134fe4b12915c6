#pragma once
// Point Jacobi (B = 1) and block Jacobi (B = 3, 4): the inverses of the B x B blocks along the
// main diagonal of an operator, applied block by block to a whole vector or to one worker's rows.
// Nothing refers back to the operator, so it may be built from a temporary one.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/krylov/diagonal_guard.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <type_traits>

namespace tavik::krylov {

template <typename T, int B>
class BlockJacobiPrec final : public Preconditioner<T> {
    static_assert(B == 1 || B == 3 || B == 4, "point Jacobi or 3 x 3 and 4 x 4 blocks");

public:
    using typename Preconditioner<T>::InVector;
    using typename Preconditioner<T>::OutVector;
    static constexpr int kPrecBlockSize = B;
    // 1 / A(k, k), or the inverse of the block at rows B k .. B k + B - 1
    using Element = std::conditional_t<B == 1, T, DiagonalBlock<T, B>>;

    // Empty until the first Update.
    BlockJacobiPrec() = default;

    // Replaces every block by the inverted diagonal (blocks) of A: rows(A) / B of them, a singular
    // block by the zero block; a zero or non-finite diagonal entry (B = 1) is taken as 1, with one
    // warning per Update. A is square: dense, compressed rows, block-sparse 3 or 4 (owning or
    // view) or an actor pseudo-matrix; rows past the last whole block get none. The array keeps
    // its capacity, so a refresh of the same size allocates nothing.
    template <typename M>
    void Update(const M& A);

    // out = D^-1 in for the rows(in) / B leading blocks (later rows of out untouched); in and out
    // may be one vector.
    void Solve(InVector in, OutVector out) const override;
    // The same on rows [info.rBegin, info.rEnd) only (multiples of B, else a failed check that
    // writes nothing); in and out are the whole vectors. Workers on disjoint ranges may call it
    // at once.
    void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const override;
    // Jacobi for B = 1, BlockJacobi for B = 3 and 4.
    PreconditionerType GetType() const override {
        return B == 1 ? PreconditionerType::Jacobi : PreconditionerType::BlockJacobi;
    }

    // The inverted diagonal (blocks) in diagonal order.
    Span<const Element> InverseBlocks() const { return Span<const Element>(_invBlocks.data(), _invBlocks.size()); }
    // Blocks the array can hold without allocating.
    size_t Capacity() const { return _invBlocks.capacity(); }

private:
    DynamicArray<Element> _invBlocks;
};

template <typename T, int B>
template <typename M>
void BlockJacobiPrec<T, B>::Update(const M& A) {
    const int count = A.Rows() / B;
    _invBlocks.resize(size_t(count));
    const Span<Element> blocks(_invBlocks.data(), _invBlocks.size());
    if constexpr (B == 1) {
        ExtractDiagonal<T>(A, blocks);
        details::TakeUnusableDiagonalAsOne(blocks, "Jacobi");
        ArrayInverts(blocks);
    } else {
        if (count > 0) ExtractBlockDiagonal<T, B>(A, blocks);
        BatchedInverse<T, B>(blocks);
    }
}

extern template class BlockJacobiPrec<float, 1>;
extern template class BlockJacobiPrec<float, 3>;
extern template class BlockJacobiPrec<float, 4>;
extern template class BlockJacobiPrec<double, 1>;
extern template class BlockJacobiPrec<double, 3>;
extern template class BlockJacobiPrec<double, 4>;

}  // namespace tavik::krylov
