// The island matrix as one block-sparse matrix, and the condensation that picks the assembled
// form: the coupling blocks summed pairwise in list order into one block-sparse matrix in island
// coordinates, then each actor's block rows merged with it, block row by block row.
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

#include "island_assembly_inl.h"

namespace tavik {

namespace {

template <typename T, int B>
using BlockView = BlockSparseMatrixView<T const, B>;

// A block-sparse view whose block (i, j) stands at block (rowOffset / B + i, colOffset / B + j)
// of the island (offsets in scalar rows and columns).
template <typename T, int B>
struct PlacedBlocks {
    int rowOffset = 0;
    int colOffset = 0;
    BlockView<T, B> view;
};

template <typename T, int B>
BlockView<T, B> ViewOf(const BlockSparseMatrix<T, B>& m) {
    return m.AsConstView();
}

// The block-sparse view of a blockable compressed-row view: the pattern re-blocked into `structure`
// and the values read in place (their order is already the strip order).
template <typename T, int B>
BlockView<T, B> ReblockedView(const SparseMatrixView<T const>& m, BlockViewStructure<B>& structure) {
    structure = BlockedStructure<B>(m.Cols(), m._ptr, m._idx);
    const int numValues = structure.ptr.back() * B * B;
    return BlockView<T, B>(structure.numBlockCols, details::SpanCI<const int>(structure.ptr),
                           details::SpanCI<const int>(structure.idx), details::SpanCI<const T>(m._v.data(), numValues));
}

// Block row r of the island from a placed view: empty outside its block rows.
template <typename T, int B>
details::BlockRowRef<T> BlockRowOf(const PlacedBlocks<T, B>& p, int r) {
    const int k = r - p.rowOffset / B;
    const int shift = p.colOffset / B;
    if (k < 0 || k >= p.view.BlockRows()) return {nullptr, nullptr, 0, shift};
    const int begin = p.view._ptr[k];
    return {p.view._idx.data() + begin, p.view._v.data() + size_t(begin) * B * B, p.view._ptr[k + 1] - begin, shift};
}

// A + C in island coordinates: block rows before both are empty, block rows both cover are merged
// (A's value + C's), then the block rows of the one that ends last.
template <typename T, int B>
BlockSparseMatrix<T, B> SumPlacedBlockSparseMatrices(const PlacedBlocks<T, B>& A, const PlacedBlocks<T, B>& C) {
    const int a1 = A.rowOffset / B;
    const int a2 = C.rowOffset / B;
    const int e1 = a1 + A.view.BlockRows();
    const int e2 = a2 + C.view.BlockRows();
    const int blockCols = std::max(A.colOffset / B + A.view.BlockCols(), C.colOffset / B + C.view.BlockCols());
    DynamicArray<int> ptr;
    DynamicArray<int> idx;
    DynamicArray<T> v;
    ptr.reserve(size_t(std::max(e1, e2)) + 1);
    ptr.resize(size_t(std::min(a1, a2)) + 1, 0);
    idx.reserve(size_t(A.view.NumNonZeroBlocks()) + size_t(C.view.NumNonZeroBlocks()));
    v.reserve(idx.capacity() * B * B);
    std::vector<details::BlockRun> runs;
    runs.reserve(size_t(A.view.MaxBlockRowLength()) + size_t(C.view.MaxBlockRowLength()));
    for (int r = std::min(a1, a2); r < std::min(e1, e2); ++r) {
        details::MergeBlockRows<B>(BlockRowOf(A, r), BlockRowOf(C, r), runs, idx, v);
        ptr.emplace_back(isize(idx));
    }
    const PlacedBlocks<T, B>& last = e1 < e2 ? C : A;
    for (int r = std::min(e1, e2); r < std::max(e1, e2); ++r) {
        details::MergeBlockRows<B>(BlockRowOf(last, r), details::BlockRowRef<T>{}, runs, idx, v);
        ptr.emplace_back(isize(idx));
    }
    return BlockSparseMatrix<T, B>(blockCols, std::move(ptr), std::move(idx), std::move(v));
}

// Appends the block rows of the actor block P at island block row actorBlockRowOffset, each
// merged with the same block row of the coupling sum S (actor value + coupling value). The
// actors must come in row order.
template <typename T, int B>
void AppendActorBlockRows(int actorBlockRowOffset, DynamicArray<int>& outPointers, DynamicArray<int>& outColIndices,
                          DynamicArray<T>& outValues, BlockView<T, B> P, BlockView<T, B> S) {
    TAVIK_CHECK(isize(outPointers) == actorBlockRowOffset + 1);
    if (isize(outPointers) != actorBlockRowOffset + 1) return;
    const int o = actorBlockRowOffset;
    const int n = P.BlockRows();
    const int m = S.BlockRows();
    // block rows no coupling touches: the block in bulk, offsets and columns shifted
    if (o >= m || S._ptr[std::min(m, o + n)] <= S._ptr[o]) {
        TAVIK_CHECK(
            !outPointers.empty(),
            "Pointers should not be empty. The calling function must have added the first value (always zero).");
        if (outPointers.empty()) return;
        details::AppendSum(outPointers, Span<const int>(P._ptr.data() + 1, size_t(n)), outPointers.back());
        details::AppendSum(outColIndices, Span<const int>(P._idx.data(), P._idx.size()), o);
        outValues.append(P._v.begin(), P._v.end());
        return;
    }
    std::vector<details::BlockRun> runs;
    runs.reserve(size_t(P.MaxBlockRowLength()) + size_t(S.MaxBlockRowLength()));
    const PlacedBlocks<T, B> actor{B * o, B * o, P};
    const PlacedBlocks<T, B> coupling{0, 0, S};
    for (int r = o; r < o + n; ++r) {
        details::MergeBlockRows<B>(BlockRowOf(actor, r), BlockRowOf(coupling, r), runs, outColIndices, outValues);
        outPointers.emplace_back(isize(outColIndices));
    }
}

// Whether one block passes the test of IsBlockable<B>.
template <int B, typename T>
bool IsBlockableMatrix(const MatrixViewVariant<T>& matrix) {
    return std::visit(
        [](const auto& m) {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, BlockView<T, B>>)
                return true;
            else if constexpr (std::is_same_v<M, SparseMatrixView<T const>>)
                return IsBlockable<B>(m);
            else if constexpr (details::kIsDenseMatrix<M>)
                return m.Rows() % B == 0 && m.Cols() % B == 0;
            else
                return false;
        },
        matrix);
}

}  // namespace

template <typename Scalar>
template <int B>
bool IslandOperators<Scalar>::IsBlockable() const {
    for (const InteractionMatrix& c : _interactionMatrices)
        if (c.rOffset % B != 0 || c.cOffset % B != 0 || c.matrix.valueless_by_exception() ||
            !IsBlockableMatrix<B>(c.matrix))
            return false;
    for (const ActorMatrix& actor : _actorMatrices)
        if (actor.second.valueless_by_exception() || !IsBlockableMatrix<B>(actor.second)) return false;
    return true;
}

template <typename Scalar>
template <int B>
BlockSparseMatrix<Scalar, B> IslandOperators<Scalar>::FullBlockSparseMatrix() const {
    using Result = BlockSparseMatrix<Scalar, B>;
    const int N = Rows();
    if ((!_actorMatrices.empty() && N % B != 0) || !IsBlockable<B>()) return Result();

    // the views below refer into these lists: capacity for every coupling, so nothing moves
    std::vector<PlacedBlocks<Scalar, B>> placed;
    std::vector<BlockViewStructure<B>> structures;
    std::vector<Result> converted;
    placed.reserve(_interactionMatrices.size());
    structures.reserve(_interactionMatrices.size());
    converted.reserve(_interactionMatrices.size());
    for (const InteractionMatrix& c : _interactionMatrices) {
        const int kind = int(c.matrix.index());
        if (kind == (B == 3 ? 0 : 1)) {
            placed.push_back({c.rOffset, c.cOffset, std::get<BlockView<Scalar, B>>(c.matrix)});
        } else if (kind == 3) {
            converted.push_back(ToBlockSparseMatrix<B>(std::get<3>(c.matrix), false));
            placed.push_back({c.rOffset, c.cOffset, ViewOf(converted.back())});
        } else if (kind == 2) {
            structures.emplace_back();
            placed.push_back(
                {c.rOffset, c.cOffset, ReblockedView<Scalar, B>(std::get<2>(c.matrix), structures.back())});
        } else {
            TAVIK_CHECK(false, "Unexpected matrix type.");
            return Result();
        }
    }

    // S = ((C0 + C1) + C2) + ... in island coordinates
    Result S;
    if (placed.size() == 1) {
        S = SumPlacedBlockSparseMatrices<Scalar, B>({0, 0, BlockView<Scalar, B>()}, placed[0]);
    } else if (placed.size() >= 2) {
        S = SumPlacedBlockSparseMatrices(placed[0], placed[1]);
        for (size_t k = 2; k < placed.size(); ++k)
            S = SumPlacedBlockSparseMatrices<Scalar, B>({0, 0, ViewOf(S)}, placed[k]);
    }

    int64_t numValues = int64_t(S.NumNonZeroBlocks()) * B * B;
    for (const ActorMatrix& actor : _actorMatrices) numValues += details::NumStoredValues(actor.second);
    DynamicArray<int> outPointers;
    DynamicArray<int> outColIndices;
    DynamicArray<Scalar> outValues;
    outPointers.reserve(size_t(N / B) + 1);
    outColIndices.reserve(size_t(numValues / (B * B)));
    outValues.reserve(size_t(numValues));
    outPointers.emplace_back(0);
    const BlockView<Scalar, B> couplingSum = ViewOf(S);
    for (const ActorMatrix& actor : _actorMatrices) {
        const int o = actor.first / B;
        const int kind = int(actor.second.index());
        if (kind == (B == 3 ? 0 : 1)) {
            AppendActorBlockRows<Scalar, B>(o, outPointers, outColIndices, outValues,
                                            std::get<BlockView<Scalar, B>>(actor.second), couplingSum);
        } else if (kind == 3) {
            const Result dense = ToBlockSparseMatrix<B>(std::get<3>(actor.second), false);
            AppendActorBlockRows<Scalar, B>(o, outPointers, outColIndices, outValues, ViewOf(dense), couplingSum);
        } else if (kind == 2) {
            BlockViewStructure<B> structure;
            const BlockView<Scalar, B> view = ReblockedView<Scalar, B>(std::get<2>(actor.second), structure);
            AppendActorBlockRows<Scalar, B>(o, outPointers, outColIndices, outValues, view, couplingSum);
        } else {
            TAVIK_CHECK(false, "Unexpected matrix type.");
            return Result();
        }
    }
    return Result(N / B, std::move(outPointers), std::move(outColIndices), std::move(outValues));
}

template <typename Scalar>
OwningMatrixVariant<Scalar> IslandOperators<Scalar>::CondenseFullMatrix() const {
    using Variant = OwningMatrixVariant<Scalar>;
    if (IsBlockable<3>()) return Variant(std::in_place_index<0>, FullBlockSparseMatrix<3>());
    if (IsBlockable<4>()) return Variant(std::in_place_index<1>, FullBlockSparseMatrix<4>());
    SparseMatrix<Scalar> S = FullSparseMatrix();
    if (tavik::IsBlockable<3>(S)) return Variant(std::in_place_index<0>, ToBlockSparseMatrix<3>(S));
    if (tavik::IsBlockable<4>(S)) return Variant(std::in_place_index<1>, ToBlockSparseMatrix<4>(S));
    return Variant(std::in_place_index<2>, std::move(S));
}

template bool IslandOperators<float>::IsBlockable<3>() const;
template bool IslandOperators<float>::IsBlockable<4>() const;
template bool IslandOperators<double>::IsBlockable<3>() const;
template bool IslandOperators<double>::IsBlockable<4>() const;
template BlockSparseMatrix<float, 3> IslandOperators<float>::FullBlockSparseMatrix<3>() const;
template BlockSparseMatrix<float, 4> IslandOperators<float>::FullBlockSparseMatrix<4>() const;
template BlockSparseMatrix<double, 3> IslandOperators<double>::FullBlockSparseMatrix<3>() const;
template BlockSparseMatrix<double, 4> IslandOperators<double>::FullBlockSparseMatrix<4>() const;
template OwningMatrixVariant<float> IslandOperators<float>::CondenseFullMatrix() const;
template OwningMatrixVariant<double> IslandOperators<double>::CondenseFullMatrix() const;

}  // namespace tavik
