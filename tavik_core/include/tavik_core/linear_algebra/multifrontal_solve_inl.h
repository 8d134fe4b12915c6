#pragma once
// Definition of the multifrontal solve: L y = P b and z = D^-1 y supernode by supernode forward,
// then L^T u = z backward, each supernode's panels in blocks of 24 rows. The rows below a panel
// are updated in a dense scratch and scattered into x once per supernode. Included only by the
// multifrontal instance files.
#include <tavik_core/linear_algebra/dense_factor_kernels_inl.h>
#include <tavik_core/linear_algebra/multifrontal.h>

#include <algorithm>

namespace tavik {

template <int B, typename Scalar, int W>
void ForwardElimination(const SymbolicEliminationTree& tree, const LMatrix<Scalar, W>& L, Scalar* x, Scalar* work) {
    using namespace details::dense_factor;
    const int S = tree.NumSupernodes();
    const auto& rowOffsets = tree.supernodeRows.GetOffsets();
    const auto& rows = tree.supernodeRows.GetTargets();
    for (int s = 0; s < S; ++s) {
        const auto& info = L.shape.infos[s];
        const StairMatrixView<Scalar, W> view{L.data.get() + info.offset, info.rows, info.cols,
                                              std::min<uint64_t>(info.cols, W)};
        Scalar* y = x + ptrdiff_t(B) * tree.columnStarts[s];
        // work holds minus the products of the solved panels with the rows below them
        int d = 0;
        for (const DensePanel<Scalar> panel : view.Panels()) {
            const Scalar* l = panel.data;
            const int r = panel.rows, c = panel.cols;
            if (d > 0)
                for (int i = 0; i < c; ++i) y[i] += work[d + i];
            for (int j = 0; j < c; j += kMaxBlock) {
                const int len = std::min(kMaxBlock, c - j);
                // y(j:j+len) -= L(j:j+len, 0:j) y(0:j), then the block's own triangle
                if (j > 0) SubtractScatter(y + j, l + j, r, y, len, j);
                UnitLowerSolveInBlock(y + j, l + j + ptrdiff_t(j) * r, r, len);
            }
            if (r > c) {
                if (d == 0) std::fill(work + c, work + r, Scalar(0));
                SubtractScatter(work + d + c, l + c, r, y, r - c, c);
            }
            // y = D^-1 y with the stored reciprocals, after the rows below took the unscaled y
            for (int i = 0; i < c; ++i) y[i] *= l[i + ptrdiff_t(i) * r];
            y += c;
            d += c;
        }
        const int cols = int(info.cols);
        for (uint64_t j = rowOffsets[s] + uint64_t(tree.Width(s)); j < rowOffsets[s + 1]; ++j) {
            const Scalar* from = work + cols + ptrdiff_t(B) * ptrdiff_t(j - rowOffsets[s] - uint64_t(tree.Width(s)));
            Scalar* to = x + ptrdiff_t(B) * rows[j];
            for (int t = 0; t < B; ++t) to[t] += from[t];
        }
    }
}

template <int B, typename Scalar, int W>
void BackSubstitution(const SymbolicEliminationTree& tree, const LMatrix<Scalar, W>& L, Scalar* x, Scalar* work) {
    using namespace details::dense_factor;
    const int S = tree.NumSupernodes();
    const auto& rowOffsets = tree.supernodeRows.GetOffsets();
    const auto& rows = tree.supernodeRows.GetTargets();
    for (int s = S - 1; s >= 0; --s) {
        const auto& info = L.shape.infos[s];
        const StairMatrixView<Scalar, W> view{L.data.get() + info.offset, info.rows, info.cols,
                                              std::min<uint64_t>(info.cols, W)};
        const int cols = int(info.cols);
        const int R0 = int(info.rows);
        // the update rows, solved already by the ancestors
        for (uint64_t j = rowOffsets[s] + uint64_t(tree.Width(s)); j < rowOffsets[s + 1]; ++j) {
            Scalar* to = work + cols + ptrdiff_t(B) * ptrdiff_t(j - rowOffsets[s] - uint64_t(tree.Width(s)));
            const Scalar* from = x + ptrdiff_t(B) * rows[j];
            for (int t = 0; t < B; ++t) to[t] = from[t];
        }
        const int numPanels = (cols + W - 1) / W;
        Scalar* x0 = x + ptrdiff_t(B) * tree.columnStarts[s];
        for (int p = numPanels - 1; p >= 0; --p) {
            const int v = p * W;
            const int c = std::min(cols - v, W);
            const int R = R0 - v;
            const Scalar* l = view.PanelStart(uint64_t(p));
            Scalar* y = x0 + v;
            // y -= L(c:R, 0:c)^T work(v+c : v+R), dot products along the panel's columns
            if (R > c) SubtractColumnDots(y, l + c, R, work + v + c, R - c, c);
            for (int end = c; end > 0; end -= kMaxBlock) {
                const int start = std::max(0, end - kMaxBlock);
                if (end < c) SubtractColumnDots(y + start, l + end + ptrdiff_t(start) * R, R, y + end, c - end, end - start);
                TransposedUnitLowerSolveInBlock(y + start, l + start + ptrdiff_t(start) * R, R, end - start);
            }
            if (v > 0) std::copy(y, y + c, work + v);
        }
    }
}

template <int B, typename Scalar, int W>
void MultiFrontalSolveInPlace(const SymbolicEliminationTree& tree, const FrontalOrganizer&, const LMatrix<Scalar, W>& L,
                              Span<const int> permutation, MultifrontalVector<Scalar> b, Span<Scalar> scratch) {
    const int n = b.Rows();
    if (n == 0) return;
    Scalar* x = scratch.data();
    Scalar* work = x + n;
    Scalar* data = b.data();
    for (int k = 0; B * k < n; ++k)
        for (int t = 0; t < B; ++t) x[B * k + t] = data[B * permutation[k] + t];
    ForwardElimination<B>(tree, L, x, work);
    BackSubstitution<B>(tree, L, x, work);
    for (int k = 0; B * k < n; ++k)
        for (int t = 0; t < B; ++t) data[B * permutation[k] + t] = x[B * k + t];
}

}  // namespace tavik
