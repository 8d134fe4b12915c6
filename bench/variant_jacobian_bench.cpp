// The Jacobian products of a skinned body beside Eigen on the same values, on one thread: a
// block-diagonal J (20000 nodes) times a vector and times 9 columns, J^T H J for H with the
// pattern of a tetrahedral mesh's stiffness, and a dense 60000 x 24 J^T x. Eigen multiplies the
// same 3 x 3 blocks with fixed-size products, and the dense J^T x as a row-major matrix-vector
// product.
#include "mesh_patterns.h"
#include "ratio_line.h"
#include "seconds_per_call.h"
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/utils/variant_jacobian.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using krylov::Direction;
using EigenRows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Blocks = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>;

void Report(const std::string& name, double ours, double eigen, double difference, double goal) {
    std::printf("%-28s ours %8.3f ms  eigen %8.3f ms  eigen/ours %.2f  max|diff| %.1e\n", name.c_str(), 1e3 * ours,
                1e3 * eigen, eigen / ours, difference);
    PrintRatio(name + "_vs_eigen", ours / eigen, goal);
}

double MaxDifference(const float* a, const float* b, size_t n) {
    double d = 0;
    for (size_t i = 0; i < n; ++i) d = std::max(d, double(std::abs(a[i] - b[i])));
    return d;
}

// J^T X for a block-diagonal J, X with c columns (a vector for c = 1)
void BlockTranspose(int nodes, int c) {
    VariantJacobian J(true, 3 * nodes, 3);
    std::vector<float> values(size_t(9) * nodes);
    bench::FillRandom(values, 1);
    std::copy(values.begin(), values.end(), J.BlockDiag().data());
    const EigenRows X = EigenRows::Random(3 * nodes, c);
    EigenRows Y(3 * nodes, c), E(3 * nodes, c);
    const float* Jd = J.BlockDiag().data();
    const VariantJacobian::InputView<-1, Direction::RowMajor, 0> x(X.data(), 3 * nodes, c);
    const VariantJacobian::OutputView<-1, Direction::RowMajor, 0> y(Y.data(), 3 * nodes, c);
    const VariantJacobian::InputView<1, Direction::ColMajor, 0> xv(X.data(), 3 * nodes);
    const VariantJacobian::OutputView<1, Direction::ColMajor, 0> yv(Y.data(), 3 * nodes);
    const double ours = SecondsPerCall(1, [&](int) {
        if (c == 1) J.TransposeMultiply<false, 1, Direction::ColMajor, Direction::ColMajor, 0, 0>(xv, yv);
        else J.TransposeMultiply<false, -1, Direction::RowMajor, Direction::RowMajor, 0, 0>(x, y);
    });
    const double eigen = SecondsPerCall(1, [&](int) {
        for (int i = 0; i < nodes; ++i)
            E.middleRows<3>(3 * i).noalias() = Blocks(Jd + 9 * i).transpose() * X.middleRows<3>(3 * i);
    });
    Report("JtX_blockdiag_" + std::to_string(c) + "cols", ours, eigen, MaxDifference(Y.data(), E.data(), Y.size()),
           1.0);
}

// J^T H J for a block-diagonal J, H with the node pattern of a tetrahedral mesh
void BlockSandwich(int cubes) {
    Graph<int, int, DynamicArray> pattern = bench::StiffnessPattern(bench::CubeTetrahedra(cubes), 1);
    const int nodes = pattern.NumNodes();
    BlockSparseMatrix<float, 3> H(nodes, std::move(pattern));
    bench::FillRandom(H._v, 2);
    BlockSparseMatrix<float, 3> out = H, reference = H;
    VariantJacobian J(true, 3 * nodes, 3);
    std::vector<float> values(size_t(9) * nodes);
    bench::FillRandom(values, 3);
    std::copy(values.begin(), values.end(), J.BlockDiag().data());
    const float* Jd = J.BlockDiag().data();
    const double ours = SecondsPerCall(1, [&](int) { J.FrontTransposeAndBackMultiply<false>(H.AsConstView(), out); });
    // the same blocks through Eigen's fixed-size products, strip layout read by strides
    const double eigen = SecondsPerCall(1, [&](int) {
        for (int i = 0; i < nodes; ++i) {
            const int begin = H._ptr[i], n = H._ptr[i + 1] - begin;
            using Strided = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>, 0, Eigen::OuterStride<>>;
            using StridedOut = Eigen::Map<Eigen::Matrix<float, 3, 3, Eigen::RowMajor>, 0, Eigen::OuterStride<>>;
            for (int k = 0; k < n; ++k) {
                const Strided h(H._v.data() + 9 * begin + 3 * k, Eigen::OuterStride<>(3 * n));
                StridedOut o(reference._v.data() + 9 * begin + 3 * k, Eigen::OuterStride<>(3 * n));
                o.noalias() = Blocks(Jd + 9 * i).transpose() * (h * Blocks(Jd + 9 * H._idx[begin + k]));
            }
        }
    });
    Report("JtHJ_blockdiag", ours, eigen, MaxDifference(out._v.data(), reference._v.data(), out._v.size()), 1.0);
}

// J^T x for a dense row-major J of k rows and r columns
void DenseTranspose(int k, int r) {
    VariantJacobian J(false, k, r);
    std::vector<float> values(size_t(k) * r);
    bench::FillRandom(values, 4);
    std::copy(values.begin(), values.end(), J.Dense().data());
    const Eigen::VectorXf x = Eigen::VectorXf::Random(k);
    Eigen::VectorXf y(r), e(r);
    const Eigen::Map<const EigenRows> Je(J.Dense().data(), k, r);
    const VariantJacobian::InputView<1, Direction::ColMajor, 0> xv(x.data(), k);
    const VariantJacobian::OutputView<1, Direction::ColMajor, 0> yv(y.data(), r);
    const double ours = SecondsPerCall(
        1, [&](int) { J.TransposeMultiply<false, 1, Direction::ColMajor, Direction::ColMajor, 0, 0>(xv, yv); });
    const double eigen = SecondsPerCall(1, [&](int) { e.noalias() = Je.transpose() * x; });
    Report("JtX_dense", ours, eigen, MaxDifference(y.data(), e.data(), size_t(r)), 1.0);
}

}  // namespace

int main() {
    BlockTranspose(20000, 1);
    BlockTranspose(20000, 9);
    BlockSandwich(14);
    DenseTranspose(60000, 24);
    return 0;
}
