#pragma once
// The 3D 7-point vector Laplacian (three unknowns per node, uncoupled) as a 3 x 3-block matrix.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include "grid_stencil.h"

namespace bench {

// -Laplacian of each of the three components on an m^3 grid of nodes with zero boundary values:
// 6 I on the diagonal, -I to each neighbour.
inline tavik::BlockSparseMatrix<float, 3> VectorLaplacian(int m) {
    tavik::DynamicArray<int> ptr, idx;
    tavik::DynamicArray<float> v;
    ptr.emplace_back(0);
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                const int row = i + m * (j + m * k);
                const auto entries = SevenPointRow(m, i, j, k);
                int count = 0;
                for (const auto& [present, col] : entries)
                    if (present) {
                        idx.emplace_back(col);
                        ++count;
                    }
                // values of a block row: row r of every block in turn
                for (int r = 0; r < 3; ++r)
                    for (const auto& [present, col] : entries) {
                        if (!present) continue;
                        const float d = col == row ? 6.0f : -1.0f;
                        for (int q = 0; q < 3; ++q) v.emplace_back(q == r ? d : 0.0f);
                    }
                ptr.emplace_back(ptr.back() + count);
            }
    return tavik::BlockSparseMatrix<float, 3>(m * m * m, std::move(ptr), std::move(idx), std::move(v));
}

}  // namespace bench
