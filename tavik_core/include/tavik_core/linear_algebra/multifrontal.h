#pragma once
// Supernodal multifrontal L D L^T of a symmetric block-sparse matrix, without pivoting: the
// factorization of one subtree of the supernodal forest on a stack of fronts, and the solve with
// the finished factor. Templated on the block size B, the scalar and the panel width W; the
// instances (table at the end) are compiled in multifrontal_<scalar>.cpp, the definitions live in
// the *_inl.h headers that only those files include.
//
// The factor stores, per supernode, the unit lower multipliers below the diagonal and the
// reciprocal pivots 1/d on it. Negative pivots are legal; a zero or non-finite pivot is counted.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/assembly_helper.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/elimination_tree.h>
#include <tavik_core/linear_algebra/frontal_organizer.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/supernodal_storage.h>

#include <memory>

namespace tavik {

template <typename Scalar, int B>
using MultifrontalMatrix = typename details::BlockSparseMatrixViewType_<Scalar const, B, int, int>::Type;
template <typename Scalar>
using MultifrontalVector = Matrix<Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// The two dense steps of one supernode, with a scratch of W x W scalars made once.
template <typename Scalar, int W>
class FrontManipulator {
public:
    static constexpr int kCapacity = W * W;

    FrontManipulator();

    // Factors the stair block in place into L (below the diagonal) and 1/d (on it), left-looking
    // by panels of W columns. Returns the number of zero or non-finite pivots.
    int ToLD(StairMatrixView<Scalar, W>& view);
    // front (-)= L21 D L21^T of the factored block, front order = rows - cols of the block; with
    // `overwrite` the front's old contents are ignored.
    void RankNUpdate(StairMatrixView<Scalar, W>& view, Front<W, true>& front, bool overwrite);

private:
    std::unique_ptr<Scalar[]> _scratch;
};

// What a subtree factorization works in, kept by the factor's owner from call to call so that a
// warm factorization allocates nothing: the front stack's buffer and entries, and the
// manipulator with its scratch. One room serves one factorization at a time.
template <typename Scalar, int W>
struct FactorRoom {
    struct FrontData {
        int supernode;
        Scalar* data;
        uint64_t size;
    };

    DynamicArray<Scalar> stack;
    DynamicArray<FrontData> entries;
    FrontManipulator<Scalar, W> manipulator;
};

// Extend-add of the first child to finish: fills the whole parent block `parentL` (each block
// column from its diagonal block down) and the whole parent front from the child's update
// matrix, zero elsewhere. The parent front's storage either ends where the child's does (the
// child is expanded in place, front stack) or does not overlap it. The child is used up.
template <int B, typename Scalar, int W>
void ExpandIntoParent(Front<W, true>& child, StairMatrixView<Scalar, W> parentL, Front<W, true>& parent,
                      Span<const IndexRange> ranges);
// Extend-add of every later child: adds the child's update matrix into `parentL` and the parent
// front, which do not overlap it.
template <int B, typename Scalar, int W>
void AssembleIntoParent(Front<W, true>& child, StairMatrixView<Scalar, W> parentL, Front<W, true>& parent,
                        Span<const IndexRange> ranges);

// Factors the supernodes of the subtree of `root` into L, children before parents. A is the
// matrix the tree, the organizer and the assembly map were built from. A non-empty workspace
// (the root's updateSize scalars) receives the root's update matrix. Returns the number of zero
// or non-finite pivots met. The room grows to what the subtree needs and keeps it.
template <int B, typename Scalar, int W>
int FactorSubtree(const SymbolicEliminationTree& tree, const FrontalOrganizer& organizer, LMatrix<Scalar, W>& L,
                  const MultifrontalMatrix<Scalar, B>& A, const AssemblyHelper& assembly, int root,
                  Span<Scalar> workspace, FactorRoom<Scalar, W>& room);

// x := D^-1 L^-1 x and x := L^-T x for a vector in factor order (n = B columnStarts[S] scalars);
// `work` holds at least the largest front's rows.
template <int B, typename Scalar, int W>
void ForwardElimination(const SymbolicEliminationTree& tree, const LMatrix<Scalar, W>& L, Scalar* x, Scalar* work);
template <int B, typename Scalar, int W>
void BackSubstitution(const SymbolicEliminationTree& tree, const LMatrix<Scalar, W>& L, Scalar* x, Scalar* work);

// b := A^-1 b with the finished factor; block k of the factor order is block permutation[k] of
// b. b must hold B columnStarts[S] scalars (the caller checks), `scratch` twice as many: each
// concurrent solve with one factor passes its own.
template <int B, typename Scalar, int W>
void MultiFrontalSolveInPlace(const SymbolicEliminationTree& tree, const FrontalOrganizer& organizer,
                              const LMatrix<Scalar, W>& L, Span<const int> permutation, MultifrontalVector<Scalar> b,
                              Span<Scalar> scratch);

// The instances: one row per (B, scalar, W).
#define TAVIK_MULTIFRONTAL_FLOAT_INSTANCES(X) \
    X(1, float, 96)                           \
    X(3, float, 96)                           \
    X(4, float, 96)                           \
    X(3, float, 6)
#define TAVIK_MULTIFRONTAL_DOUBLE_INSTANCES(X) \
    X(1, double, 96)                           \
    X(2, double, 96)                           \
    X(3, double, 96)                           \
    X(4, double, 96)                           \
    X(1, double, 6)                            \
    X(3, double, 6)

#define TAVIK_MULTIFRONTAL_INSTANCE(prefix, B, Scalar, W)                                                           \
    prefix template void ExpandIntoParent<B, Scalar, W>(Front<W, true>&, StairMatrixView<Scalar, W>,                 \
                                                        Front<W, true>&, Span<const IndexRange>);                    \
    prefix template void AssembleIntoParent<B, Scalar, W>(Front<W, true>&, StairMatrixView<Scalar, W>,               \
                                                          Front<W, true>&, Span<const IndexRange>);                  \
    prefix template int FactorSubtree<B, Scalar, W>(const SymbolicEliminationTree&, const FrontalOrganizer&,         \
                                                    LMatrix<Scalar, W>&, const MultifrontalMatrix<Scalar, B>&,       \
                                                    const AssemblyHelper&, int, Span<Scalar>,                        \
                                                    FactorRoom<Scalar, W>&);                                         \
    prefix template void ForwardElimination<B, Scalar, W>(const SymbolicEliminationTree&, const LMatrix<Scalar, W>&, \
                                                          Scalar*, Scalar*);                                         \
    prefix template void BackSubstitution<B, Scalar, W>(const SymbolicEliminationTree&, const LMatrix<Scalar, W>&,   \
                                                        Scalar*, Scalar*);                                           \
    prefix template void MultiFrontalSolveInPlace<B, Scalar, W>(const SymbolicEliminationTree&,                      \
                                                                const FrontalOrganizer&, const LMatrix<Scalar, W>&,  \
                                                                Span<const int>, MultifrontalVector<Scalar>,     \
                                                                Span<Scalar>);
#define TAVIK_MULTIFRONTAL_EXTERN(B, Scalar, W) TAVIK_MULTIFRONTAL_INSTANCE(extern, B, Scalar, W)
TAVIK_MULTIFRONTAL_FLOAT_INSTANCES(TAVIK_MULTIFRONTAL_EXTERN)
TAVIK_MULTIFRONTAL_DOUBLE_INSTANCES(TAVIK_MULTIFRONTAL_EXTERN)
#undef TAVIK_MULTIFRONTAL_EXTERN

extern template class FrontManipulator<float, 96>;
extern template class FrontManipulator<float, 6>;
extern template class FrontManipulator<double, 96>;
extern template class FrontManipulator<double, 6>;

}  // namespace tavik
