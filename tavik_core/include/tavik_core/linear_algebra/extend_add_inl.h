#pragma once
// Definition of the extend-add that carries a child's update matrix into its parent's block of
// the factor and its parent's front. Included only by the multifrontal instance files.
//
// Positions are in blocks: child positions index the child front's block columns; parent
// positions 0 .. K-1 are the parent block's columns, K .. the parent front's. A child column h
// goes to parent position target(h) from the run that holds h; each run is one contiguous stretch
// of count B scalars in every scalar column of both sides.
#include <tavik_core/linear_algebra/multifrontal.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cstring>

namespace tavik {

// One block column of a front or a stair block: its diagonal element and leading dimension; scalar
// column s starts at data + s leadingDimension.
template <typename Scalar>
struct FrontColumn {
    int index;
    int length;            // scalar rows from the block-diagonal row down
    int leadingDimension;  // rows of the panel that holds it
    Scalar* data;
};

// The block columns of a front in storage order, B scalar columns each.
template <typename Scalar, int B, int W, bool Lower>
class BlockColumnIterator {
public:
    explicit BlockColumnIterator(const Front<W, Lower>& front) : _front(&front) {
        _rows = int(front.dim);
        if (_rows <= 0) return;
        _width = front.firstPanelWidth == 0 ? W : int(front.firstPanelWidth);
        _start = front.firstPanelWidth == 0 ? front.template PanelStart<Scalar>(1) : front.template PanelStart<Scalar>(0);
    }

    FrontColumn<Scalar> operator*() const { return {_index, _rows - _d, _rows, _start + ptrdiff_t(_d) * _rows + _d}; }
    BlockColumnIterator& operator++() {
        ++_index;
        _d += B;
        if (_d < _width) return *this;
        const int rows = _rows - _width;
        _start = _front->forward ? _start - ptrdiff_t(rows) * W : _start + ptrdiff_t(_rows) * _width;
        _rows = rows;
        _width = W;
        _d = 0;
        return *this;
    }
    bool operator==(std::default_sentinel_t) const { return _rows <= 0; }

private:
    const Front<W, Lower>* _front;
    Scalar* _start = nullptr;
    int _rows = 0;
    int _width = 0;
    int _d = 0;
    int _index = 0;
};

template <typename Scalar, int B, int W, bool Lower>
PanelRange<BlockColumnIterator<Scalar, B, W, Lower>> BlockColumns(const Front<W, Lower>& front) {
    return {BlockColumnIterator<Scalar, B, W, Lower>(front)};
}

// Adds every run from `firstRange` on into the destination column: source rows at or below
// `sourceFirst` (the row at `source`) go to the destination rows they map to, relative to
// `destinationFirst` (the row at `destination`). Positions in scalars for B = 1.
template <int B, typename Scalar>
void AccumulateOverRanges(const Scalar* source, Scalar* destination, Span<const IndexRange> ranges, int firstRange,
                          int sourceFirst, int destinationFirst);

namespace details::multifrontal {

// dst[0:n] += src[0:n].
template <typename Scalar>
void AddStretch(Scalar* dst, const Scalar* src, int n) {
    constexpr int Wl = kLanes<Scalar>;
    using V = Simd<Scalar, Wl>;
    int i = 0;
    for (; i + Wl <= n; i += Wl) (V::LoadUnaligned(dst + i) + V::LoadUnaligned(src + i)).StoreUnaligned(dst + i);
    for (; i < n; ++i) dst[i] += src[i];
}

// The runs of a child's positions, walked forward: the target of child column h and the stretches
// of its rows.
class RunWalk {
public:
    RunWalk(Span<const IndexRange> ranges, int childColumns) : _ranges(ranges), _m(childColumns) {}

    // Parent position of child column h (increasing h), or -1.
    int Target(int h) {
        if (h >= _m) return -1;
        const int n = static_cast<int>(_ranges.size());
        while (_k < n && _ranges[_k].sourceBegin + _ranges[_k].count <= h) ++_k;
        return _k == n ? -1 : _ranges[_k].destinationBegin + (h - _ranges[_k].sourceBegin);
    }
    // Calls f(child block row offset below h, parent block row offset below t, blocks) for every
    // stretch of child column h whose target is t.
    template <typename F>
    void ForEachStretch(int h, int t, F&& f) const {
        for (size_t r = size_t(_k); r < _ranges.size(); ++r) {
            const IndexRange& run = _ranges[r];
            const int i0 = std::max(run.sourceBegin, h);
            const int c = run.count - (i0 - run.sourceBegin);
            if (c <= 0) continue;
            f(i0 - h, run.destinationBegin + (i0 - run.sourceBegin) - t, c);
        }
    }
    int RunIndex() const { return _k; }

private:
    Span<const IndexRange> _ranges;
    int _m;
    int _k = 0;
};

// Block column p of a stair block: diagonal element and leading dimension.
template <typename Scalar, int W>
FrontColumn<Scalar> StairColumn(const StairMatrixView<Scalar, W>& view, int col) {
    const int k = col / W;
    const int d = col - k * W;
    const int ld = int(view.rows) - k * W;
    return {col, ld - d, ld, view.PanelStart(uint64_t(k)) + ptrdiff_t(d) * ld + d};
}

// Adds child column `child` (block column h) into the parent column `dest` (position t).
template <int B, typename Scalar>
void AddColumn(const FrontColumn<Scalar>& child, const FrontColumn<Scalar>& dest, const RunWalk& runs, int h, int t,
               Span<const IndexRange> ranges) {
    if constexpr (B == 1) {
        AccumulateOverRanges<1>(child.data, dest.data, ranges, runs.RunIndex(), h, t);
    } else {
        for (int s = 0; s < B; ++s) {
            const Scalar* from = child.data + ptrdiff_t(s) * child.leadingDimension;
            Scalar* to = dest.data + ptrdiff_t(s) * dest.leadingDimension;
            runs.ForEachStretch(h, t, [&](int src, int dst, int blocks) { AddStretch(to + dst * B, from + src * B, blocks * B); });
        }
    }
}

// Writes parent column `dest` from child column `child`: the stretches moved (overlap-safe), zeros
// in between, every scalar column from its diagonal row down, in increasing address order.
template <int B, typename Scalar>
void CopyColumn(const FrontColumn<Scalar>& child, const FrontColumn<Scalar>& dest, const RunWalk& runs, int h, int t) {
    for (int s = 0; s < B; ++s) {
        const Scalar* from = child.data + ptrdiff_t(s) * child.leadingDimension;
        Scalar* to = dest.data + ptrdiff_t(s) * dest.leadingDimension;
        int written = 0;
        runs.ForEachStretch(h, t, [&](int src, int dst, int blocks) {
            std::fill(to + written, to + dst * B, Scalar(0));
            std::memmove(to + dst * B, from + src * B, sizeof(Scalar) * size_t(blocks) * B);
            written = (dst + blocks) * B;
        });
        std::fill(to + written, to + dest.length, Scalar(0));
    }
}

// Sets the B scalar columns of a block column to zero from the diagonal row down.
template <int B, typename Scalar>
void ZeroColumn(const FrontColumn<Scalar>& column) {
    for (int s = 0; s < B; ++s) {
        Scalar* to = column.data + ptrdiff_t(s) * column.leadingDimension;
        std::fill(to, to + column.length, Scalar(0));
    }
}

// The child's block columns in storage order for a front below its `data` (forward false), with
// the re-pack that gives the rest of the current panel the layout of a whole front.
template <typename Scalar, int B, int W>
class ChildWalk {
public:
    explicit ChildWalk(const Front<W, true>& front)
        : _start(front.template PanelStart<Scalar>(0)),
          _ld(int(front.dim)),
          _width(int(front.firstPanelWidth)) {}

    bool Done() const { return _ld <= 0 || _width <= 0; }
    FrontColumn<Scalar> Column() const { return {0, _ld - _d, _ld, _start + ptrdiff_t(_d) * _ld + _d}; }
    void Advance() {
        _d += B;
        if (_d < _width) return;
        _start += ptrdiff_t(_ld) * _width;
        _ld -= _width;
        _width = std::min(_ld, W);
        _d = 0;
    }
    int LeadingDimension() const { return _ld; }
    // Lays the columns d .. w-1 of the current panel out again with leading dimension ld - d,
    // anchored at the panel's end: the highest column first, each moved up.
    void Repack() {
        const int ld = _ld, d = _d, w = _width;
        Scalar* panelEnd = _start + ptrdiff_t(ld) * w;
        for (int c = w - 2; c >= d; --c)
            std::memmove(panelEnd - ptrdiff_t(w - c) * (ld - d), _start + ptrdiff_t(c) * ld + d, sizeof(Scalar) * size_t(ld - d));
        _start = panelEnd - ptrdiff_t(w - d) * (ld - d);
        _ld = ld - d;
        _width = w - d;
        _d = 0;
    }

private:
    Scalar* _start;
    int _ld;
    int _width;
    int _d = 0;
};

}  // namespace details::multifrontal

template <int B, typename Scalar>
void AccumulateOverRanges(const Scalar* source, Scalar* destination, Span<const IndexRange> ranges, int firstRange,
                          int sourceFirst, int destinationFirst) {
    for (size_t q = size_t(std::max(firstRange, 0)); q < ranges.size(); ++q) {
        const IndexRange& run = ranges[q];
        const int i0 = std::max(run.sourceBegin, sourceFirst);
        const int len = run.count - (i0 - run.sourceBegin);
        if (len <= 0) continue;
        details::multifrontal::AddStretch(destination + (run.destinationBegin + (i0 - run.sourceBegin) - destinationFirst) * B,
                                          source + (i0 - sourceFirst) * B, len * B);
    }
}

template <int B, typename Scalar, int W>
void ExpandIntoParent(Front<W, true>& child, StairMatrixView<Scalar, W> parentL, Front<W, true>& parent,
                      Span<const IndexRange> ranges) {
    using namespace details::multifrontal;
    const int m = int(child.dim) / B;
    const int K = int(parentL.cols) / B;
    RunWalk runs(ranges, m);
    ChildWalk<Scalar, B, W> walk(child);
    int h = 0;
    int t = child.StoredSize() == 0 ? -1 : runs.Target(h);
    auto next = [&] {
        walk.Advance();
        ++h;
        t = walk.Done() ? -1 : runs.Target(h);
    };
    // the parent block: cleared, then the child columns that map onto its pivots
    for (int p = 0; p < K; ++p) {
        const FrontColumn<Scalar> column = StairColumn(parentL, p * B);
        ZeroColumn<B>(column);
        if (p != t) continue;
        AddColumn<B>(walk.Column(), column, runs, h, t, ranges);
        next();
    }
    if (t >= 0 && int(parent.dim) < walk.LeadingDimension()) walk.Repack();
    // the parent front in increasing address order; the child's entries lie at or above theirs
    for (const FrontColumn<Scalar> column : BlockColumns<Scalar, B>(parent)) {
        const int position = K + column.index;
        if (t >= 0 && walk.Column().data == column.data) break;
        if (position == t) {
            CopyColumn<B>(walk.Column(), column, runs, h, t);
            next();
        } else {
            ZeroColumn<B>(column);
        }
    }
}

template <int B, typename Scalar, int W>
void AssembleIntoParent(Front<W, true>& child, StairMatrixView<Scalar, W> parentL, Front<W, true>& parent,
                        Span<const IndexRange> ranges) {
    using namespace details::multifrontal;
    const int m = int(child.dim) / B;
    const int K = int(parentL.cols) / B;
    RunWalk runs(ranges, m);
    BlockColumnIterator<Scalar, B, W, true> source(child);
    int h = 0;
    int t = source == std::default_sentinel ? -1 : runs.Target(h);
    auto next = [&] {
        ++source;
        ++h;
        t = source == std::default_sentinel ? -1 : runs.Target(h);
    };
    for (int p = 0; p < K && t >= 0; ++p) {
        if (p != t) continue;
        AddColumn<B>(*source, StairColumn(parentL, p * B), runs, h, t, ranges);
        next();
    }
    for (const FrontColumn<Scalar> column : BlockColumns<Scalar, B>(parent)) {
        if (t < 0) break;
        if (K + column.index != t) continue;
        AddColumn<B>(*source, column, runs, h, t, ranges);
        next();
    }
}

}  // namespace tavik
