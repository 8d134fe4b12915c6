// Sparse products of a tetrahedral-mesh stiffness pattern beside Eigen's row-major sparse matrix
// on the same values, and beside a STREAM-style triad measured on this machine, on one thread.
// Forms: scalar CSR times 1 and 16 right-hand sides (3 unknowns per node), and 3x3 and 4x4
// block-sparse times a vector (Eigen multiplies the same blocks as a scalar CSR matrix). Rates
// are the bytes the product must move (values, indices, offsets, x and y once) per second.
#include "mesh_patterns.h"
#include "ratio_line.h"
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/local_to_global_map.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace tavik;
using EigenCsr = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;
using EigenCsrMap = Eigen::Map<const EigenCsr>;
using EigenRowDense = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using bench::BestSeconds;
using bench::CubeTetrahedra;
using bench::FillRandom;
using bench::StiffnessPattern;
using bench::TriadBandwidth;

struct Row {
    const char* form;
    int rows;
    long long nnz;
    double bytes, eigenBytes, ours, eigen, error;
};

void Print(const Row& r, double triad) {
    const double gbs = r.bytes / r.ours / 1e9;
    std::printf(
        "%-22s rows %8d nnz %9lld  ours %7.2f ms %6.2f GB/s (%5.1f%% of triad)  eigen %7.2f ms %6.2f GB/s  "
        "eigen/ours %.2f  max|diff| %.1e\n",
        r.form, r.rows, r.nnz, 1e3 * r.ours, gbs, 100.0 * gbs / triad, 1e3 * r.eigen, r.eigenBytes / r.eigen / 1e9,
        r.eigen / r.ours, r.error);
    PrintRatio(std::string(r.form) + "_vs_eigen", r.ours / r.eigen, 1.0);
}

template <typename A, typename B>
double MaxDifference(const A& a, const B& b) {
    double d = 0.0;
    for (int i = 0; i < int(a.rows()); ++i)
        for (int j = 0; j < int(a.cols()); ++j) d = std::max(d, double(std::abs(a(i, j) - b(i, j))));
    return d;
}

// scalar CSR, one and 16 right-hand sides
void CsrRows(const std::vector<NdArray<int, 4>>& tets, double triad) {
    Graph<int, int, DynamicArray> pattern = StiffnessPattern(tets, 3);
    const int numCols = pattern.NumNodes();
    SparseMatrix<float> A(numCols, std::move(pattern));
    FillRandom(A._v, 1);
    const int n = A.Rows();
    const long long nnz = A.NumNonZeros();
    const EigenCsrMap E(n, n, nnz, A._ptr.data(), A._idx.data(), A._v.data());
    const double matrixBytes = 8.0 * double(nnz) + 4.0 * (n + 1);

    Eigen::VectorXf ex = Eigen::VectorXf::Random(n), ey(n);
    const Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> x(ex.data(), n);
    Matrix<float, -1, 1> y;
    y.Resize(n);
    Row one{"CSR x 1", n, nnz, matrixBytes + 8.0 * n, matrixBytes + 8.0 * n, 0, 0, 0};
    one.ours = BestSeconds([&] { A.Apply(x, y); });
    one.eigen = BestSeconds([&] { ey.noalias() = E * ex; });
    one.error = MaxDifference(Eigen::Map<const Eigen::VectorXf>(y.data(), n), ey);
    Print(one, triad);

    const int k = 16;
    EigenRowDense eX = EigenRowDense::Random(n, k), eY(n, k);
    Matrix<float, -1, -1, krylov::Direction::RowMajor> X, Y;
    X.Resize(n, k);
    std::copy(eX.data(), eX.data() + size_t(n) * k, X.data());
    Row many{"CSR x 16", n, nnz, matrixBytes + 8.0 * k * n, matrixBytes + 8.0 * k * n, 0, 0, 0};
    many.ours = BestSeconds([&] { Y = A * X; }, 5);
    many.eigen = BestSeconds([&] { eY.noalias() = E * eX; }, 5);
    many.error = MaxDifference(Eigen::Map<const EigenRowDense>(Y.data(), n, k), eY);
    Print(many, triad);
}

// B x B blocks on the node pattern; Eigen multiplies the same values as a scalar CSR matrix (the
// strip layout is the row order of the scalar matrix)
template <int B>
void BlockRow(const std::vector<NdArray<int, 4>>& tets, double triad) {
    Graph<int, int, DynamicArray> pattern = StiffnessPattern(tets, 1);
    const int numBlockCols = pattern.NumNodes();
    BlockSparseMatrix<float, B> A(numBlockCols, std::move(pattern));
    FillRandom(A._v, 2);
    const int n = A.Rows();
    std::vector<int> ptr(1, 0), idx;
    idx.reserve(A._v.size());
    for (int i = 0; i < A.BlockRows(); ++i)
        for (int r = 0; r < B; ++r) {
            for (int k = A._ptr[i]; k < A._ptr[i + 1]; ++k)
                for (int c = 0; c < B; ++c) idx.push_back(B * A._idx[k] + c);
            ptr.push_back(int(idx.size()));
        }
    const long long nnz = (long long)idx.size();
    const EigenCsrMap E(n, n, nnz, ptr.data(), idx.data(), A._v.data());

    Eigen::VectorXf ex = Eigen::VectorXf::Random(n), ey(n);
    const Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> x(ex.data(), n);
    Matrix<float, -1, 1> y;
    y.Resize(n);
    const double blocks = A.NumNonZeroBlocks();
    Row row{B == 3 ? "block 3x3 x 1" : "block 4x4 x 1",
            n,
            nnz,
            4.0 * B * B * blocks + 4.0 * blocks + 4.0 * (A.BlockRows() + 1) + 8.0 * n,
            8.0 * double(nnz) + 4.0 * (n + 1) + 8.0 * n,
            0,
            0,
            0};
    row.ours = BestSeconds([&] { A.Apply(x, y); });
    row.eigen = BestSeconds([&] { ey.noalias() = E * ex; });
    row.error = MaxDifference(Eigen::Map<const Eigen::VectorXf>(y.data(), n), ey);
    Print(row, triad);
}

}  // namespace

int main() {
    const double triad = TriadBandwidth();
    std::printf("one thread; STREAM-style triad: %.2f GB/s\n", triad);
    for (int cubes : {24, 40, 56}) {
        const std::vector<NdArray<int, 4>> tets = CubeTetrahedra(cubes);
        std::printf("mesh of %d^3 cubes, %d nodes, %zu tetrahedra\n", cubes, (cubes + 1) * (cubes + 1) * (cubes + 1),
                    tets.size());
        CsrRows(tets, triad);
        BlockRow<3>(tets, triad);
        BlockRow<4>(tets, triad);
    }
    return 0;
}
