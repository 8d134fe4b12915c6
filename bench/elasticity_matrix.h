#pragma once
// The 3 x 3-block linear-elasticity matrix of a tetrahedral cube mesh that the Krylov benchmarks
// share, in our block-sparse form and as Eigen's row-major compressed rows.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace bench {

struct ElasticityMatrix {
    tavik::BlockSparseMatrix<float, 3> ours;
    Eigen::SparseMatrix<float, Eigen::RowMajor, int> eigen;
};

// Linear elasticity (lambda = mu = 1) on an m^3 cube of unit cells, each cut into six
// tetrahedra along its main diagonal, plus a lumped mass term that keeps the matrix definite
// without boundary conditions (as in an implicit step).
inline ElasticityMatrix Elasticity(int m) {
    const int side = m + 1;
    const int numNodes = side * side * side;
    const auto node = [side](int i, int j, int k) { return i + side * (j + side * k); };
    // 3 x 3 blocks per node pair, row-major
    std::vector<std::map<int, std::array<double, 9>>> blocks(static_cast<size_t>(numNodes));
    const double lambda = 1.0, mu = 1.0, mass = 0.05;
    static const int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i)
                for (const auto& path : kPaths) {
                    // a tetrahedron from the cell's first corner to its last, one axis at a time
                    std::array<std::array<int, 3>, 4> corner{};
                    corner[0] = {0, 0, 0};
                    for (int s = 0; s < 3; ++s) {
                        corner[s + 1] = corner[s];
                        corner[s + 1][path[s]] = 1;
                    }
                    Eigen::Matrix3d edges;
                    for (int s = 0; s < 3; ++s)
                        for (int a = 0; a < 3; ++a) edges(a, s) = corner[s + 1][a] - corner[0][a];
                    const Eigen::Matrix3d inv = edges.inverse();
                    const double volume = std::abs(edges.determinant()) / 6.0;
                    // shape-function gradients: rows of inv for corners 1 to 3, minus their sum for 0
                    std::array<Eigen::Vector3d, 4> grad;
                    grad[0] = Eigen::Vector3d::Zero();
                    for (int s = 0; s < 3; ++s) {
                        grad[s + 1] = inv.row(s).transpose();
                        grad[0] -= grad[s + 1];
                    }
                    std::array<int, 4> ids{};
                    for (int c = 0; c < 4; ++c) ids[c] = node(i + corner[c][0], j + corner[c][1], k + corner[c][2]);
                    for (int a = 0; a < 4; ++a)
                        for (int c = 0; c < 4; ++c) {
                            // K_ac = V (lambda ga gc^T + mu gc ga^T + mu (ga . gc) I)
                            const Eigen::Matrix3d K = volume * (lambda * grad[a] * grad[c].transpose() +
                                                                mu * grad[c] * grad[a].transpose() +
                                                                mu * grad[a].dot(grad[c]) * Eigen::Matrix3d::Identity());
                            auto& block = blocks[size_t(ids[a])][ids[c]];
                            for (int r = 0; r < 3; ++r)
                                for (int q = 0; q < 3; ++q) block[size_t(3 * r + q)] += K(r, q);
                        }
                }
    tavik::DynamicArray<int> ptr, idx;
    tavik::DynamicArray<float> v;
    ptr.emplace_back(0);
    std::vector<Eigen::Triplet<float>> triplets;
    for (int a = 0; a < numNodes; ++a) {
        auto& row = blocks[size_t(a)];
        for (int r = 0; r < 3; ++r) row[a][size_t(4 * r)] += mass;
        for (int r = 0; r < 3; ++r)
            for (const auto& [c, block] : row)
                for (int q = 0; q < 3; ++q) {
                    v.emplace_back(float(block[size_t(3 * r + q)]));
                    triplets.emplace_back(3 * a + r, 3 * c + q, float(block[size_t(3 * r + q)]));
                }
        for (const auto& entry : row) idx.emplace_back(entry.first);
        ptr.emplace_back(int(idx.size()));
    }
    const int n = 3 * numNodes;
    ElasticityMatrix e{tavik::BlockSparseMatrix<float, 3>(numNodes, std::move(ptr), std::move(idx), std::move(v)),
                       Eigen::SparseMatrix<float, Eigen::RowMajor, int>(n, n)};
    e.eigen.setFromTriplets(triplets.begin(), triplets.end());
    return e;
}

}  // namespace bench
