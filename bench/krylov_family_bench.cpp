// Restarted GMRES and MINRES beside Eigen's unsupported GMRES and MINRES, on one thread, from
// x0 = 0 to the relative tolerance 1e-5, with the identity and the diagonal preconditioner:
// GMRES(30) on a 3-D upwind convection-diffusion matrix at 32^3 and 64^3, MINRES on the 3-D
// Laplacian of 40^3 shifted between its 4th and 5th smallest eigenvalues (indefinite). Prints
// iterations and time per iteration. Then ten Newton-like solves on the clamped elasticity
// cube: the conjugate gradient with subspace recycling (32 kept, 8 new) against plain PCG, both
// Jacobi-preconditioned to 1e-6, with the stiffness scaled from 1.00 to 1.09 and drifting loads.
#include "cg_runs.h"
#include "elasticity_matrix.h"
#include "grid_stencil.h"
#include "jacobi_prec.h"
#include "ratio_line.h"
#include <tavik_core/linear_algebra/krylov/augmented_pcg.h>
#include <tavik_core/linear_algebra/krylov/gmres.h>
#include <tavik_core/linear_algebra/krylov/identity_prec.h>
#include <tavik_core/linear_algebra/krylov/minres.h>
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>

#include <Eigen/Sparse>
#include <unsupported/Eigen/IterativeSolvers>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using bench::EigenCgMatrix;
using bench::JacobiPrec;
using bench::SecondsSince;
using Rhs = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Both libraries stop at this relative tolerance in the GMRES and MINRES runs; the Newton-like
// solves set their own 1e-6 in NewtonSolves.
constexpr float kTolerance = 1e-5f;
// Passed to our GMRES on each call and to Eigen's through set_restart. The two must agree, because
// the restart length changes both the iteration count and the orthogonalization work per
// iteration.
constexpr int kRestart = 30;

// A 7-point matrix on an m^3 grid in both forms.
struct GridMatrix {
    SparseMatrix<float> ours;
    EigenCgMatrix eigen;
    std::vector<float> diagonal;
};

// value(row, col) for every stencil entry present in the grid.
template <typename Value>
GridMatrix SevenPoint(int m, Value&& value) {
    // m^3 unknowns with i running fastest: for m = 32 the point (1, 2, 3) is row 1 + 32 * (2 + 32
    // * 3) = 3137. The triplets and our compressed rows are filled in the same pass, so both
    // libraries get identical values.
    const int n = m * m * m;
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    // The leading 0 makes row r occupy ptr[r] to ptr[r + 1]. With one more offset per row, ptr
    // ends with n + 1 entries, 32769 for m = 32.
    ptr.emplace_back(0);
    std::vector<Eigen::Triplet<float>> triplets;
    std::vector<float> diagonal(static_cast<size_t>(n), 0.0f);
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                const int row = i + m * (j + m * k);
                for (const auto& [present, col] : bench::SevenPointRow(m, i, j, k)) {
                    // Neighbours beyond a face are dropped and the diagonal stays as it is, so a
                    // corner row has 4 entries instead of 7. In total 7 m^3 - 6 m^2 are stored,
                    // 223232 for m = 32.
                    if (!present) continue;
                    const float a = value(row, col);
                    idx.emplace_back(col);
                    v.emplace_back(a);
                    triplets.emplace_back(row, col, a);
                    if (col == row) diagonal[size_t(row)] = a;
                }
                ptr.emplace_back(int(idx.size()));
            }
    // Aggregate initialization follows the member order of GridMatrix, and the vectors are moved
    // from here on. The Eigen matrix starts empty at n x n and is filled from the triplets, which
    // are still intact.
    GridMatrix g{SparseMatrix<float>(n, std::move(ptr), std::move(idx), std::move(v)), EigenCgMatrix(n, n),
                 std::move(diagonal)};
    g.eigen.setFromTriplets(triplets.begin(), triplets.end());
    return g;
}

// Upwind convection-diffusion: 7.5 on the diagonal, -1.5 to the upwind (lower) neighbours, -1
// to the downwind ones.
GridMatrix ConvectionDiffusion(int m) {
    // An interior row sums to 7.5 - 3 * 1.5 - 3 * 1 = 0, and rows at a face sum to more. The entry
    // (row, col) is -1.5 where its mirror (col, row) is -1, so the matrix is not symmetric and
    // needs a solver such as GMRES.
    return SevenPoint(m, [](int row, int col) { return col == row ? 7.5f : col < row ? -1.5f : -1.0f; });
}

// The 7-point Laplacian minus a shift halfway between its 4th and 5th smallest eigenvalues:
// those are 2 mu(1) + mu(2) (three times, after mu(1) three times) and mu(1) + 2 mu(2), with
// mu(k) = 2 - 2 cos(pi k / (m + 1)).
GridMatrix ShiftedLaplacian(int m) {
    // Computed in double: for small k the cosine is close to 1, and the subtraction would lose
    // most digits in float.
    const auto mu = [m](int k) { return 2.0 - 2.0 * std::cos(std::numbers::pi * k / (m + 1)); };
    // For m = 40, mu(1) is about 0.00587 and mu(2) about 0.02344, so the two eigenvalues are about
    // 0.0352 and 0.0527 and the shift is 0.0440. Four eigenvalues turn negative, while the
    // diagonal 6 - 0.044 stays positive, which keeps the Jacobi preconditioner positive definite
    // as MINRES requires.
    const float shift = float(0.5 * ((2 * mu(1) + mu(2)) + (mu(1) + 2 * mu(2))));
    return SevenPoint(m, [shift](int row, int col) { return col == row ? 6.0f - shift : -1.0f; });
}

// Result of one solver on one case. The seconds start at a huge value so that the first repetition
// replaces it through std::min.
struct Run {
    int iterations = 0;
    double seconds = 1e30;
    bool converged = false;
};

// Keeps the fastest time over the repetitions, with the iteration count and convergence flag of
// the last one. x is allocated once and zeroed before the clock starts, so that no repetition
// begins from the previous solution.
template <typename Solve>
Run Best(int repeats, int n, Solve&& solve) {
    Run run;
    std::vector<float> x(static_cast<size_t>(n));
    for (int rep = 0; rep < repeats; ++rep) {
        std::fill(x.begin(), x.end(), 0.0f);
        const auto start = std::chrono::steady_clock::now();
        const LinearSolverStatus status = solve(x);
        run.seconds = std::min(run.seconds, SecondsSince(start));
        run.iterations = status.iterations;
        run.converged = status.converged;
    }
    return run;
}

// The counterpart of Best for an Eigen solver. The solver refers to A after compute, so A must
// outlive it; the callers declare the matrix first.
template <typename EigenSolver>
Run BestEigen(int repeats, EigenSolver& solver, const EigenCgMatrix& A, const std::vector<float>& b) {
    Run run;
    const Eigen::Map<const Eigen::VectorXf> rhs(b.data(), Eigen::Index(b.size()));
    solver.setTolerance(kTolerance);
    solver.setMaxIterations(100000);
    // Sets up the preconditioner outside the timed part, just as Compare builds JacobiPrec before
    // its runs.
    solver.compute(A);
    for (int rep = 0; rep < repeats; ++rep) {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(A.rows());
        const auto start = std::chrono::steady_clock::now();
        // solveWithGuess returns a lazy expression and the solve runs in this assignment, so it
        // has to stay between the two clock readings.
        x = solver.solveWithGuess(rhs, x);
        run.seconds = std::min(run.seconds, SecondsSince(start));
        run.iterations = int(solver.iterations());
        run.converged = solver.info() == Eigen::Success;
    }
    return run;
}

// One table row. The divisors are at least 1, so a solve that stops at 0 iterations doesn't divide
// by zero. The last two columns are ours over Eigen's: first iterations, then time per iteration,
// where a value below 1 favours ours.
void Report(const std::string& name, const char* prec, const Run& ours, const Run& eigen) {
    const double oursPerIteration = 1e3 * ours.seconds / std::max(ours.iterations, 1);
    const double eigenPerIteration = 1e3 * eigen.seconds / std::max(eigen.iterations, 1);
    std::printf("%-24s %-9s %8d%s %8d%s %11.4f %11.4f %7.3f %7.3f\n", name.c_str(), prec, ours.iterations,
                ours.converged ? " " : "!", eigen.iterations, eigen.converged ? " " : "!", oursPerIteration,
                eigenPerIteration, double(ours.iterations) / std::max(eigen.iterations, 1),
                oursPerIteration / eigenPerIteration);
    std::fflush(stdout);
}

// Both preconditioners; returns ours / Eigen's time per iteration with the identity.
template <typename Ours, typename EigenIdentity, typename EigenDiagonal>
double Compare(const std::string& name, const GridMatrix& g, int repeats, Ours&& ours, EigenIdentity& eigenIdentity,
               EigenDiagonal& eigenDiagonal) {
    // Both solvers and both preconditioners share one right-hand side. The two grid matrices have
    // a constant diagonal, so Jacobi is a multiple of the identity here: in exact arithmetic it
    // leaves the Krylov space alone, and the second row mainly shows the cost of applying it.
    const int n = g.ours.Rows();
    const std::vector<float> b = bench::RandomRhs(n);
    const krylov::IdentityPrec<float> identity(n);
    const JacobiPrec jacobi(g.diagonal);
    const Run oursIdentity = Best(repeats, n, [&](std::vector<float>& x) { return ours(identity, b, x); });
    const Run peerIdentity = BestEigen(repeats, eigenIdentity, g.eigen, b);
    Report(name, "identity", oursIdentity, peerIdentity);
    const Run oursDiagonal = Best(repeats, n, [&](std::vector<float>& x) { return ours(jacobi, b, x); });
    const Run peerDiagonal = BestEigen(repeats, eigenDiagonal, g.eigen, b);
    Report(name, "diagonal", oursDiagonal, peerDiagonal);
    // Time per iteration rather than total time, so that a difference in iteration counts doesn't
    // count as kernel speed.
    return (oursIdentity.seconds / std::max(oursIdentity.iterations, 1)) /
           (peerIdentity.seconds / std::max(peerIdentity.iterations, 1));
}

double CompareGmres(int m, int repeats) {
    const GridMatrix g = ConvectionDiffusion(m);
    const auto view = g.ours.AsConstView();
    // Takes the preconditioner by its base class, so one lambda serves the identity and Jacobi.
    // The views borrow b and x, and the stopping criterion is built anew in each call, so nothing
    // carries over between repetitions.
    const auto ours = [&](const Preconditioner<float>& prec, const std::vector<float>& b, std::vector<float>& x) {
        const Rhs bv(b.data(), int(b.size()));
        Sol xv(x.data(), int(x.size()));
        return krylov::GMRes(view, bv, xv, details::PrecApplyer<float>{&prec}, 100000,
                             krylov::StatusImplicitResidualNorm<float>(0, kTolerance, 1e10f), kRestart,
                             VerbosityLevel::Warning, krylov::UsualDot{}, TavikMatrixFactory<const float, false>{});
    };
    Eigen::GMRES<EigenCgMatrix, Eigen::IdentityPreconditioner> eigenIdentity;
    Eigen::GMRES<EigenCgMatrix, Eigen::DiagonalPreconditioner<float>> eigenDiagonal;
    eigenIdentity.set_restart(kRestart);
    eigenDiagonal.set_restart(kRestart);
    return Compare("gmres(30) conv-diff " + std::to_string(m) + "^3", g, repeats, ours, eigenIdentity, eigenDiagonal);
}

double CompareMinres(int m, int repeats) {
    const GridMatrix g = ShiftedLaplacian(m);
    const auto view = g.ours.AsConstView();
    const auto ours = [&](const Preconditioner<float>& prec, const std::vector<float>& b, std::vector<float>& x) {
        const Rhs bv(b.data(), int(b.size()));
        Sol xv(x.data(), int(x.size()));
        return krylov::MinRes(view, bv, xv, details::PrecApplyer<float>{&prec}, 100000,
                              krylov::StatusImplicitResidualNorm<float>(0, kTolerance, 1e10f), VerbosityLevel::Warning,
                              krylov::UsualDot{}, TavikMatrixFactory<const float, false>{});
    };
    // Lower | Upper tells Eigen that both triangles are stored, as SevenPoint writes them, so it
    // can use the plain sparse product instead of a self-adjoint one from a single triangle.
    Eigen::MINRES<EigenCgMatrix, Eigen::Lower | Eigen::Upper, Eigen::IdentityPreconditioner> eigenIdentity;
    Eigen::MINRES<EigenCgMatrix, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<float>> eigenDiagonal;
    return Compare("minres shifted lapl " + std::to_string(m) + "^3", g, repeats, ours, eigenIdentity,
                   eigenDiagonal);
}

// The ten Newton-like solves; returns {total iterations, total seconds} of the recycling solver
// (recycle true) or of plain PCG.
struct Sequence {
    int iterations = 0;
    double seconds = 0;
    bool converged = true;
};

// Rescales the values of A in place and restores them before returning, so that the plain and the
// recycling sequence see the same ten systems.
Sequence NewtonSolves(BlockSparseMatrix<float, 3>& A, bool recycle) {
    const int n = A.Rows();
    const std::vector<float> load = bench::RandomRhs(n);
    std::vector<float> drift(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) drift[size_t(i)] = std::sin(0.001f * float(i));
    std::vector<float> diagonal(static_cast<size_t>(n));
    // Searches each block row for its diagonal block and takes that block's three diagonal
    // scalars. Each row must store one: an entry left at 0 would become infinite when JacobiPrec
    // inverts it.
    for (int a = 0; a < A.BlockRows(); ++a)
        for (int k = 0; k < A._ptr[a + 1] - A._ptr[a]; ++k)
            if (A._idx[A._ptr[a] + k] == a)
                for (int r = 0; r < 3; ++r) diagonal[size_t(3 * a + r)] = A._v[A.ValueIndex(a, k, r, r)];
    // A copy of the unscaled values. Each solve scales from it, so the last uses 1.09 times the
    // original and not the product of all earlier factors.
    std::vector<float> values(A._v.begin(), A._v.end());

    Sequence total;
    // Declared outside the loop, since the subspace has to survive from one solve to the next.
    SubspaceRecyclingStatus<float> recycling;
    const krylov::RecyclingParams params{32, 8, krylov::RecyclingAlgorithm::HarmonicRitz};
    std::vector<float> b(static_cast<size_t>(n)), x(static_cast<size_t>(n)), d(static_cast<size_t>(n));
    for (int solve = 0; solve < 10; ++solve) {
        // the operator of this Newton iteration and its Jacobi preconditioner, untimed
        const float scale = 1.0f + 0.01f * float(solve);
        // The matrix and its diagonal grow by the same factor, so the Jacobi-preconditioned
        // operator is the same in all ten solves up to rounding. What changes from solve to solve
        // is the load, which gains 0.1 of the drift each time.
        for (size_t i = 0; i < values.size(); ++i) A._v[i] = scale * values[i];
        for (int i = 0; i < n; ++i) d[size_t(i)] = scale * diagonal[size_t(i)];
        const JacobiPrec jacobi(d);
        for (int i = 0; i < n; ++i) b[size_t(i)] = load[size_t(i)] + 0.1f * float(solve) * drift[size_t(i)];
        // Starting from zero each time keeps a warm start out of the comparison; a saving in
        // iterations has to come from the recycled subspace.
        std::fill(x.begin(), x.end(), 0.0f);
        // Set before each solve because A was just rescaled: a product formed with the previous
        // values would no longer match.
        recycling.operatorChanged = true;

        const Rhs bv(b.data(), n);
        Sol xv(x.data(), n);
        krylov::StatusResidualL2<krylov::UsualDot, float> criterion(0, 1e-6f, 1e10f);
        // Sized for the 8 new vectors and filled only when recycling; plain PCG runs with it
        // empty.
        if (recycle) criterion._container.emplace(params.numNewVectors);
        const auto view = A.AsConstView();
        const auto start = std::chrono::steady_clock::now();
        const LinearSolverStatus status =
            recycle ? krylov::AugmentedPCG(view, bv, xv, details::PrecApplyer<float>{&jacobi}, 10 * n, criterion,
                                           params, recycling, false, VerbosityLevel::Warning, true, krylov::UsualDot{},
                                           TavikMatrixFactory<float, false>{})
                    : krylov::PCG(view, bv, xv, details::PrecApplyer<float>{&jacobi}, 10 * n, criterion, false,
                                  VerbosityLevel::Warning, true, krylov::UsualDot{}, TavikMatrixFactory<float, false>{});
        // Summed over the ten solves, not a best of repetitions. For the recycling solver it
        // includes whatever the call spends on its subspace, so fewer iterations need not mean
        // less time.
        total.seconds += SecondsSince(start);
        total.iterations += status.iterations;
        total.converged = total.converged && status.converged;
        std::printf("  %s solve %d: %d iterations%s\n", recycle ? "recycling" : "plain pcg", solve, status.iterations,
                    status.converged ? "" : " (not converged)");
    }
    for (size_t i = 0; i < values.size(); ++i) A._v[i] = values[i];
    return total;
}

}  // namespace

int main() {
    std::printf("one thread, x0 = 0, relative tolerance %g; '!' marks no convergence\n", double(kTolerance));
    std::printf("%-24s %-9s %9s %9s %11s %11s %7s %7s\n", "case", "prec", "ours it", "eigen it", "ours ms/it",
                "eigen ms/it", "it o/e", "t o/e");
    // The 64^3 case, with 262144 unknowns, is solved once per configuration; the smaller ones take
    // the best of three.
    const double gmres32 = CompareGmres(32, 3);
    const double gmres64 = CompareGmres(64, 1);
    const double minres40 = CompareMinres(40, 3);

    std::printf("\nten Newton-like solves, clamped elasticity cube, Jacobi, relative tolerance 1e-6\n");
    BlockSparseMatrix<float, 3> A = bench::ElasticityBlocks(32, true);
    std::printf("unknowns %d\n", A.Rows());
    const Sequence plain = NewtonSolves(A, false);
    const Sequence recycled = NewtonSolves(A, true);
    std::printf("plain pcg: %d iterations, %.3f s%s\n", plain.iterations, plain.seconds,
                plain.converged ? "" : " (not all converged)");
    std::printf("recycling: %d iterations, %.3f s%s\n", recycled.iterations, recycled.seconds,
                recycled.converged ? "" : " (not all converged)");

    PrintRatio("gmres_convdiff32_time_per_iteration_vs_eigen", gmres32, 1.0);
    PrintRatio("gmres_convdiff64_time_per_iteration_vs_eigen", gmres64, 1.0);
    PrintRatio("minres_shifted_laplacian40_time_per_iteration_vs_eigen", minres40, 1.0);
    // Iterations and time are reported apart, since a recycled iteration can cost more than a
    // plain one.
    PrintRatio("augmented_cg_total_iterations_vs_pcg", double(recycled.iterations) / std::max(plain.iterations, 1),
               0.7);
    PrintRatio("augmented_cg_total_time_vs_pcg", recycled.seconds / plain.seconds, 1.0);
    return 0;
}
