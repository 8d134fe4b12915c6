// The relaxation and incomplete-factorization preconditioners inside the conjugate gradient: on
// a Poisson matrix each reaches the tolerance in fewer iterations than no preconditioner.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/block_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/identity_prec.h>
#include <tavik_core/linear_algebra/krylov/incomplete_cholesky_prec.h>
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/relaxed_ilu_prec.h>
#include <tavik_core/linear_algebra/krylov/ssor_prec.h>

#include <Eigen/Sparse>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/sparse_matrices.h"

namespace tavik::krylov {
namespace preconditioned_pcg_test {

// The 5-point Laplacian of an m x m grid with Dirichlet borders.
SparseMatrix<float> Poisson(int m) {
    // Grid point (x, y) is row y * m + x, so for m = 21 the point (2, 1) is row 23.
    std::vector<std::vector<std::pair<int, float>>> rows(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
            auto& row = rows[size_t(y) * m + x];
            // The neighbours are pushed in increasing column order: above, left, the point itself,
            // right, below. Point (2, 1) with m = 21 gives columns 2, 22, 23, 24 and 44. Without
            // the x tests the end of one grid row would be linked to the start of the next.
            if (y > 0) row.push_back({(y - 1) * m + x, -1.0f});
            if (x > 0) row.push_back({y * m + x - 1, -1.0f});
            row.push_back({y * m + x, 4.0f});
            if (x + 1 < m) row.push_back({y * m + x + 1, -1.0f});
            if (y + 1 < m) row.push_back({(y + 1) * m + x, -1.0f});
        }
    return test::Csr(m * m, rows);
}

TEST(PreconditionedPcg, EveryPreconditionerNeedsFewerIterationsThanNone) {
    // 21 * 21 = 441 rows are 147 blocks of 3, so the block size of BlockSSOR below divides the
    // matrix evenly.
    const int m = 21;
    const int n = m * m;
    const SparseMatrix<float> A = Poisson(m);
    const auto view = A.AsConstView();
    const Eigen::VectorXf b = test::RandomDense<float>(n, 1, 5).cast<float>();
    // the oracle: Eigen's sparse Cholesky in double
    Eigen::SparseMatrix<double> E(n, n);
    std::vector<Eigen::Triplet<double>> entries;
    for (int r = 0; r < n; ++r)
        for (int k = A._ptr[r]; k < A._ptr[r + 1]; ++k) entries.emplace_back(r, A._idx[k], A._v[k]);
    E.setFromTriplets(entries.begin(), entries.end());
    // The entries -1 and 4 are exact in float and double, so the oracle solves the very system
    // that PCG gets.
    const Eigen::VectorXd exact = Eigen::SimplicialLLT<Eigen::SparseMatrix<double>>(E).solve(b.cast<double>());

    // Runs PCG from a zero start with the same right-hand side and criterion for whichever
    // preconditioner it gets, so the returned iteration counts can be compared.
    const auto solve = [&](const Preconditioner<float>& prec) {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        StatusResidualL2<UsualDot, float> criterion;
        criterion.absTol = 0;
        criterion.relTol = 1e-6f;
        criterion.relDivTol = 1e10f;
        const Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0> bv(b.data(), n);
        Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0> xv(x.data(), n);
        const LinearSolverStatus status = PCG(view, bv, xv, tavik::details::PrecApplyer<float>{&prec}, n, criterion,
                                              false, VerbosityLevel::Warning, false, UsualDot{},
                                              TavikMatrixFactory<const float, false>{});
        // Non-fatal checks are needed here: the fatal ASSERT forms return void, which a lambda
        // returning int cannot do.
        EXPECT_TRUE(status.converged);
        // relTol 1e-6 on a condition number of ~200: the error stays within ~1e-4 of |x|
        EXPECT_LE((x.cast<double>() - exact).norm(), 1e-4 * exact.norm());
        return status.iterations;
    };
    // The temporary lives until the end of the full expression, so the pointer handed to
    // PrecApplyer stays valid through the whole solve.
    const int none = solve(IdentityPrec<float>(n));
    std::vector<std::pair<std::string, std::unique_ptr<Preconditioner<float>>>> preconditioners;
    // These are built on a view of A, so A has to stay in place until the loop below has run.
    preconditioners.emplace_back("SSOR", std::make_unique<SSORPrec<float, SparseMatrixView<float const>>>(view));
    preconditioners.emplace_back("BlockSSOR", std::make_unique<BlockSSORPrec<float, 3, SparseMatrixView<float const>>>(view, 1.0f));
    preconditioners.emplace_back("ColoredSSOR", std::make_unique<ColoredSSORPrec<SparseMatrixView<float const>>>(view, 1.0f));
    preconditioners.emplace_back("ILU0", std::make_unique<RelaxedILUPrec<SparseMatrixView<float const>>>(view, 0, 0.0f));
    preconditioners.emplace_back("IC0", std::make_unique<IncompleteCholeskyPrec<SparseMatrixView<float const>>>(view, 0, 0.0f));
    for (const auto& [name, prec] : preconditioners) {
        const int iterations = solve(*prec);
        EXPECT_LT(iterations, none) << name;
        // symmetric Gauss-Seidel and the incomplete factorizations roughly halve the count here
        EXPECT_LT(2 * iterations, none + 10) << name << " " << iterations << " vs " << none;
    }
}

}  // namespace preconditioned_pcg_test
}  // namespace tavik::krylov
