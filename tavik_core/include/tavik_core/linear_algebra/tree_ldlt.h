#pragma once
// L D L^T of a symmetric block-sparse matrix whose blocks join its rows into a forest: block rows
// that follow each other with one pattern form a node, and nodes eliminated leaves first, each
// after its children, make no fill (Parter, SIAM Review 3, 1961), so a chain or tree of bodies is
// factored and solved in time linear in its nodes. Each node keeps its Schur complement S_v
// factored densely and F_v = S_v^-1 A_vp for its parent p:
//   S_p = A_pp - sum over children v of A_pv S_v^-1 A_vp,
//   forward  z_p -= F_v^T z_v, then y_v = S_v^-1 z_v (children first),
//   backward x_v = y_v - F_v x_p (parents first).
// Like the dense factorization, only the lower triangle is read (stored blocks above the diagonal
// are ignored) and pivots are not exchanged.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <cstdint>

namespace tavik {

class TreeLdlt {
public:
    using Block3View = BlockSparseMatrixView<const float, 3>;
    using Block4View = BlockSparseMatrixView<const float, 4>;
    using SparseView = SparseMatrixView<const float>;

    // Analyses A's pattern and keeps it: returns whether it is a forest of two nodes or more, every
    // block row holding its diagonal block (else nothing can be factored until the next Analyse).
    bool Analyse(const Block3View& A) { return AnalysePattern(PatternOf(A)); }
    bool Analyse(const Block4View& A) { return AnalysePattern(PatternOf(A)); }
    bool Analyse(const SparseView& A) { return AnalysePattern(PatternOf(A)); }
    // Whether A has the block size, offsets and block columns the last Analyse took.
    bool HasPatternOf(const Block3View& A) const { return SamePattern(PatternOf(A)); }
    bool HasPatternOf(const Block4View& A) const { return SamePattern(PatternOf(A)); }
    bool HasPatternOf(const SparseView& A) const { return SamePattern(PatternOf(A)); }
    // Whether the last Analyse found a forest.
    bool IsForest() const { return _forest; }

    // Factors A, of the analysed pattern and a forest: returns 0, or the number of rejected pivots
    // (p or 1 / p not finite, or |p| <= eps |a(i, i)|) of the first node that had any, after logging
    // "Matrix is singular or needs pivoting."; the factors are then unusable.
    int Factorize(const Block3View& A) { return FactorizePattern(PatternOf(A)); }
    int Factorize(const Block4View& A) { return FactorizePattern(PatternOf(A)); }
    int Factorize(const SparseView& A) { return FactorizePattern(PatternOf(A)); }
    // x = A^-1 x over Rows() entries, with usable factors.
    void SolveInPlace(float* x) const;

    int Rows() const { return _n; }
    int NumNodes() const { return static_cast<int>(_order.size()); }

private:
    // A's arrays with block size B; CSR is block size 1, whose strip layout is its own.
    struct Pattern {
        int B = 0;
        int blockRows = 0;
        int blockCols = 0;
        const int* ptr = nullptr;
        const int* idx = nullptr;
        const float* v = nullptr;
    };
    template <typename View>
    static Pattern PatternOf(const View& A) {
        if constexpr (requires { View::kBlockSize; })
            return {View::kBlockSize, A.BlockRows(), A.BlockCols(), A._ptr.data(), A._idx.data(), A._v.data()};
        else return {1, A.Rows(), A.Cols(), A._ptr.data(), A._idx.data(), A._v.data()};
    }
    bool AnalysePattern(const Pattern& A);
    bool SamePattern(const Pattern& A) const;
    int FactorizePattern(const Pattern& A);
    void Gather(const Pattern& A);
    // S_p -= F_v^T D_v^-1 ... for node v: Y = L_v^-1 F_v, S_p -= Y^T D_v^-1 Y, F_v = L_v^-T D_v^-1 Y
    void Eliminate(int v);

    // the analysed pattern
    int _B = 0;
    int _blockCols = 0;
    DynamicArray<int> _ptr;
    DynamicArray<int> _idx;
    bool _forest = false;

    int _n = 0;
    // per block row: its node
    DynamicArray<int> _nodeOfBlockRow;
    // per node (numbered by rows): first scalar row (one more entry: n), parent (-1: a root), and
    // where its S_v (d_v x d_v) and F_v (d_v x d_p) start in _values, both column-major
    DynamicArray<int> _rowStart;
    DynamicArray<int> _parent;
    DynamicArray<int64_t> _sStart;
    DynamicArray<int64_t> _fStart;
    // nodes in elimination order, every child before its parent
    DynamicArray<int> _order;
    DynamicArray<float> _values;
    // Gather's copies in A's order: _values[_gatherTo[e]] = A.v[_gatherFrom[e]]
    DynamicArray<int32_t> _gatherTo;
    DynamicArray<int32_t> _gatherFrom;
    // per scalar row i: the position of a(i, i) in A's values, whose size is the pivots' reference
    DynamicArray<int32_t> _diagonalFrom;
};

// For equivalence tests: while alive, the calling thread's LDLT solves leave out the tree route.
class ScopedTreeLdltOff {
public:
    ScopedTreeLdltOff();
    ~ScopedTreeLdltOff();
    ScopedTreeLdltOff(const ScopedTreeLdltOff&) = delete;
    ScopedTreeLdltOff& operator=(const ScopedTreeLdltOff&) = delete;

private:
    bool _previous;
};

// Whether the calling thread's LDLT solves may take the tree route (no ScopedTreeLdltOff alive).
bool TreeLdltAllowed();

}  // namespace tavik
