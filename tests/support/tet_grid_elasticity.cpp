/*
 * Builds a tetrahedral mesh of the unit cube and computes the same elastic energy, residual and
 * stiffness on it in two ways. MakeTetGrid supplies the mesh and its float gradients, and
 * TetGridProblem adds the map, the block structure and a displacement. AssembleTetGrid then drives
 * the per-lane float operation through the library's assembler, while AssembleElasticReference
 * derives everything again from the node positions in double. ExpectMatchesReference compares the
 * two within a tolerance, and BitwiseEqual compares two assembler runs exactly.
 */
#include "support/tet_grid_elasticity.h"

#include <gtest/gtest.h>
#include <tavik_core/element_operations/element_assembler.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace tavik::test {

namespace {

// Widens the stored float coordinates to double. Both geometry computations start from these same
// rounded positions, so node rounding adds no difference between them.
Eigen::Vector3d Point(const TetGrid& grid, int node) {
    const NdArray<float, 3>& p = grid.nodes[static_cast<size_t>(node)];
    return {p[0], p[1], p[2]};
}

}  // namespace

TetGrid MakeTetGrid(int n) {
    TetGrid grid;
    const int m = n + 1;
    // i runs fastest: for n = 2, m is 3 and node (1, 2, 0) has index 1 + 3 * 2 = 7. The loops
    // below must push nodes in this same order, or the tetrahedra would refer to the wrong points.
    const auto id = [m](int i, int j, int k) { return i + m * (j + m * k); };
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i)
                grid.nodes.push_back({float(i) / float(n), float(j) / float(n), float(k) / float(n)});
    // the six tetrahedra of a cell around its diagonal from corner 0 to corner 7
    // (Kuhn)
    static constexpr int kPaths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
    // Each path sets one more bit of the corner number until it reaches 7: {1, 3} walks 0, 1, 3,
    // 7, that is x, then y, then z. The six paths are the six orders of the axes, and opposite
    // cell faces get matching diagonals, so neighbouring cells share whole triangles.
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // Bits 0, 1 and 2 of a corner number are its x, y and z steps: corner 5 is (i + 1,
                // j, k + 1).
                const auto corner = [&](int c) { return id(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)); };
                for (const auto& path : kPaths) {
                    NdArray<int, 4> tet{corner(0), corner(path[0]), corner(path[1]), corner(7)};
                    grid.tets.emplace_back(tet);
                }
            }
        }
    }
    // Gradients and volumes are pushed in the order of the tetrahedra, so one index serves all
    // three arrays.
    for (const NdArray<int, 4>& tet : grid.tets) {
        Eigen::Matrix3d edges;
        for (int a = 0; a < 3; ++a) edges.col(a) = Point(grid, tet[a + 1]) - Point(grid, tet[0]);
        // rows of edges^-1 are the gradients of nodes 1..3; node 0 takes minus their sum
        const Eigen::Matrix3d inv = edges.inverse();
        // Stored as 3 * node + component. For n = 1 the path {1, 3} has edges (1,0,0), (1,1,0),
        // (1,1,1), which give nodes 1 to 3 the gradients (1,-1,0), (0,1,-1), (0,0,1) and node 0
        // the gradient (-1,0,0).
        NdArray<float, 12> g{};
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int a = 1; a < 4; ++a) {
                g[3 * a + c] = static_cast<float>(inv(a - 1, c));
                sum += inv(a - 1, c);
            }
            g[c] = static_cast<float>(-sum);
        }
        grid.gradients.push_back(g);
        // The absolute value is needed because half of the paths are negatively oriented: for n =
        // 1, {1, 5} has determinant -1 and {1, 3} has +1, both with volume 1/6. The gradients hold
        // for either orientation.
        grid.volumes.push_back(static_cast<float>(std::abs(edges.determinant()) / 6.0));
    }
    return grid;
}

details::ElementOperation<12> MakeLinearElasticOp(const TetGrid& grid) {
    return [&grid](const NdArray<int, 8>& ids, Span<int const>, const details::DofBatch<12>& u, Simd<double, 8>* obj,
                   details::DofBatch<12>* r, details::HessianBatch<12>* h, bool) {
        // Lanes are independent, and all eight ids are used as indices, so each must name a
        // tetrahedron of the grid.
        for (int l = 0; l < 8; ++l) {
            const float* g = grid.gradients[static_cast<size_t>(ids[l])].data();
            const float V = grid.volumes[static_cast<size_t>(ids[l])];
            const float lambda = grid.lambda;
            const float mu = grid.mu;
            // Built even when only the objective is wanted, since energy and residual both come
            // from it. In the n = 1 tetrahedron above, node 1 with mu = 1 and lambda = 2 has
            // K[3][3] = (2 + 1 + 2) / 6 = 5/6.
            float K[12][12];
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) {
                    const float* ga = g + 3 * a;
                    const float* gb = g + 3 * b;
                    const float dot = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            K[3 * a + i][3 * b + j] =
                                V * ((i == j ? mu * dot : 0.0f) + mu * gb[i] * ga[j] + lambda * ga[i] * gb[j]);
                }
            }
            float Ku[12];
            for (int i = 0; i < 12; ++i) {
                Ku[i] = 0.0f;
                for (int j = 0; j < 12; ++j) Ku[i] += K[i][j] * u[j][l];
            }
            // Each output may be null and is then skipped. The others are assigned, not added to,
            // so whatever the batches held before does not matter.
            if (obj != nullptr) {
                double e = 0.0;
                for (int i = 0; i < 12; ++i) e += 0.5 * double(u[i][l]) * double(Ku[i]);
                (*obj)[l] = e;
            }
            if (r != nullptr)
                for (int i = 0; i < 12; ++i) (*r)[i][l] = Ku[i];
            if (h != nullptr)
                for (int i = 0; i < 12; ++i)
                    for (int j = 0; j < 12; ++j) (*h)[12 * i + j][l] = K[i][j];
        }
        return true;
    };
}

// Leaves grid.gradients and grid.volumes unused on purpose of independence: an error in them shows
// up as a mismatch instead of cancelling out. `u` needs NumDofs() entries.
ElasticReference AssembleElasticReference(const TetGrid& grid, const std::vector<float>& u) {
    const int n = grid.NumDofs();
    ElasticReference ref;
    ref.residual = Eigen::VectorXd::Zero(n);
    // Voigt order xx, yy, zz, yz, xz, xy with engineering shear strains
    Eigen::Matrix<double, 6, 6> C = Eigen::Matrix<double, 6, 6>::Zero();
    C.topLeftCorner<3, 3>().setConstant(grid.lambda);
    // With lambda = 2 and mu = 1 the normal diagonal is 4 and its off-diagonals 2. Shear takes mu
    // rather than 2 mu, because engineering shear is already twice the tensor strain.
    for (int i = 0; i < 3; ++i) C(i, i) += 2.0 * grid.mu;
    for (int i = 3; i < 6; ++i) C(i, i) = grid.mu;
    std::vector<Eigen::Triplet<double>> triplets;
    for (size_t e = 0; e < grid.tets.size(); ++e) {
        Eigen::Matrix<double, 4, 3> g;
        Eigen::Matrix3d edges;
        for (int a = 0; a < 3; ++a) edges.col(a) = Point(grid, grid.tets[e][a + 1]) - Point(grid, grid.tets[e][0]);
        const double volume = std::abs(edges.determinant()) / 6.0;
        const Eigen::Matrix3d inv = edges.inverse();
        for (int a = 1; a < 4; ++a) g.row(a) = inv.row(a - 1);
        g.row(0) = -(g.row(1) + g.row(2) + g.row(3));
        Eigen::Matrix<double, 6, 12> B = Eigen::Matrix<double, 6, 12>::Zero();
        for (int a = 0; a < 4; ++a) {
            B(0, 3 * a) = g(a, 0);
            B(1, 3 * a + 1) = g(a, 1);
            B(2, 3 * a + 2) = g(a, 2);
            // Each shear row adds two derivatives; this one is du_y/dz + du_z/dy.
            B(3, 3 * a + 1) = g(a, 2);
            B(3, 3 * a + 2) = g(a, 1);
            B(4, 3 * a) = g(a, 2);
            B(4, 3 * a + 2) = g(a, 0);
            B(5, 3 * a) = g(a, 1);
            B(5, 3 * a + 1) = g(a, 0);
        }
        const Eigen::Matrix<double, 12, 12> K = volume * B.transpose() * C * B;
        Eigen::Matrix<double, 12, 1> ue;
        for (int a = 0; a < 4; ++a)
            for (int c = 0; c < 3; ++c) ue(3 * a + c) = u[static_cast<size_t>(3 * grid.tets[e][a] + c)];
        const Eigen::Matrix<double, 12, 1> Ku = K * ue;
        ref.energy += 0.5 * ue.dot(Ku);
        for (int i = 0; i < 12; ++i) {
            // Local index 7 is node 2 of the tetrahedron, component y.
            const int gi = 3 * grid.tets[e][i / 3] + i % 3;
            ref.residual(gi) += Ku(i);
            for (int j = 0; j < 12; ++j) triplets.emplace_back(gi, 3 * grid.tets[e][j / 3] + j % 3, K(i, j));
        }
    }
    ref.stiffness.resize(n, n);
    // Triplets at the same position are summed, which is what assembles shared nodes. Entries that
    // are zero stay stored, so the pattern covers every coupled node pair.
    ref.stiffness.setFromTriplets(triplets.begin(), triplets.end());
    return ref;
}

// `structure` reads grid.tets, so `grid` must stay declared before it: members are initialized in
// declaration order.
TetGridProblem::TetGridProblem(int n)
    : grid(MakeTetGrid(n)), structure(Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size())) {
    map.InitializeFromElementNodeConnectivity(grid.tets, 3);
    std::mt19937 random(42);
    std::uniform_real_distribution<float> value(-0.01f, 0.01f);
    u.resize(static_cast<size_t>(grid.NumDofs()));
    for (float& x : u) x = value(random);
}

AssembledTargets AssembleTetGrid(const TetGridProblem& problem, const details::ElementOperation<12>& op,
                                 const AssemblyParams& params, const AssemblyActiveSubset& subset) {
    AssembledTargets out;
    // Both targets get their final size before views are made of them; resizing the vector later
    // could leave the residual view pointing at freed storage.
    out.residual.assign(problem.u.size(), 0.0f);
    out.hessian = BlockSparseMatrix<float, 3>(problem.structure.nodeToNode.NumNodes(), problem.structure.nodeToNode);
    // a matrix view binds its storage at construction: assigning one copies values
    AssemblyResults<float> results{
        nullptr, details::ResidualView(out.residual.data(), static_cast<int>(out.residual.size())), {}, {}};
    results.obj = &out.energy;
    results.dres = BlockSparseMatrixView<float, 3>(out.hessian);
    results.params = params;
    const details::DisplacementView u(problem.u.data(), static_cast<int>(problem.u.size()));
    details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(problem.map, problem.structure, op, u,
                                                                          results, subset);
    return out;
}

void ExpectMatchesReference(const AssembledTargets& got, const ElasticReference& want) {
    EXPECT_NEAR(got.energy, want.energy, 1e-5 * std::abs(want.energy));
    // Tolerances scale with the largest entry, because small entries can be the remainder of large
    // cancelling terms. An ASSERT failure below leaves only this function, and the calling test
    // goes on.
    const double residualScale = want.residual.cwiseAbs().maxCoeff();
    for (int i = 0; i < static_cast<int>(got.residual.size()); ++i)
        ASSERT_NEAR(got.residual[static_cast<size_t>(i)], want.residual(i), 1e-5 * residualScale) << "residual " << i;
    const Eigen::SparseMatrix<double>& K = want.stiffness;
    const double scale = K.coeffs().cwiseAbs().maxCoeff();
    const BlockSparseMatrix<float, 3>& H = got.hessian;
    for (int i = 0; i < H.BlockRows(); ++i) {
        // Entries the reference does not store read as 0, so an extra block in the result must be
        // near zero.
        for (int k = 0; k < H._ptr[i + 1] - H._ptr[i]; ++k) {
            const int j = H._idx[H._ptr[i] + k];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(H._v[H.ValueIndex(i, k, r, c)], K.coeff(3 * i + r, 3 * j + c), 1e-5 * scale)
                        << "block (" << i << ", " << j << ") entry (" << r << ", " << c << ")";
        }
    }
    // every block the reference touches is stored
    for (int col = 0; col < K.outerSize(); ++col) {
        for (Eigen::SparseMatrix<double>::InnerIterator it(K, col); it; ++it) {
            const int i = static_cast<int>(it.row()) / 3;
            const int j = col / 3;
            const int* first = H._idx.data() + H._ptr[i];
            const int* last = H._idx.data() + H._ptr[i + 1];
            // The binary search relies on ascending block columns within each row.
            ASSERT_TRUE(std::binary_search(first, last, j)) << "block (" << i << ", " << j << ") not stored";
        }
    }
}

// Stricter than ==: +0 and -0 differ, while identical NaN bits match. Sizes are checked first so
// that memcmp stays inside both buffers. The block patterns are not compared, only their values.
bool BitwiseEqual(const AssembledTargets& a, const AssembledTargets& b) {
    const auto same = [](const float* x, const float* y, size_t n) {
        return std::memcmp(x, y, n * sizeof(float)) == 0;
    };
    return std::memcmp(&a.energy, &b.energy, sizeof(double)) == 0 && a.residual.size() == b.residual.size() &&
           same(a.residual.data(), b.residual.data(), a.residual.size()) &&
           a.hessian._v.size() == b.hessian._v.size() &&
           same(a.hessian._v.data(), b.hessian._v.data(), a.hessian._v.size());
}

}  // namespace tavik::test
