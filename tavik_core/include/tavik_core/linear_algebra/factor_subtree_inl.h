#pragma once
// Definition of the subtree factorization: supernodes in postorder, each assembled from the
// matrix, factored, turned into its front and carried into its parent by extend-add. Fronts wait
// on a stack carved downwards out of one buffer sized by the organizer (Duff and Reid, "The
// multifrontal solution of indefinite sparse symmetric linear equations", TOMS 1983). Included
// only by the multifrontal instance files.
#include <tavik_core/linear_algebra/extend_add_inl.h>
#include <tavik_core/linear_algebra/front_manipulator_inl.h>
#include <tavik_core/linear_algebra/multifrontal.h>

#include <algorithm>
#include <memory>

namespace tavik {

// The live fronts of one subtree factorization, the top one lowest in memory, in the buffer and
// entries of a kept room.
template <typename Scalar, int W>
class FrontStack {
public:
    using FrontData = typename FactorRoom<Scalar, W>::FrontData;

    FrontStack(const EliminationTree& tree, const FrontalOrganizer& organizer, int root, Span<Scalar> workspace,
               FactorRoom<Scalar, W>& room)
        : _root(root), _workspace(workspace), _costs(organizer.costs.data()), _entries(room.entries) {
        const uint64_t bufferSize = organizer.costs[root].stackSize;
        if (room.stack.size() < bufferSize) room.stack.resize_noinit(bufferSize);
        _top = room.stack.data() + bufferSize;
        _entries.clear();
        _entries.reserve(static_cast<size_t>(tree.subtreeHeights[root]) + 2);
        _entries.emplace_back(FrontData{-1, nullptr, 0});
    }

    // The front of s and whether it was made now (on the workspace for a root given one).
    std::pair<FrontData, bool> GetOrPushFront(int s) {
        if (_entries.back().supernode == s) return {_entries.back(), false};
        const uint64_t size = _costs[s].updateSize;
        Scalar* data;
        if (s == _root && !_workspace.empty()) {
            data = _workspace.data();
        } else {
            _top -= size;
            data = _top;
        }
        _entries.emplace_back(FrontData{s, data, size});
        return {_entries.back(), true};
    }

    // Returns the top front's memory and everything below it; the values stay readable.
    void PopFront() {
        const FrontData& e = _entries.back();
        if (!(e.supernode == _root && !_workspace.empty())) _top = e.data + e.size;
        _entries.resize(_entries.size() - 1);
    }

private:
    int _root;
    Span<Scalar> _workspace;
    Scalar* _top;
    const FrontalOrganizer::Costs* _costs;
    DynamicArray<FrontData>& _entries;
};

namespace details::multifrontal {

template <typename Scalar, int W>
StairMatrixView<Scalar, W> ViewOf(LMatrix<Scalar, W>& L, int s) {
    const auto& info = L.shape.infos[s];
    return {L.data.get() + info.offset, info.rows, info.cols, std::min<uint64_t>(info.cols, W)};
}

}  // namespace details::multifrontal

// Adds the transposed stored blocks of the columns of s into its block of the factor; with
// `zeroFirst` every block column is first cleared from its diagonal block down.
template <int B, typename Scalar, int W>
void AssembleSupernodeL(LMatrix<Scalar, W>& L, const AssemblyHelper& assembly, const MultifrontalMatrix<Scalar, B>& A,
                        int s, bool zeroFirst) {
    const auto& info = L.shape.infos[s];
    if (LShape<W>::StoredSize(info.rows, info.cols) == 0) return;
    const StairMatrixView<Scalar, W> view = details::multifrontal::ViewOf(L, s);
    const auto& records = assembly.destinations;
    const int first = assembly.columnStarts[s];
    const int numColumns = int(info.cols) / B;
    const Scalar* values = A._v.data();
    for (int jj = 0; jj < numColumns; ++jj) {
        const FrontColumn<Scalar> column = details::multifrontal::StairColumn(view, jj * B);
        if (zeroFirst) details::multifrontal::ZeroColumn<B>(column);
        const int j = first + jj;
        const int r = assembly.permutation[j];
        const int o = A._ptr[r];
        const int blocks = A._ptr[r + 1] - o;
        for (const auto& e : records.NodeTargets(j)) {
            // scalar column c of the block column gets row c of the stored block M: M^T
            const Scalar* M = values + ptrdiff_t(o) * B * B + ptrdiff_t(e.entry) * B;
            for (int c = 0; c < B; ++c) {
                Scalar* to = column.data + ptrdiff_t(c) * column.leadingDimension + e.destination * B;
                const Scalar* row = M + ptrdiff_t(c) * blocks * B;
                for (int a = 0; a < B; ++a) to[a] += row[a];
            }
        }
    }
}

template <int B, typename Scalar, int W>
int FactorSubtree(const SymbolicEliminationTree& tree, const FrontalOrganizer& organizer, LMatrix<Scalar, W>& L,
                  const MultifrontalMatrix<Scalar, B>& A, const AssemblyHelper& assembly, int root,
                  Span<Scalar> workspace, FactorRoom<Scalar, W>& room) {
    using details::multifrontal::ViewOf;
    FrontStack<Scalar, W> stack(tree, organizer, root, workspace, room);
    FrontManipulator<Scalar, W>& manipulator = room.manipulator;
    const auto [first, end] = tree.SubtreeRange(root);
    int bad = 0;
    for (int s = first; s < end; ++s) {
        const auto [f, made] = stack.GetOrPushFront(s);
        StairMatrixView<Scalar, W> view = ViewOf(L, s);
        Front<W, true> front = Front<W, true>::Below(f.data + f.size, view.rows - view.cols);
        // nothing has reached the block or the front of a leaf yet
        const bool fresh = tree.children.NodeTargets(s).empty();
        AssembleSupernodeL<B>(L, assembly, A, s, fresh);
        bad += manipulator.ToLD(view);
        manipulator.RankNUpdate(view, front, fresh);
        if (s == root) break;
        stack.PopFront();
        const int p = tree.parents[s];
        const auto [g, parentMade] = stack.GetOrPushFront(p);
        StairMatrixView<Scalar, W> parentView = ViewOf(L, p);
        Front<W, true> parentFront = Front<W, true>::Below(g.data + g.size, parentView.rows - parentView.cols);
        const Span<const IndexRange> ranges = organizer.ranges.NodeTargets(s);
        if (parentMade) ExpandIntoParent<B>(front, parentView, parentFront, ranges);
        else AssembleIntoParent<B>(front, parentView, parentFront, ranges);
    }
    return bad;
}

}  // namespace tavik
