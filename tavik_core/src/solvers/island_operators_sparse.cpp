// The island matrix as one compressed-row matrix: the coupling blocks summed pairwise in list
// order into one matrix in island coordinates, then each actor's rows merged with it.
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <variant>
#include <vector>

#include "island_assembly_inl.h"

namespace tavik {

namespace {

template <typename T>
using View = SparseMatrixView<T const>;

// A compressed-row view whose row k is island row rowOffset + k and column j island column
// colOffset + j.
template <typename T>
struct Placed {
    int rowOffset = 0;
    int colOffset = 0;
    View<T> view;
};

// A view of the three arrays, made under the size checks of the compressed-row matrix.
template <typename T, typename Ptr, typename Idx, typename Values>
View<T> CheckedView(int cols, const Ptr& ptr, const Idx& idx, const Values& v) {
    return View<T>(cols, details::SpanCI<const int>(ptr.data(), int(ptr.size())),
                   details::SpanCI<const int>(idx.data(), int(idx.size())),
                   details::SpanCI<const T>(v.data(), int(v.size())));
}

template <typename T>
View<T> CheckedView(const SparseMatrix<T>& m) {
    return CheckedView<T>(m.Cols(), m._ptr, m._idx, m._v);
}

// The block in compressed rows: a sparse view as it is, a block-sparse or dense one converted
// (every entry of a stored block, every dense entry in its own orientation) into `owned`, which
// keeps the conversion alive and in place.
template <typename T>
View<T> AsCompressedRows(const MatrixViewVariant<T>& matrix, std::deque<SparseMatrix<T>>& owned) {
    return std::visit(
        [&](const auto& m) -> View<T> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, View<T>>) {
                return CheckedView<T>(m.Cols(), m._ptr, m._idx, m._v);
            } else if constexpr (details::kIsDenseMatrix<M>) {
                return CheckedView(owned.emplace_back(ToSparseMatrix(m, false)));
            } else {
                return CheckedView(owned.emplace_back(ToSparseMatrix(m)));
            }
        },
        matrix);
}

// Row r of the island from a placed view: empty outside its rows.
template <typename T>
details::RowRef<T> RowOf(const Placed<T>& p, int r) {
    const int k = r - p.rowOffset;
    if (k < 0 || k >= p.view.Rows()) return {nullptr, nullptr, 0, p.colOffset};
    const int begin = p.view._ptr[k];
    return {p.view._idx.data() + begin, p.view._v.data() + begin, p.view._ptr[k + 1] - begin, p.colOffset};
}

// A + B in island coordinates (offsets (0, 0)): rows before both are empty, rows both cover are
// merged (A's value + B's), then the rows of the one that ends last.
template <typename T>
SparseMatrix<T> SumPlacedSparseMatrices(const Placed<T>& A, const Placed<T>& B) {
    const int endA = A.rowOffset + A.view.Rows();
    const int endB = B.rowOffset + B.view.Rows();
    const int lo = std::min(A.rowOffset, B.rowOffset);
    const int mid = std::min(endA, endB);
    const int hi = std::max(endA, endB);
    const int cols = std::max(A.view.Cols() + A.colOffset, B.view.Cols() + B.colOffset);
    DynamicArray<int> ptr;
    DynamicArray<int> idx;
    DynamicArray<T> v;
    ptr.reserve(size_t(hi) + 1);
    ptr.resize(size_t(lo) + 1, 0);
    idx.reserve(size_t(A.view.NumNonZeros()) + size_t(B.view.NumNonZeros()));
    v.reserve(idx.capacity());
    for (int r = lo; r < mid; ++r) {
        details::MergeRows(RowOf(A, r), RowOf(B, r), idx, v);
        ptr.emplace_back(isize(idx));
    }
    const Placed<T>& last = endA < endB ? B : A;
    for (int r = mid; r < hi; ++r) {
        details::MergeRows(RowOf(last, r), details::RowRef<T>{}, idx, v);
        ptr.emplace_back(isize(idx));
    }
    return SparseMatrix<T>(cols, std::move(ptr), std::move(idx), std::move(v));
}

// Appends the rows of the actor block K at island offset actorOffset, each merged with the same
// row of the coupling sum M (actor value + coupling value). The actors must come in row order.
template <typename T>
void AppendActorRows(int actorOffset, DynamicArray<int>& outPointers, DynamicArray<int>& outColIndices,
                     DynamicArray<T>& outValues, View<T> K, View<T> M) {
    TAVIK_CHECK(isize(outPointers) == actorOffset + 1);
    if (isize(outPointers) != actorOffset + 1) return;
    const int o = actorOffset;
    const int R = K.Rows();
    const int RM = M.Rows();
    // rows no coupling touches: the block in bulk, offsets and columns shifted
    if (o >= RM || M._ptr[std::min(RM, o + R)] == M._ptr[o]) {
        TAVIK_CHECK(!outPointers.empty(),
                    "This array should not be empty because the calling function adds the first value (always zero).");
        if (outPointers.empty()) return;
        details::AppendSum(outPointers, Span<const int>(K._ptr.data() + 1, size_t(R)), outPointers.back());
        details::AppendSum(outColIndices, Span<const int>(K._idx.data(), K._idx.size()), o);
        outValues.append(K._v.begin(), K._v.end());
        return;
    }
    const Placed<T> actor{o, o, K};
    const Placed<T> coupling{0, 0, M};
    for (int r = o; r < o + R; ++r) {
        details::MergeRows(RowOf(actor, r), RowOf(coupling, r), outColIndices, outValues);
        outPointers.emplace_back(isize(outColIndices));
    }
}

}  // namespace

template <typename Scalar>
SparseMatrix<Scalar> IslandOperators<Scalar>::FullSparseMatrix() const {
    const int n = Rows();
    std::deque<SparseMatrix<Scalar>> owned;
    std::vector<Placed<Scalar>> couplings;
    couplings.reserve(_interactionMatrices.size());
    for (const InteractionMatrix& c : _interactionMatrices)
        couplings.push_back({c.rOffset, c.cOffset, AsCompressedRows(c.matrix, owned)});

    // M = ((C0 + C1) + C2) + ... in island coordinates
    SparseMatrix<Scalar> M;
    for (const Placed<Scalar>& c : couplings) M = SumPlacedSparseMatrices(Placed<Scalar>{0, 0, CheckedView(M)}, c);
    owned.clear();

    // an upper bound of the entries, exact when none coincide
    int64_t count = M.NumNonZeros();
    for (const ActorMatrix& actor : _actorMatrices) count += details::NumStoredValues(actor.second);
    DynamicArray<int> outPointers;
    DynamicArray<int> outColIndices;
    DynamicArray<Scalar> outValues;
    outPointers.reserve(size_t(n) + 1);
    outPointers.emplace_back(0);
    outColIndices.reserve(size_t(count));
    outValues.reserve(size_t(count));
    const View<Scalar> couplingSum = CheckedView(M);
    for (const ActorMatrix& actor : _actorMatrices) {
        std::deque<SparseMatrix<Scalar>> converted;
        AppendActorRows(actor.first, outPointers, outColIndices, outValues, AsCompressedRows(actor.second, converted),
                        couplingSum);
    }
    return SparseMatrix<Scalar>(n, std::move(outPointers), std::move(outColIndices), std::move(outValues));
}

template SparseMatrix<float> IslandOperators<float>::FullSparseMatrix() const;
template SparseMatrix<double> IslandOperators<double>::FullSparseMatrix() const;

}  // namespace tavik
