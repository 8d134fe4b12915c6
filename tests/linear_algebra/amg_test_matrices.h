#pragma once
// Matrices of the multigrid tests: an elasticity-like spring lattice of 3 x 3 blocks on a clamped
// box, block-diagonal matrices, and block-sparse matrices from per-row block maps.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace tavik::test::amg {

// Block rows as maps from block column to a row-major 3 x 3 block, to a block-sparse matrix.
using BlockRows = std::vector<std::map<int, std::array<double, 9>>>;

template <typename T>
BlockSparseMatrix<T, 3> FromBlockRows(const BlockRows& rows, int blockCols) {
    std::vector<std::vector<int>> pattern(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto& entry : rows[i]) pattern[i].push_back(entry.first);
    BlockSparseMatrix<T, 3> m(blockCols, GraphFromRangeOfRanges(pattern));
    for (int i = 0; i < int(rows.size()); ++i) {
        int k = 0;
        for (const auto& [col, block] : rows[size_t(i)]) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) m._v[m.ValueIndex(i, k, r, c)] = T(block[size_t(3 * r + c)]);
            ++k;
        }
    }
    return m;
}

// A box of nx x ny x nz nodes joined to their 26 neighbours by springs of stiffness k (d d^T +
// 0.2 I) along the unit direction d, the face x = 0 clamped by springs to the ground: symmetric
// positive definite, with the near-null space of an elastic body away from the clamp.
template <typename T>
BlockSparseMatrix<T, 3> ClampedLattice(int nx, int ny, int nz) {
    const int n = nx * ny * nz;
    BlockRows rows(static_cast<size_t>(n));
    const auto node = [&](int x, int y, int z) { return (z * ny + y) * nx + x; };
    const auto add = [&](int i, int j, const std::array<double, 9>& b, double sign) {
        auto& block = rows[size_t(i)][j];
        for (int e = 0; e < 9; ++e) block[size_t(e)] += sign * b[size_t(e)];
    };
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int i = node(x, y, z);
                add(i, i, {}, 1.0);
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int X = x + dx, Y = y + dy, Z = z + dz;
                            if ((dx == 0 && dy == 0 && dz == 0) || X < 0 || Y < 0 || Z < 0 || X >= nx || Y >= ny ||
                                Z >= nz)
                                continue;
                            const double len = std::sqrt(double(dx * dx + dy * dy + dz * dz));
                            const double d[3] = {dx / len, dy / len, dz / len};
                            std::array<double, 9> b{};
                            for (int r = 0; r < 3; ++r)
                                for (int c = 0; c < 3; ++c) b[size_t(3 * r + c)] = d[r] * d[c] + (r == c ? 0.2 : 0.0);
                            // each spring once: both end blocks and both couplings
                            add(i, i, b, 1.0);
                            add(i, node(X, Y, Z), b, -1.0);
                        }
                if (x == 0)
                    for (int r = 0; r < 3; ++r) rows[size_t(i)][i][size_t(4 * r)] += 1.0;
            }
    return FromBlockRows<T>(rows, n);
}

// `n` nodes storing only their diagonal blocks, each symmetric positive definite and distinct.
template <typename T>
BlockSparseMatrix<T, 3> BlockDiagonal(int n) {
    BlockRows rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        rows[size_t(i)][i] = {4.0 + i % 7, 0.5, 0.25, 0.5, 3.0 + i % 5, -0.5, 0.25, -0.5, 5.0};
    return FromBlockRows<T>(rows, n);
}

}  // namespace tavik::test::amg
