#pragma once
// The 3D 7-point Poisson matrix that the Krylov benchmarks share, in our compressed rows and as
// Eigen's row-major compressed rows.
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <Eigen/Sparse>
#include <array>
#include <utility>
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
                const std::array<std::pair<bool, int>, 7> entries = {{{k > 0, row - m * m},
                                                                      {j > 0, row - m},
                                                                      {i > 0, row - 1},
                                                                      {true, row},
                                                                      {i + 1 < m, row + 1},
                                                                      {j + 1 < m, row + m},
                                                                      {k + 1 < m, row + m * m}}};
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
