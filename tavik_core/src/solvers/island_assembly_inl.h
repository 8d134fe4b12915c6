#pragma once
// Internal to the island's assembled forms (island_operators_sparse.cpp and _blocks.cpp): shifted
// appends and the merges of two rows, or two block rows, with ascending columns.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

#include <algorithm>
#include <vector>

namespace tavik::details {

// Appends values[i] + add for every i, in order (a plain copy when add is 0).
inline void AppendSum(DynamicArray<int>& array, Span<const int> values, int add) {
    if (add == 0) {
        array.append(values.begin(), values.end());
        return;
    }
    for (const int value : values) array.emplace_back(value + add);
}

// One row of a compressed-row operand: n entries, columns shifted by `shift` in the result.
template <typename T>
struct RowRef {
    const int* idx = nullptr;
    const T* v = nullptr;
    int n = 0;
    int shift = 0;
};

// Appends the merge of two rows by shifted column: the smaller column first, equal columns one
// entry first + second. A run of one row below the other's next column is found by bisection
// and copied at once. Rows must ascend; a column repeated within a row passes through.
template <typename T>
void MergeRows(const RowRef<T>& first, const RowRef<T>& second, DynamicArray<int>& idx, DynamicArray<T>& v) {
    const auto appendRun = [&](const RowRef<T>& row, int from, int to) {
        AppendSum(idx, Span<const int>(row.idx + from, size_t(to - from)), row.shift);
        v.append(row.v + from, row.v + to);
    };
    int p = 0;
    int q = 0;
    while (p < first.n && q < second.n) {
        const int a = first.idx[p] + first.shift;
        const int b = second.idx[q] + second.shift;
        if (a < b) {
            const int e = int(std::lower_bound(first.idx + p, first.idx + first.n, b - first.shift) - first.idx);
            appendRun(first, p, e);
            p = e;
        } else if (b < a) {
            const int e = int(std::lower_bound(second.idx + q, second.idx + second.n, a - second.shift) - second.idx);
            appendRun(second, q, e);
            q = e;
        } else {
            idx.emplace_back(a);
            v.emplace_back(first.v[p++] + second.v[q++]);
        }
    }
    appendRun(first, p, first.n);
    appendRun(second, q, second.n);
}

// One block row of a block-sparse operand: n blocks at block columns idx (shifted by `shift` in
// the result) over the strip of B scalar rows of B n values.
template <typename T>
struct BlockRowRef {
    const int* idx = nullptr;
    const T* strip = nullptr;
    int n = 0;
    int shift = 0;
};

// A stretch of a merged block row: `count` blocks of the first operand from block `a`, of the
// second from block `b`, or (both set, count 1) one block summed.
struct BlockRun {
    int a = -1;
    int b = -1;
    int count = 0;
};

// Appends the merge of two block rows by shifted block column, summing equal columns as first +
// second: the block columns, then the result's strip scalar row by scalar row, each run copied
// in one piece. `runs` is scratch.
template <int B, typename T>
void MergeBlockRows(const BlockRowRef<T>& first, const BlockRowRef<T>& second, std::vector<BlockRun>& runs,
                    DynamicArray<int>& idx, DynamicArray<T>& v) {
    runs.clear();
    const auto takeRun = [&](const BlockRowRef<T>& row, int from, int to, bool isFirst) {
        if (from == to) return;
        AppendSum(idx, Span<const int>(row.idx + from, size_t(to - from)), row.shift);
        runs.push_back(isFirst ? BlockRun{from, -1, to - from} : BlockRun{-1, from, to - from});
    };
    int p = 0;
    int q = 0;
    while (p < first.n && q < second.n) {
        const int a = first.idx[p] + first.shift;
        const int b = second.idx[q] + second.shift;
        if (a < b) {
            const int e = int(std::lower_bound(first.idx + p, first.idx + first.n, b - first.shift) - first.idx);
            takeRun(first, p, e, true);
            p = e;
        } else if (b < a) {
            const int e = int(std::lower_bound(second.idx + q, second.idx + second.n, a - second.shift) - second.idx);
            takeRun(second, q, e, false);
            q = e;
        } else {
            idx.emplace_back(a);
            runs.push_back(BlockRun{p++, q++, 1});
        }
    }
    takeRun(first, p, first.n, true);
    takeRun(second, q, second.n, false);

    // scalar row r of block k of a strip with n blocks: strip + r B n + B k
    for (int r = 0; r < B; ++r) {
        const T* rowA = first.strip + ptrdiff_t(r) * B * first.n;
        const T* rowB = second.strip + ptrdiff_t(r) * B * second.n;
        for (const BlockRun& run : runs) {
            if (run.a >= 0 && run.b >= 0) {
                for (int c = 0; c < B; ++c) v.emplace_back(rowA[B * run.a + c] + rowB[B * run.b + c]);
            } else if (run.a >= 0) {
                v.append(rowA + B * run.a, rowA + B * (run.a + run.count));
            } else {
                v.append(rowB + B * run.b, rowB + B * (run.b + run.count));
            }
        }
    }
}

}  // namespace tavik::details
