#pragma once
// Storage shared by the numeric multifrontal factorization and its solve, in scalars (B times the
// block counts):
//   LShape / LMatrix     the factor, one stair block per supernode, blocks back to back
//   StairMatrixView      one supernode's block: R x C cut into panels of W columns, panel k holding
//                        the rows kW .. R - 1 of its columns, column-major (leading dimension R - kW)
//   Front                an update matrix of order N: a narrow first panel of w0 columns, then
//                        W-wide panels, each holding the rows from its first column down; the
//                        last (W x W) panel lies next to `data`
//   IndexRange           one run of the map from a child's update rows to its parent's rows
#include <tavik/dynamic_array.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

namespace tavik {

class SymbolicEliminationTree;

// Child positions [sourceBegin, sourceBegin + count) map to parent positions from
// destinationBegin on (positions in blocks).
struct IndexRange {
    int sourceBegin;
    int destinationBegin;
    int count;
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// A column-major panel whose leading dimension is its row count.
template <typename Scalar>
struct DensePanel {
    Scalar* data;
    int rows;
    int cols;
};

// Layout of the factor: one entry per supernode, then {total, 0, 0}.
template <int W>
struct LShape {
    struct SNInfo {
        uint64_t offset;
        uint64_t rows;
        uint64_t cols;
    };

    LShape() = default;
    LShape(const SymbolicEliminationTree& tree, uint64_t blockSize);

    // Scalars of an R x C stair block: R C - W q (C mod W) - W^2 q (q - 1) / 2, q = C / W.
    static uint64_t StoredSize(uint64_t rows, uint64_t cols) {
        const uint64_t q = cols / W;
        return rows * cols - W * q * (cols % W) - W * W * q * (q - (q > 0 ? 1 : 0)) / 2;
    }

    DynamicArray<SNInfo> infos;
};

// The factor: its layout and `size` scalars of values.
template <typename Scalar, int W>
struct LMatrix {
    LShape<W> shape;
    uint64_t size = 0;
    std::unique_ptr<Scalar[]> data;
};

// Walks the panels of a stair block, first to last (a plain iterator, no heap state).
template <typename Scalar, int W>
class StairPanelIterator {
public:
    StairPanelIterator(Scalar* data, int rows, int cols, int firstWidth)
        : _data(data), _rows(rows), _cols(cols), _width(std::min(firstWidth, cols)) {}

    DensePanel<Scalar> operator*() const { return {_data, _rows, _width}; }
    StairPanelIterator& operator++() {
        _data += static_cast<ptrdiff_t>(_rows) * _width;
        _first += _width;
        _rows -= _width;
        _width = std::min(W, _cols - _first);
        return *this;
    }
    bool operator==(std::default_sentinel_t) const { return _first >= _cols; }

private:
    Scalar* _data;
    int _rows;
    int _cols;
    int _width;
    int _first = 0;
};

template <typename It>
struct PanelRange {
    It first;
    It begin() const { return first; }
    std::default_sentinel_t end() const { return {}; }
};

// One supernode's block of the factor.
template <typename Scalar, int W>
struct StairMatrixView {
    Scalar* data = nullptr;
    uint64_t rows = 0;
    uint64_t cols = 0;
    uint64_t firstPanelWidth = 0;  // min(cols, W)

    PanelRange<StairPanelIterator<Scalar, W>> Panels() const {
        return {StairPanelIterator<Scalar, W>(data, int(rows), int(cols), int(firstPanelWidth))};
    }
    // Panel k of the block starts k W rows - W^2 k (k - 1) / 2 scalars after `data`.
    Scalar* PanelStart(uint64_t k) const { return data + k * W * rows - W * W * k * (k - (k > 0 ? 1 : 0)) / 2; }
};

// An update matrix of order `dim`; the scalar type is the reader's.
template <int W, bool Lower = true>
struct Front {
    bool forward = false;  // true: `data` is the first address; false: one past the last
    void* data = nullptr;
    uint64_t dim = 0;
    uint64_t panelCount = 0;
    uint64_t firstPanelWidth = 0;

    // The front of order `dim` as the subtree factorization lays it out below `end`.
    static Front Below(void* end, uint64_t dim) {
        Front f;
        f.data = end;
        f.dim = dim;
        f.panelCount = (dim + W - 1) / W;
        f.firstPanelWidth = dim == 0 ? 0 : (dim + W - 1) % W + 1;
        return f;
    }
    // Scalars stored: W^2 P (P - 1) / 2 + dim w0.
    uint64_t StoredSize() const {
        return W * W * panelCount * (panelCount - (panelCount > 0 ? 1 : 0)) / 2 + dim * firstPanelWidth;
    }
    // Start of panel k (k = 0 the narrow one).
    template <typename Scalar>
    Scalar* PanelStart(uint64_t k) const {
        const uint64_t P = panelCount;
        Scalar* d = static_cast<Scalar*>(data);
        if (k == 0) {
            const uint64_t full = W * W * P * (P - 1) / 2;
            return forward ? d + full : d - full - dim * firstPanelWidth;
        }
        // panels k .. P - 1 hold (P - k) W, ..., W rows
        return forward ? d + W * W * (P - k - 1) * (P - k) / 2 : d - W * W * (P - k) * (P - k + 1) / 2;
    }
};

// Walks the panels of a front, the narrow one first.
template <typename Scalar, int W, bool Lower>
class FrontPanelIterator {
public:
    explicit FrontPanelIterator(const Front<W, Lower>& front) : _front(&front) {
        if (front.dim == 0) {
            _done = true;
            return;
        }
        _rows = int(front.dim);
        _width = int(front.firstPanelWidth);
        _data = front.template PanelStart<Scalar>(0);
    }

    DensePanel<Scalar> operator*() const { return {_data, _rows, _width}; }
    FrontPanelIterator& operator++() {
        const int rows = _rows - _width;
        if (rows <= 0) {
            _done = true;
            return *this;
        }
        _data = _front->forward ? _data - static_cast<ptrdiff_t>(W) * rows : _data + static_cast<ptrdiff_t>(_rows) * _width;
        _rows = rows;
        _width = W;
        return *this;
    }
    bool operator==(std::default_sentinel_t) const { return _done; }

private:
    const Front<W, Lower>* _front;
    Scalar* _data = nullptr;
    int _rows = 0;
    int _width = 0;
    bool _done = false;
};

template <typename Scalar, int W, bool Lower>
PanelRange<FrontPanelIterator<Scalar, W, Lower>> FrontPanels(const Front<W, Lower>& front) {
    return {FrontPanelIterator<Scalar, W, Lower>(front)};
}

extern template struct LShape<96>;
extern template struct LShape<6>;

}  // namespace tavik
