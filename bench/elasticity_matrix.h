#pragma once
// The 3 x 3-block linear-elasticity matrix of a tetrahedral cube mesh that the Krylov benchmarks
// share, in our block-sparse form and as Eigen's row-major compressed rows.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <array>
#include <cmath>
#include <vector>

namespace bench {

struct ElasticityMatrix {
    tavik::BlockSparseMatrix<float, 3> ours;
    Eigen::SparseMatrix<float, Eigen::RowMajor, int> eigen;
};

namespace elasticity {

// the six tetrahedra of a unit cell, each from corner (0,0,0) to (1,1,1) one axis at a time
inline constexpr int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

struct Tetrahedron {
    std::array<std::array<int, 3>, 4> corner;
    // K_ac, a and c corners
    std::array<std::array<Eigen::Matrix3d, 4>, 4> K;
};

// The stiffness of the six tetrahedra (lambda = mu = 1); every cell of the mesh shares them.
inline std::array<Tetrahedron, 6> CellTetrahedra() {
    const double lambda = 1.0, mu = 1.0;
    std::array<Tetrahedron, 6> tets{};
    for (int t = 0; t < 6; ++t) {
        Tetrahedron& tet = tets[size_t(t)];
        tet.corner[0] = {0, 0, 0};
        for (int s = 0; s < 3; ++s) {
            tet.corner[size_t(s) + 1] = tet.corner[size_t(s)];
            tet.corner[size_t(s) + 1][size_t(kPaths[t][s])] = 1;
        }
        Eigen::Matrix3d edges;
        for (int s = 0; s < 3; ++s)
            for (int a = 0; a < 3; ++a) edges(a, s) = tet.corner[size_t(s) + 1][size_t(a)] - tet.corner[0][size_t(a)];
        const Eigen::Matrix3d inv = edges.inverse();
        const double volume = std::abs(edges.determinant()) / 6.0;
        // shape-function gradients: rows of inv for corners 1 to 3, minus their sum for 0
        std::array<Eigen::Vector3d, 4> grad;
        grad[0] = Eigen::Vector3d::Zero();
        for (int s = 0; s < 3; ++s) {
            grad[size_t(s) + 1] = inv.row(s).transpose();
            grad[0] -= grad[size_t(s) + 1];
        }
        for (size_t a = 0; a < 4; ++a)
            for (size_t c = 0; c < 4; ++c)
                // K_ac = V (lambda ga gc^T + mu gc ga^T + mu (ga . gc) I)
                tet.K[a][c] = volume * (lambda * grad[a] * grad[c].transpose() + mu * grad[c] * grad[a].transpose() +
                                        mu * grad[a].dot(grad[c]) * Eigen::Matrix3d::Identity());
    }
    return tets;
}

}  // namespace elasticity

// Linear elasticity (lambda = mu = 1) on an m^3 cube of unit cells, each cut into six tetrahedra
// along its main diagonal, assembled row by row over the 27 neighbour slots of each node. Clamped:
// the nodes of the face x = 0 are held (their rows and columns left out), giving m (m+1)^2 nodes;
// otherwise a lumped mass term keeps the matrix definite without boundary conditions (as in an
// implicit step), on all (m+1)^3 nodes.
inline tavik::BlockSparseMatrix<float, 3> ElasticityBlocks(int m, bool clamped) {
    const std::array<elasticity::Tetrahedron, 6> tets = elasticity::CellTetrahedra();
    const int side = m + 1;
    const int x0 = clamped ? 1 : 0;
    const double mass = clamped ? 0.0 : 0.05;
    // node numbers of the kept nodes, x fastest; increasing in the full numbering
    const auto node = [&](int x, int y, int z) { return (x - x0) + (side - x0) * (y + side * z); };
    tavik::DynamicArray<int> ptr, idx;
    tavik::DynamicArray<float> v;
    ptr.emplace_back(0);
    std::array<Eigen::Matrix3d, 27> slot;
    std::array<bool, 27> used{};
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = x0; x < side; ++x) {
                used.fill(false);
                for (Eigen::Matrix3d& s : slot) s.setZero();
                // the cells holding the node, and the node's corner in each
                for (int oz = 0; oz < 2; ++oz)
                    for (int oy = 0; oy < 2; ++oy)
                        for (int ox = 0; ox < 2; ++ox) {
                            const int cx = x - ox, cy = y - oy, cz = z - oz;
                            if (cx < 0 || cy < 0 || cz < 0 || cx >= m || cy >= m || cz >= m) continue;
                            for (const elasticity::Tetrahedron& tet : tets)
                                for (size_t a = 0; a < 4; ++a) {
                                    if (tet.corner[a] != std::array<int, 3>{ox, oy, oz}) continue;
                                    for (size_t c = 0; c < 4; ++c) {
                                        const int dx = tet.corner[c][0] - ox, dy = tet.corner[c][1] - oy,
                                                  dz = tet.corner[c][2] - oz;
                                        // slots in increasing column order: z, then y, then x
                                        const size_t s = size_t(9 * (dz + 1) + 3 * (dy + 1) + (dx + 1));
                                        slot[s] += tet.K[a][c];
                                        used[s] = true;
                                    }
                                }
                        }
                slot[13] += mass * Eigen::Matrix3d::Identity();
                std::array<size_t, 27> kept{};
                int count = 0;
                for (size_t s = 0; s < 27; ++s) {
                    const int X = x + int(s % 3) - 1, Y = y + int(s / 3 % 3) - 1, Z = z + int(s / 9) - 1;
                    if (!used[s] || X < x0) continue;
                    kept[size_t(count++)] = s;
                    idx.emplace_back(node(X, Y, Z));
                }
                // values of a block row: row r of every block in turn
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < count; ++k)
                        for (int q = 0; q < 3; ++q) v.emplace_back(float(slot[kept[size_t(k)]](r, q)));
                ptr.emplace_back(int(idx.size()));
            }
    const int numNodes = int(ptr.size()) - 1;
    return tavik::BlockSparseMatrix<float, 3>(numNodes, std::move(ptr), std::move(idx), std::move(v));
}

// The unclamped matrix of m^3 cells with its Eigen copy.
inline ElasticityMatrix Elasticity(int m) {
    ElasticityMatrix e{ElasticityBlocks(m, false), {}};
    const tavik::BlockSparseMatrix<float, 3>& A = e.ours;
    std::vector<Eigen::Triplet<float>> triplets;
    triplets.reserve(size_t(9) * size_t(A.NumNonZeroBlocks()));
    for (int a = 0; a < A.BlockRows(); ++a)
        for (int k = 0; k < A._ptr[a + 1] - A._ptr[a]; ++k)
            for (int r = 0; r < 3; ++r)
                for (int q = 0; q < 3; ++q)
                    triplets.emplace_back(3 * a + r, 3 * A._idx[A._ptr[a] + k] + q, A._v[A.ValueIndex(a, k, r, q)]);
    e.eigen.resize(A.Rows(), A.Rows());
    e.eigen.setFromTriplets(triplets.begin(), triplets.end());
    return e;
}

}  // namespace bench
