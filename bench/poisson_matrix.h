#pragma once
// The 3D 7-point Poisson matrix that the Krylov benchmarks share, in our compressed rows and as
// Eigen's row-major compressed rows.
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include "grid_stencil.h"

#include <Eigen/Sparse>
#include <vector>

namespace bench {

struct PoissonMatrix {
    tavik::SparseMatrix<float> ours;
    Eigen::SparseMatrix<float, Eigen::RowMajor, int> eigen;
};

// -Laplacian on an m^3 grid with zero boundary values: 6 on the diagonal, -1 to each neighbour.
inline PoissonMatrix Poisson(int m) {
    const int n = m * m * m;
    tavik::DynamicArray<int> ptr, idx;
    tavik::DynamicArray<float> v;
    ptr.emplace_back(0);
    std::vector<Eigen::Triplet<float>> triplets;
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                const int row = i + m * (j + m * k);
                const auto entries = SevenPointRow(m, i, j, k);
                for (const auto& [present, col] : entries) {
                    if (!present) continue;
                    const float value = col == row ? 6.0f : -1.0f;
                    idx.emplace_back(col);
                    v.emplace_back(value);
                    triplets.emplace_back(row, col, value);
                }
                ptr.emplace_back(int(idx.size()));
            }
    PoissonMatrix p{tavik::SparseMatrix<float>(n, std::move(ptr), std::move(idx), std::move(v)),
                    Eigen::SparseMatrix<float, Eigen::RowMajor, int>(n, n)};
    p.eigen.setFromTriplets(triplets.begin(), triplets.end());
    return p;
}

}  // namespace bench
