#pragma once
// The sparse L D L^T front: analyses and factors a symmetric block-sparse (B = 3, 4) or sparse
// (B = 1) matrix with the supernodal multifrontal factorization in the matrix's own block order,
// and solves with the factor. A changed operator is factored anew by Refactor, which keeps the
// analysis while the pattern stays the same.
//
// Status after construction: 0 usable; > 0 the number of zero or non-finite pivots met (negative
// pivots are legal); < 0 the matrix was refused before analysis (not square, a block column out of
// range, or a block row without its diagonal block), with an error logged.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/elimination_tree.h>
#include <tavik_core/linear_algebra/frontal_organizer.h>
#include <tavik_core/linear_algebra/assembly_helper.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/linear_algebra/supernodal_storage.h>

#include <memory>

namespace tavik {
template <typename Scalar, int W>
struct FactorRoom;
}  // namespace tavik

namespace tavik::krylov {

template <typename Scalar, int B, typename IndexType>
class SparseLDLt {
    static_assert(std::is_same_v<Scalar, float> && std::is_same_v<IndexType, int>, "only the float, int front exists");

public:
    static constexpr int kPanelWidth = 96;
    using BlockView = typename ::tavik::details::BlockSparseMatrixViewType_<Scalar const, B, int, int>::Type;
    using SparseView = typename SparseMatrixViewType_<Scalar const, int, int>::type;
    using VectorView = Matrix<Scalar, -1, 1, Direction::ColMajor, Ownership::View, 0>;

    // Analyses and factors A (both triangles stored, every block row with its diagonal block) and
    // writes the status above into `status`.
    SparseLDLt(const BlockView& A, int& status);
    // The sparse matrix viewed with block size 1.
    SparseLDLt(const SparseView& A, int& status)
        requires(B == 1);
    ~SparseLDLt();
    SparseLDLt(const SparseLDLt&) = delete;
    SparseLDLt& operator=(const SparseLDLt&) = delete;

    // The symbolic analysis of A's pattern in its own order; the factor values are left unset.
    // Returns 0, or a negative status (logged) for a refused matrix, which keeps no analysis.
    int Initialize(const BlockView& A);

    // Factors A in place of the factored matrix and returns the status as the constructor does; the
    // analysis is kept when A stores the same blocks as the analysed matrix, else redone.
    int Refactor(const BlockView& A);
    int Refactor(const SparseView& A)
        requires(B == 1);

    // x := A^-1 x for a vector of Rows() entries. Returns 0; with a failed factorization it
    // logs "Factorization error prevents to compute the solution." and with a vector of another
    // length an error naming both lengths, returns non-zero and leaves x as it is.
    int LeftSolveInPlace(VectorView& x) const;
    // The same with the caller's scratch of at least SolveScratchSize() scalars (else refused
    // with an error, x left as it is), so that warm solves allocate nothing; solves that run at
    // once on one factor each pass their own.
    int LeftSolveInPlace(VectorView& x, Span<Scalar> scratch) const;
    size_t SolveScratchSize() const { return 2 * static_cast<size_t>(n); }

    int Rows() const { return n; }
    int Status() const { return status; }
    const SymbolicEliminationTree* Tree() const { return tree.get(); }
    const LMatrix<Scalar, kPanelWidth>* Factor() const { return factor.get(); }

private:
    // the values of A into the analysed factor: 0, or the number of zero or non-finite pivots
    int FactorValues(const BlockView& A);

    int n = 0;
    // the analysed block pattern (row starts, block columns)
    DynamicArray<int> analysedPtr;
    DynamicArray<int> analysedIdx;
    std::unique_ptr<SymbolicEliminationTree> tree;
    std::unique_ptr<FrontalOrganizer> organizer;
    std::unique_ptr<LMatrix<Scalar, kPanelWidth>> factor;
    std::unique_ptr<AssemblyHelper> assembly;
    // the factorization's front stack and scratch, kept from one factorization to the next
    std::unique_ptr<FactorRoom<Scalar, kPanelWidth>> room;
    DynamicArray<int> permutation;
    DynamicArray<int> inversePermutation;
    int status = 0;
};

extern template class SparseLDLt<float, 1, int>;
extern template class SparseLDLt<float, 3, int>;
extern template class SparseLDLt<float, 4, int>;

}  // namespace tavik::krylov
