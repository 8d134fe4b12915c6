/*
 * Solves small float systems with LinearSolver and compares the results with reference solutions
 * that Eigen computes in double. Most tests build a matrix from a fixed seed, hand it over as each
 * kind of operator, run it through SolveOnce and judge the outcome by a relative error bound.
 * Tests of cached factors or recycled vectors keep one Solver across several calls and steer it
 * with the matrixChanged argument, while the others make a new Solver for each solve so that
 * nothing carries over. Refusals and warnings are read from log and assert captures, which have to
 * be alive before the call that reports. Since some warnings come once per process, a test that
 * provokes one elsewhere would change what another test sees.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <tavik_core/linear_algebra/tree_ldlt.h>
#include <tavik_core/solvers/linear_solver.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "operator_kinds_support.h"

namespace tavik {
namespace linear_solver_test {

// Once-per-process warnings: each test below that checks one is the only test of this binary
// that can trigger it (kind of operator, solver or preconditioner chosen for that).

using test::EigenDense;
using test::OperatorKind;
using Solver = LinearSolver<float>;
using Rhs = Solver::Rhs;
using Sol = Solver::Sol;
using Dense = Matrix<float, -1, -1>;
using DenseView = linear_operator::DenseView;

// Settings shared by nearly all tests; a test changes single fields afterwards and then builds its
// Solver from them. The norm type is left at its default, which is not the plain L2 norm of the
// residual, so tests that depend on the norm set it themselves.
KrylovSolverParams Params(LinearSolverType type, PreconditionerType prec = PreconditionerType::None) {
    KrylovSolverParams params;
    params.solverType = type;
    params.preconditionerType = prec;
    // With no absolute tolerance an iterative solve can end as converged only by its relative one,
    // so the size of b does not matter.
    params.absTol = 0;
    params.relTol = 1e-6;
    return params;
}

// One solve of A x = b from x = `guess` (NaN for the direct solvers, which must overwrite it).
struct Outcome {
    // A default-constructed status stands for a refused or failed solve; the tests compare against
    // it as a whole.
    LinearSolverStatus status;
    Eigen::VectorXf x;
};

// Runs one solve and returns status and solution together. The Sol handed to the solver is a view
// of o.x, so the solver writes straight into the returned vector, and whatever it leaves alone
// still holds `guess`. That is how the failure tests see that x was not touched.
template <typename Op>
Outcome SolveOnce(Solver& solver, const Op& A, const Eigen::VectorXf& b, bool matrixChanged, float guess) {
    // The vector gets its final size here, before the view below takes its pointer; resizing it
    // later would leave the view dangling.
    Outcome o{{}, Eigen::VectorXf::Constant(b.size(), guess)};
    Sol x(o.x.data(), int(o.x.size()));
    o.status = solver.Solve<3>(A, Rhs(b.data(), int(b.size())), x, matrixChanged);
    return o;
}

// x within the accuracy a float solve of a system of condition ~10 reaches.
void ExpectSolution(const Outcome& o, const EigenDense& A, const Eigen::VectorXf& b, const std::string& what) {
    // Cholesky in double serves as the reference, so A has to be symmetric positive definite here;
    // ExpectLuSolution covers the other matrices.
    const Eigen::VectorXd exact = A.llt().solve(b.cast<double>());
    // The bound is relative to the exact solution. A NaN anywhere in x makes the norm NaN and the
    // comparison false, so an entry that was never written fails the test too.
    EXPECT_LT((o.x.cast<double>() - exact).norm(), 2e-5 * exact.norm()) << what;
}

// fn(op, exact) with A held by every operator kind, and by a low-rank operator over each kind
// carrying U V^T for each rank in `ranks` (then exact = A + U V^T; V = U when symmetric).
template <typename Fn>
void ForEveryOperator(const EigenDense& A, Fn&& fn, std::initializer_list<int> ranks = {1}, bool symmetric = true) {
    // The callback is a generic lambda, compiled once for each operator type. For each kind, fn
    // runs on the plain operator first and then once for each rank, so the default {1} gives two
    // calls per kind and {0, 2} gives three.
    for (OperatorKind kind : test::kOperatorKinds)
        test::WithOperator(kind, A, [&](const auto& op) {
            using W = std::remove_cvref_t<decltype(op)>;
            // The plain operator is compared with A itself, the low-rank ones below with their own
            // sum.
            fn(op, A, std::string(test::NameOf(kind)));
            for (int rank : ranks) {
                // The low-rank operator takes its base by value, so it needs one of its own. An
                // island operator is rebuilt from its actor and interaction matrices with the last
                // two arguments empty; the other kinds are simply copied. The explicit return type
                // keeps both branches at W.
                W copy = [&]() -> W {
                    if constexpr (std::is_same_v<W, IslandOperators<float>>)
                        return W(op.GetActorMatrices(), op.GetInteractionMatrices(), {}, {});
                    else return op;
                }();
                // The seeds are fixed, so a given rank adds the same term to every operator kind,
                // and a failure in one kind alone points at that kind.
                const EigenDense U = test::RandomDense<float>(int(A.rows()), rank, 77);
                const EigenDense V = symmetric ? U : test::RandomDense<float>(int(A.rows()), rank, 78);
                // Rank 0 is a case of its own: the wrapper carries no update and has to behave
                // like its base. U and V then have no columns, their product is the zero matrix,
                // and the exact operator passed on is A.
                LowRankAugmentedMatrix<W> B(std::move(copy), rank);
                if (rank > 0) B.AddRankOneUpdates(test::FromEigen<Dense>(U), test::FromEigen<Dense>(V));
                // The sum is evaluated into a matrix here, because fn expects an EigenDense and
                // not an Eigen expression.
                fn(B, EigenDense(A + U * V.transpose()),
                   "low-rank " + std::to_string(rank) + " " + std::string(test::NameOf(kind)));
            }
        });
}

// x within the accuracy a float solve of a general system of condition ~10 reaches.
void ExpectLuSolution(const Outcome& o, const EigenDense& A, const Eigen::VectorXf& b, const std::string& what) {
    // LU with partial pivoting needs neither symmetry nor definiteness, so this reference also
    // serves the GMRES and MINRES tests, where Cholesky would not apply.
    const Eigen::VectorXd exact = A.partialPivLu().solve(b.cast<double>());
    // Five times looser than the bound in ExpectSolution.
    EXPECT_LT((o.x.cast<double>() - exact).norm(), 1e-4 * exact.norm()) << what;
}

// Both factorizations run on each operator kind and on each kind with a rank-one term. The term is
// U U^T, which keeps the sum symmetric positive definite, as LDLT without pivoting and the
// Cholesky reference need.
TEST(LinearSolver, DirectSolversSolveEveryOperatorKind) {
    const EigenDense A = test::SpdMatrix(24, 1);
    const Eigen::VectorXf b = test::RandomDense<float>(24, 1, 2).cast<float>();
    for (LinearSolverType type : {LinearSolverType::LDLT, LinearSolverType::LU})
        ForEveryOperator(A, [&](const auto& op, const EigenDense& exact, const std::string& name) {
            // A new solver for each operator, so factors of an earlier one cannot be served by
            // mistake.
            Solver solver(Params(type));
            // Starting from NaN shows that a direct solve does not read x: any use of the guess
            // would spread NaN into the result.
            const Outcome o = SolveOnce(solver, op, b, true, std::numeric_limits<float>::quiet_NaN());
            // A direct solve reports success with no iterations and both residual norms at zero;
            // they are not measured residuals.
            EXPECT_EQ(o.status, (LinearSolverStatus{0, 0.0, 0.0, true})) << name;
            ExpectSolution(o, exact, b, name + " type " + std::to_string(int(type)));
        });
    // The owning matrix type is passed directly here, not through WithOperator, so Solve has to
    // accept it as well.
    Solver solver(Params(LinearSolverType::LDLT));
    ExpectSolution(SolveOnce(solver, test::FromEigen<Dense>(A), b, true, 0.f), A, b, "owning dense");
}

// Runs three norms times two preconditioner choices over all the operators. The norm only decides
// when to stop, so each combination has to reach the same solution within the same bound.
TEST(LinearSolver, ConjugateGradientSolvesEveryOperatorKindUnderEachNorm) {
    const EigenDense A = test::SpdMatrix(24, 3);
    const Eigen::VectorXf b = test::RandomDense<float>(24, 1, 4).cast<float>();
    for (LinearSolverConvergenceNorm norm :
         {LinearSolverConvergenceNorm::ResidualL2, LinearSolverConvergenceNorm::PreconditionedResidualL2,
          LinearSolverConvergenceNorm::ResidualPreconditionerInduced})
        for (PreconditionerType prec : {PreconditionerType::None, PreconditionerType::SymInverse})
            ForEveryOperator(A, [&](const auto& op, const EigenDense& exact, const std::string& name) {
                // The callback captures norm and prec from the enclosing loops, and the settings
                // are built anew on each call, so a change in one round does not reach the next.
                KrylovSolverParams params = Params(LinearSolverType::CG, prec);
                params.normType = norm;
                Solver solver(params);
                const Outcome o = SolveOnce(solver, op, b, true, 0.f);
                const std::string what = name + " norm " + std::to_string(int(norm)) + " prec " +
                                         std::to_string(int(prec));
                EXPECT_TRUE(o.status.converged) << what;
                // From x = 0 with b not zero the start is not the solution, so a count of zero
                // would mean that the solver stopped without working.
                EXPECT_GT(o.status.iterations, 0) << what;
                ExpectSolution(o, exact, b, what);
            });
}

// A stays invertible although it is not symmetric: the skew part adds nothing to x^T A x, which
// therefore equals x^T S x and is positive for x not zero.
TEST(LinearSolver, GmresSolvesEveryOperatorKind) {
    // an SPD part plus a skew part: nonsymmetric, and low-rank terms U V^T with U != V
    const EigenDense S = test::SpdMatrix(24, 31);
    const EigenDense K = test::RandomDense<float>(24, 24, 32);
    // K - K^T is skew by construction. Rounding to float and back makes the reference use exactly
    // the values a float operator can hold, so the difference measured later is the solver's and
    // not that of the conversion.
    const EigenDense A = (S + 0.2 * (K - K.transpose())).cast<float>().cast<double>();
    const Eigen::VectorXf b = test::RandomDense<float>(24, 1, 33).cast<float>();
    // A restart size of 1000 is far above the 24 unknowns, so the basis can grow as far as it
    // needs. With 5 the basis is thrown away every five steps and the solve has to continue from
    // the current x.
    for (int restart : {1000, 5})
        ForEveryOperator(
            A,
            [&](const auto& op, const EigenDense& exact, const std::string& name) {
                KrylovSolverParams params = Params(LinearSolverType::GMRES);
                params.restartSize = restart;
                Solver solver(params);
                const Outcome o = SolveOnce(solver, op, b, true, 0.f);
                const std::string what = name + " restart " + std::to_string(restart);
                EXPECT_TRUE(o.status.converged) << what;
                EXPECT_GT(o.status.iterations, 0) << what;
                // The reported relative residual has to honour relTol itself, apart from the check
                // of the solution against the reference.
                EXPECT_LE(o.status.relResNorm, 1e-6) << what;
                ExpectLuSolution(o, exact, b, what);
            },
            {0, 2}, false);
}

// MINRES needs symmetry but no definiteness, so the low-rank terms use V = U and the reference
// comes from LU.
TEST(LinearSolver, MinresSolvesEveryOperatorKindIndefinite) {
    // eigenvalues of the SPD part lie in [1, 5]: the shift makes it indefinite
    const EigenDense A = test::SpdMatrix(24, 34) - 2.5 * EigenDense::Identity(24, 24);
    const Eigen::VectorXf b = test::RandomDense<float>(24, 1, 35).cast<float>();
    ForEveryOperator(
        A,
        [&](const auto& op, const EigenDense& exact, const std::string& name) {
            Solver solver(Params(LinearSolverType::MINRES));
            const Outcome o = SolveOnce(solver, op, b, true, 0.f);
            EXPECT_TRUE(o.status.converged) << name;
            // In exact arithmetic a Krylov method ends after at most as many steps as there are
            // unknowns; on this well-conditioned matrix rounding is not allowed to cost more than
            // those 24.
            EXPECT_LE(o.status.iterations, 24) << name;
            ExpectLuSolution(o, exact, b, name);
        },
        {0, 2}, true);
}

// One solver handles three right-hand sides of the same operator. After each solve the test looks
// at the vectors kept for recycling: they have to grow in number and their stored images have to
// match the operator.
TEST(LinearSolver, AugmentedCgRecyclesOverEveryOperatorKind) {
    const EigenDense A = test::SpdMatrix(48, 36);
    ForEveryOperator(
        A,
        [&](const auto& op, const EigenDense& exact, const std::string& name) {
            KrylovSolverParams params = Params(LinearSolverType::AugmentedCG);
            // Set explicitly because the augmented solver monitors the L2 norm of the residual and
            // would warn about the default norm type.
            params.normType = LinearSolverConvergenceNorm::ResidualL2;
            Solver solver(params);
            // Count of kept vectors after the previous solve; starting at 0, it makes the first
            // solve prove that it kept at least one.
            int previous = 0;
            for (int solve = 0; solve < 3; ++solve) {
                const Eigen::VectorXf b = test::RandomDense<float>(48, 1, 40 + solve).cast<float>();
                // Only the first solve announces a new matrix. The later ones pass false, so the
                // kept vectors stay usable, and the new seed for b gives each solve fresh work.
                const Outcome o = SolveOnce(solver, op, b, solve == 0, 0.f);
                const std::string what = name + " solve " + std::to_string(solve);
                EXPECT_TRUE(o.status.converged) << what;
                ExpectSolution(o, exact, b, what);
                const SubspaceRecyclingStatus<float>& r = solver.GetRecyclingStatus();
                EXPECT_FALSE(r.operatorChanged) << what;
                EXPECT_GT(r.numVectors, previous) << what;
                // At most 8 new vectors per solve with a cap of 40: after the three solves the
                // bounds are 8, 16 and 24, so the cap is not reached here.
                EXPECT_LE(r.numVectors, std::min(40, 8 * (solve + 1))) << what;
                previous = r.numVectors;
                // the images are the operator's products of the kept vectors
                const Eigen::MatrixXd W =
                    Eigen::Map<const Eigen::MatrixXf>(r.vectors.data(), 48, r.numVectors).cast<double>();
                const Eigen::MatrixXd AW =
                    Eigen::Map<const Eigen::MatrixXf>(r.images.data(), 48, r.numVectors).cast<double>();
                // Recycling relies on A W without recomputing it, so images that drifted from the
                // operator would spoil later solves. For the low-rank operators `exact` includes U
                // V^T, which checks that the images contain that term too.
                EXPECT_LT((AW - exact * W).norm(), 1e-4 * (exact * W).norm()) << what;
            }
        },
        {0, 2}, true);
}

// Two parts share the matrix: first the warning about the norm, then the refusal of the
// alternative algorithm, which still has to solve the system but keeps no vectors.
TEST(LinearSolver, AugmentedCgWarnsOnceAboutTheNormAndRefusesTheOtherAlgorithm) {
    const EigenDense A = test::SpdMatrix(12, 37);
    const Eigen::VectorXf b = test::RandomDense<float>(12, 1, 38).cast<float>();
    const Dense M = test::FromEigen<Dense>(A);
    test::LogCapture log;
    // Each round builds its own Solver, so a single warning shows that it is counted per process
    // and not per solver.
    for (int round = 0; round < 2; ++round) {
        Solver solver(Params(LinearSolverType::AugmentedCG));
        const Outcome o = SolveOnce(solver, M, b, true, 0.f);
        EXPECT_TRUE(o.status.converged);
        ExpectSolution(o, A, b, "owning dense");
    }
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Augmented PCG requires the L2-norm of the residual to monitor convergence. The "
                                       "requested convergence norm type (1) is different and will be ignored.\n"});

    // The norm is again left at its default. The warning for it was already given above, and the
    // log is not read again after this point.
    KrylovSolverParams params = Params(LinearSolverType::AugmentedCG);
    params.useAlternativeAlgorithm = true;
    Solver solver(params);
    test::AssertCapture asserts;
    const Outcome o = SolveOnce(solver, M, b, true, 0.f);
    // The refusal concerns recycling only: the solve itself still converges, with nothing kept for
    // a later one.
    EXPECT_TRUE(o.status.converged);
    EXPECT_EQ(solver.GetRecyclingStatus().numVectors, 0);
    EXPECT_FALSE(solver.GetRecyclingStatus().operatorChanged);
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Unsupported recycling algorithm."});
}

// Passes the operator inside a LinearOperatorVariant, so that the overload has to find the held
// type before it can solve.
TEST(LinearSolver, VariantOverloadSolvesTheHeldOperator) {
    const EigenDense A = test::SpdMatrix(12, 5);
    const Eigen::VectorXf b = test::RandomDense<float>(12, 1, 6).cast<float>();
    // WithOperator compiles the callback for each operator type, although only the island kind is
    // asked for at run time; the constexpr test keeps the other types from building the variant.
    test::WithOperator(OperatorKind::Island, A, [&](const auto& op) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(op)>, IslandOperators<float>>) {
            // Index 4 has to be the island alternative of LinearOperatorVariant. Constructing by
            // position means that reordering the alternatives breaks this line.
            const LinearOperatorVariant held(std::in_place_index<4>,
                                             IslandOperators<float>(op.GetActorMatrices(), op.GetInteractionMatrices(),
                                                                    {}, {}));
            Solver solver(Params(LinearSolverType::LU));
            Outcome o{{}, Eigen::VectorXf::Zero(12)};
            Sol x(o.x.data(), 12);
            o.status = solver.Solve<3>(held, Rhs(b.data(), 12), x, true);
            EXPECT_TRUE(o.status.converged);
            ExpectSolution(o, A, b, "variant");
        }
    });
}

// A failed factorization has three visible effects: the default status, an untouched x and no
// stored factors. The last is checked by solving twice.
TEST(LinearSolver, FailedLdltReturnsZeroStatusLeavesXAndCachesNothing) {
    // a zero first pivot: the factorization without pivoting rejects it
    EigenDense A(3, 3);
    // The matrix swaps the first two unknowns, so it is invertible: the failure comes from the
    // missing pivoting and not from a singular matrix.
    A << 0, 1, 0, 1, 0, 0, 0, 0, 1;
    const Dense M = test::FromEigen<Dense>(A);
    const Eigen::VectorXf b = Eigen::Vector3f(1.f, 2.f, 3.f);
    Solver solver(Params(LinearSolverType::LDLT));
    test::LogCapture log;
    // The second call says that the matrix did not change. Had the failed factors been kept, it
    // would use them and log nothing, whereas two log entries are expected.
    for (bool changed : {true, false}) {
        const Outcome o = SolveOnce(solver, M, b, changed, 7.f);
        EXPECT_EQ(o.status, LinearSolverStatus{});
        EXPECT_EQ(o.x, Eigen::VectorXf::Constant(3, 7.f));
        EXPECT_FALSE(solver.HasDenseLdlt());
    }
    // nothing was cached, so the second call factored again
    EXPECT_EQ(log.Texts(LogChannel::Error),
              (std::vector<std::string>{"Matrix is singular or needs pivoting.\n",
                                        "Matrix is singular or needs pivoting.\n"}));
}

// The counterpart of the LDLT test for LU. It checks that unusable factors are reported as a
// failed solve and are not applied to b.
TEST(LinearSolver, LuWithAFailedFactorizationDoesNotConverge) {
    // without pivoting the zero first pivot leaves factors that do not solve A
    EigenDense A(2, 2);
    // Invertible again: for b = (1, 2) the solution is (2, 1), so the untouched value 7 cannot be
    // mistaken for a result.
    A << 0, 1, 1, 0;
    Solver solver(Params(LinearSolverType::LU));
    const Outcome o = SolveOnce(solver, test::FromEigen<Dense>(A), Eigen::Vector2f(1.f, 2.f), true, 7.f);
    EXPECT_EQ(o.status, LinearSolverStatus{});
    EXPECT_EQ(o.x, Eigen::VectorXf::Constant(2, 7.f));
    EXPECT_FALSE(solver.HasDenseLu());
}

// The solver trusts matrixChanged and does not compare values, so a caller who edits a matrix in
// place has to say so. The test makes this visible by changing the storage silently first and
// announcing it afterwards.
TEST(LinearSolver, CachedFactorsServeUntilTheOperatorChanges) {
    const EigenDense A1 = test::SpdMatrix(12, 7);
    const EigenDense A2 = test::SpdMatrix(12, 8);
    const Eigen::VectorXf b = test::RandomDense<float>(12, 1, 9).cast<float>();
    const Eigen::VectorXf c = test::RandomDense<float>(12, 1, 10).cast<float>();
    for (LinearSolverType type : {LinearSolverType::LDLT, LinearSolverType::LU}) {
        Dense storage = test::FromEigen<Dense>(A1);
        // The view refers to `storage` and holds no values of its own, so later writes reach the
        // solver through the same pointer and size.
        const DenseView view(storage.data(), 12, 12);
        Solver solver(Params(type));
        ExpectSolution(SolveOnce(solver, view, b, true, 0.f), A1, b, "first");
        // new values behind the same view, not announced: the factors of A1 serve, here for c
        for (int j = 0; j < 12; ++j)
            for (int i = 0; i < 12; ++i) storage(i, j) = float(A2(i, j));
        // The answer has to belong to A1 although the storage now holds A2. A different right-hand
        // side shows that the factors are reused and not the previous solution.
        ExpectSolution(SolveOnce(solver, view, c, false, 0.f), A1, c, "cached");
        // Same view and right-hand side as before; only the flag differs, and now the answer
        // follows A2.
        ExpectSolution(SolveOnce(solver, view, c, true, 0.f), A2, c, "changed");
        EXPECT_TRUE(type == LinearSolverType::LDLT ? solver.HasDenseLdlt() : solver.HasDenseLu());
    }
}

// matrixChanged = false is no licence to reuse factors blindly: a different operator type or size
// has to cause a new factorization. One solver sees dense A with 12 rows, then compressed B with
// 12, then C with 24.
TEST(LinearSolver, CachedFactorsAreNotAppliedToAnotherKindOrSize) {
    const EigenDense A = test::SpdMatrix(12, 11);
    const EigenDense B = test::SpdMatrix(12, 12);
    const EigenDense C = test::SpdMatrix(24, 13);
    for (LinearSolverType type : {LinearSolverType::LDLT, LinearSolverType::LU}) {
        Solver solver(Params(type));
        const Eigen::VectorXf b12 = test::RandomDense<float>(12, 1, 14).cast<float>();
        const Eigen::VectorXf b24 = test::RandomDense<float>(24, 1, 15).cast<float>();
        // This solve only fills the cache with factors of A, so its outcome is dropped.
        test::WithOperator(OperatorKind::Dense, A, [&](const auto& op) { SolveOnce(solver, op, b12, true, 0.f); });
        // another kind of the same size, and the same kind in another size, without matrixChanged
        test::WithOperator(OperatorKind::Csr, B, [&](const auto& op) {
            // Factors of A would fit in size and give a plausible vector, so only the comparison
            // with the solution for B reveals a wrong reuse.
            ExpectSolution(SolveOnce(solver, op, b12, false, 0.f), B, b12, "other kind");
        });
        test::WithOperator(OperatorKind::Csr, C, [&](const auto& op) {
            // Here the kind matches the previous call and the size alone has to invalidate the
            // factors.
            ExpectSolution(SolveOnce(solver, op, b24, false, 0.f), C, b24, "other size");
        });
    }
}

// Sizes are checked before anything is factored or written. Each case breaks one agreement: rows
// of b, rows of x, or the columns of the operator.
TEST(LinearSolver, MismatchedSizesAreRefused) {
    const Dense A = test::FromEigen<Dense>(test::SpdMatrix(12, 16));
    const Dense wide = test::FromEigen<Dense>(test::RandomDense<float>(12, 13, 17));
    Solver solver(Params(LinearSolverType::LDLT));
    struct Case {
        const Dense* op;
        int bRows, xRows;
        const char* message;
    };
    // In the third case b and x both match the 12 rows, so only a check of the column count can
    // catch the operator that is not square.
    for (Case c : {Case{&A, 11, 12, "Operator (12 x 12), right-hand side (11) and solution (12) sizes differ."},
                   Case{&A, 12, 13, "Operator (12 x 12), right-hand side (12) and solution (13) sizes differ."},
                   Case{&wide, 12, 12, "Operator (12 x 13), right-hand side (12) and solution (12) sizes differ."}}) {
        test::AssertCapture asserts;
        const Eigen::VectorXf b = Eigen::VectorXf::Ones(c.bRows);
        Eigen::VectorXf x = Eigen::VectorXf::Constant(c.xRows, 7.f);
        Sol xv(x.data(), c.xRows);
        EXPECT_EQ(solver.Solve<3>(*c.op, Rhs(b.data(), c.bRows), xv, true), LinearSolverStatus{});
        EXPECT_EQ(asserts.Messages(), std::vector<std::string>{c.message});
        // The 7 placed in x beforehand shows that the refusal happened before any write.
        EXPECT_EQ(x, Eigen::VectorXf::Constant(c.xRows, 7.f));
    }
}

// A diagonal SPD matrix of n rows (n a multiple of 12).
EigenDense Diagonal(int n) {
    // The entries run evenly from 1 to 2, so the condition number is at most 2 and the
    // factorization cannot fail; tests that care about the route and not about accuracy use it.
    return EigenDense(Eigen::VectorXd::LinSpaced(n, 1.0, 2.0).asDiagonal());
}

// Asks the route decision directly, without solving, on both sides of the limit of 200 rows.
TEST(LinearSolver, LdltRouteFollowsTheRowThresholds) {
    struct Case {
        OperatorKind kind;
        int rows;
        bool sparse;
    };
    // The row counts are the nearest multiples of the block size around 200: 199 and 200 for
    // single rows, 196 and 200 for blocks of 4, 198 and 201 for blocks of 3. A dense view keeps
    // the dense route even with 300 rows.
    for (Case c : {Case{OperatorKind::Csr, 199, false}, Case{OperatorKind::Csr, 200, true},
                   Case{OperatorKind::Bsr4, 196, false}, Case{OperatorKind::Bsr4, 200, true},
                   Case{OperatorKind::Bsr3, 198, false}, Case{OperatorKind::Bsr3, 201, true},
                   Case{OperatorKind::Dense, 300, false}}) {
        const EigenDense A = Diagonal(c.rows);
        test::WithOperator(c.kind, A, [&](const auto& op) {
            EXPECT_EQ(details::TakesSparseLdltRoute(op), c.sparse) << test::NameOf(c.kind) << " " << c.rows;
            using W = std::remove_cvref_t<decltype(op)>;
            // The low-rank form is checked for each type except the island operators. Rank 0 is
            // enough, since the wrapper type alone rules out the sparse route.
            if constexpr (!std::is_same_v<W, IslandOperators<float>>) {
                EXPECT_FALSE(details::TakesSparseLdltRoute(LowRankAugmentedMatrix<W>(op, 0))) << "never for low rank";
            }
        });
    }
}

// Views of 200 rows or more are factored by the sparse L D L^T of their block size, kept until the
// operator changes or a view of another size comes; the dense factors are never made for them.
TEST(LinearSolver, SparseRouteFactorsByBlockSizeAndKeepsTheFactors) {
    struct Case {
        OperatorKind kind;
        int rows;
        // Block size of the sparse factors expected in the solver, with 0 meaning that there are
        // none and the dense factors were made.
        int blockSize;
    };
    for (Case c : {Case{OperatorKind::Csr, 200, 1}, Case{OperatorKind::Bsr3, 201, 3}, Case{OperatorKind::Bsr4, 200, 4},
                   Case{OperatorKind::Csr, 199, 0}}) {
        const EigenDense A = test::SpdMatrix(c.rows, 61);
        const Eigen::VectorXf b = test::RandomDense<float>(c.rows, 1, 62).cast<float>();
        test::LogCapture log;
        test::WithOperator(c.kind, A, [&](const auto& op) {
            Solver solver(Params(LinearSolverType::LDLT));
            // The second pass says that nothing changed and has to give the same answer from the
            // kept factors, with the same kind of factors still in place.
            for (bool changed : {true, false}) {
                ExpectSolution(SolveOnce(solver, op, b, changed, 0.f), A, b, test::NameOf(c.kind));
                EXPECT_EQ(solver.SparseLdltBlockSize(), c.blockSize) << test::NameOf(c.kind);
                // The two kinds of factors exclude each other here: sparse ones exist exactly when
                // the expected block size is not 0.
                EXPECT_EQ(solver.HasDenseLdlt(), c.blockSize == 0);
            }
        });
        EXPECT_TRUE(log.Texts(LogChannel::Warning).empty()) << test::NameOf(c.kind);
    }
}

// A changed matrix on the sparse route is factored anew, keeping the analysis while the pattern
// stays the same: each solve equals a fresh solver's bit for bit, whatever came before.
TEST(LinearSolver, SparseRouteRefactorsChangedMatricesLikeAFreshSolver) {
    // 201 is a multiple of 3 and above the limit of 200, so both kinds below take the sparse
    // route.
    const int rows = 201;
    const EigenDense first = test::SpdMatrix(rows, 71), second = test::SpdMatrix(rows, 72), diagonal = Diagonal(rows);
    const Eigen::VectorXf b = test::RandomDense<float>(rows, 1, 73).cast<float>();
    for (OperatorKind kind : {OperatorKind::Bsr3, OperatorKind::Csr}) {
        // The calls are nested so that all three operators, of the same kind, are alive together
        // while one solver moves between them.
        test::WithOperator(kind, first, [&](const auto& a) {
            test::WithOperator(kind, second, [&](const auto& c) {
                test::WithOperator(kind, diagonal, [&](const auto& d) {
                    Solver kept(Params(LinearSolverType::LDLT));
                    // Solves with the long-lived solver and with a new one and compares them. Any
                    // trace of an earlier matrix in the kept analysis or buffers would show up as
                    // a difference from the new solver.
                    const auto check = [&](const auto& op, const EigenDense& A, const char* what) {
                        Solver fresh(Params(LinearSolverType::LDLT));
                        const Outcome expected = SolveOnce(fresh, op, b, true, 0.f);
                        const Outcome o = SolveOnce(kept, op, b, true, 0.f);
                        EXPECT_TRUE(o.status.converged) << what;
                        ExpectSolution(o, A, b, what);
                        // Exact equality is intended: the same operations in the same order give
                        // the same floats, so a tolerance would hide a leftover from an earlier
                        // matrix. ASSERT leaves this lambda only, so the next check still runs.
                        for (int i = 0; i < rows; ++i) ASSERT_EQ(o.x(i), expected.x(i)) << what << " " << i;
                    };
                    check(a, first, "first");
                    check(c, second, "same pattern");
                    // The diagonal matrix has far fewer entries, so an analysis kept from the full
                    // pattern does not fit; the check after it goes back from few entries to many.
                    check(d, diagonal, "another pattern");
                    check(a, first, "the first pattern again");
                    EXPECT_EQ(kept.SparseLdltBlockSize(), kind == OperatorKind::Bsr3 ? 3 : 1);
                });
            });
        });
    }
}

// A chain of `bodies` bodies of 6 rows, each coupled to the next: symmetric and strictly
// diagonally dominant with a positive diagonal, so positive definite with a small condition.
EigenDense BodyChain(int bodies, uint32_t seed) {
    // Six rows per body, so row i belongs to body i / 6.
    const int n = 6 * bodies;
    const EigenDense R = test::RandomDense<float>(n, n, seed);
    EigenDense A = EigenDense::Zero(n, n);
    // Fills the lower triangle and mirrors it. Row i couples with its own body and the one before:
    // for i = 14, in body 2, j runs from 6 to 14, and for i = 3, where max stops the start at 0,
    // from 0 to 3.
    for (int i = 0; i < n; ++i)
        for (int j = 6 * std::max(0, i / 6 - 1); j <= i; ++j) A(i, j) = A(j, i) = R(i, j);
    // The sum still contains the old diagonal entry, so the new one exceeds the off-diagonal
    // magnitudes of its row by at least 1, and every eigenvalue is at least 1. Changing a diagonal
    // entry does not alter the sums of the other rows.
    for (int i = 0; i < n; ++i) A(i, i) = A.row(i).cwiseAbs().sum() + 1;
    return A;
}

// A chain of bodies is factored leaves first on either side of the sparse route's 200 rows, in
// the forms whose blocks fit its bodies, and solves within rounding of the dense or sparse
// factorization, which ScopedTreeLdltOff keeps; a changed matrix of the same pattern is factored
// anew. Blocks of 4 rows straddle the bodies: their pattern is no forest and keeps its route.
TEST(LinearSolver, ChainsOfBodiesAreFactoredLeavesFirst) {
    // 10 bodies give 60 rows and 40 give 240, one on each side of the limit. Both counts divide by
    // 3 and by 4, so each block size fits.
    for (int bodies : {10, 40}) {
        const EigenDense A = BodyChain(bodies, 81), changed = BodyChain(bodies, 82);
        const int rows = int(A.rows());
        const Eigen::VectorXf b = test::RandomDense<float>(rows, 1, 83).cast<float>();
        for (OperatorKind kind : {OperatorKind::Bsr3, OperatorKind::Bsr4, OperatorKind::Csr}) {
            const std::string what = std::string(test::NameOf(kind)) + " " + std::to_string(rows);
            // Six rows hold two blocks of 3 or six single rows, but a block of 4 covers rows 4 to
            // 7 and so belongs to two bodies at once.
            const bool tree = kind != OperatorKind::Bsr4;
            const int blockSize = kind == OperatorKind::Bsr3 ? 3 : kind == OperatorKind::Bsr4 ? 4 : 1;
            // What the solver uses when the tree route does not apply: 0 means the dense factors,
            // otherwise sparse ones of this block size.
            const int sparseBlockSize = rows < 200 ? 0 : blockSize;
            test::WithOperator(kind, A, [&](const auto& op) {
                Solver solver(Params(LinearSolverType::LDLT));
                const Outcome o = SolveOnce(solver, op, b, true, 0.f);
                ExpectSolution(o, A, b, what);
                EXPECT_EQ(solver.HasTreeLdlt(), tree) << what;
                EXPECT_EQ(solver.HasDenseLdlt(), !tree && sparseBlockSize == 0) << what;
                EXPECT_EQ(solver.SparseLdltBlockSize(), tree ? 0 : sparseBlockSize) << what;
                Solver straight(Params(LinearSolverType::LDLT));
                // The switch works until the end of this scope, so it is set after the tree solve
                // above and stays on for the comparison solve below.
                const ScopedTreeLdltOff off;
                const Outcome s = SolveOnce(straight, op, b, true, 0.f);
                ExpectSolution(s, A, b, what + " without the tree route");
                EXPECT_FALSE(straight.HasTreeLdlt()) << what;
                EXPECT_EQ(straight.SparseLdltBlockSize(), sparseBlockSize) << what;
                // Both solutions may carry their own rounding, so they are compared with a
                // tolerance and not bit for bit.
                EXPECT_LT((o.x - s.x).norm(), 1e-5f * s.x.norm()) << what;
            });
            test::WithOperator(kind, changed, [&](const auto& op) {
                Solver solver(Params(LinearSolverType::LDLT));
                // Fills the solver with the factors of A first, so that the next solve starts from
                // kept state of the same pattern.
                test::WithOperator(kind, A, [&](const auto& first) { SolveOnce(solver, first, b, true, 0.f); });
                // Factors left over from A would give the solution for A, which differs from the
                // one expected for `changed`.
                ExpectSolution(SolveOnce(solver, op, b, true, 0.f), changed, b, what + " changed");
            });
        }
    }
}

// Bodies joined by stiff springs of 1e4 along a chain, every body's rows coupled with its
// neighbours' (the operator of a jointed chain, condition ~1e5, rounded to float): the leaves-first
// factors solve it as accurately as the dense and sparse factorizations, their error from the
// double solution within four times theirs (rounding in another order; a wrong term is off by far
// more).
TEST(LinearSolver, StiffChainsAreSolvedLeavesFirstAsAccuratelyAsBefore) {
    // 60 and 600 rows, so the factorization used for comparison is the dense one in the first
    // round and the sparse one in the second.
    for (int bodies : {10, 100}) {
        const int n = 6 * bodies;
        const EigenDense R = test::RandomDense<float>(n, n, 84);
        EigenDense A = EigenDense::Zero(n, n);
        for (int i = 0; i < n; ++i) {
            const int body = i / 6;
            // above the off-diagonal magnitudes of its row by at least 0.5: positive definite
            A(i, i) = 2 + 1e4 * ((body > 0) + (body + 1 < bodies));
            for (int j = 6 * body; j < i; ++j) A(i, j) = A(j, i) = 0.1 * R(i, j);
            // The last body has no successor, and the loop below would run past the matrix.
            if (body + 1 == bodies) continue;
            // The spring joins each row with the same row of the next body, six further on: row 2
            // gets -1e4 at column 8 and small values at the other columns from 6 to 11. Both
            // triangles are written, so the matrix stays symmetric.
            for (int j = 6 * body + 6; j < 6 * body + 12; ++j) A(i, j) = A(j, i) = j == i + 6 ? -1e4 : 0.1 * R(j, i);
        }
        // Rounded before the reference is computed. With a condition near 1e5, the rounding of the
        // matrix alone could otherwise shift the solution by more than the errors compared below.
        A = A.cast<float>().cast<double>();
        const Eigen::VectorXf b = test::RandomDense<float>(n, 1, 85).cast<float>();
        const Eigen::VectorXd exact = A.llt().solve(b.cast<double>());
        test::WithOperator(OperatorKind::Bsr3, A, [&](const auto& op) {
            Solver tree(Params(LinearSolverType::LDLT));
            const Outcome o = SolveOnce(tree, op, b, true, 0.f);
            // Without this check the test could pass with both solvers taking the same route.
            ASSERT_TRUE(tree.HasTreeLdlt());
            Solver straight(Params(LinearSolverType::LDLT));
            const ScopedTreeLdltOff off;
            const Outcome s = SolveOnce(straight, op, b, true, 0.f);
            const double treeError = (o.x.cast<double>() - exact).norm();
            const double straightError = (s.x.cast<double>() - exact).norm();
            // The error is judged against the other factorization, since a fixed bound would have
            // to allow for the large condition number. The small term in the norm of x keeps the
            // test meaningful when the comparison solve happens to be almost exact.
            EXPECT_LE(treeError, 4 * straightError + 1e-7 * exact.norm()) << bodies << " bodies";
        });
    }
}

// 204 rows in blocks of 3 take the sparse route. The failure has to look like the dense one: not
// converged, no factors kept and x unchanged.
TEST(LinearSolver, SingularSparseFactorizationFailsAndKeepsNothing) {
    EigenDense A = test::SpdMatrix(204, 63);
    // A row and column of zeros stays zero through the elimination, since nothing can fill it, so
    // its pivot is exactly 0 in whatever order the rows are taken.
    A.row(5).setZero();
    A.col(5).setZero();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(204);
    test::WithOperator(OperatorKind::Bsr3, A, [&](const auto& op) {
        Solver solver(Params(LinearSolverType::LDLT));
        const Outcome o = SolveOnce(solver, op, b, true, 7.f);
        EXPECT_FALSE(o.status.converged);
        EXPECT_EQ(o.status.iterations, 0);
        EXPECT_EQ(solver.SparseLdltBlockSize(), 0);
        for (float v : o.x) ASSERT_EQ(v, 7.f);
    });
}

TEST(LinearSolver, LargeIslandFactoredDenseWarnsOnce) {
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(204);
    test::LogCapture log;
    // The size 204 comes twice, each time with a new solver, so a warning tied to the solver and
    // not to the process would appear twice.
    for (int rows : {192, 204, 204})
        test::WithOperator(OperatorKind::Island, Diagonal(rows), [&](const auto& op) {
            Solver solver(Params(LinearSolverType::LDLT));
            // b has the largest size used, and each round takes as many entries as the operator
            // has rows.
            const Outcome o = SolveOnce(solver, op, Eigen::VectorXf(b.head(rows)), true, 0.f);
            EXPECT_TRUE(o.status.converged) << rows;
        });
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Using dense LDLt solver with a large non-dense matrix. Performance may "
                                       "degrade.\n"});
}

// The preconditioner is requested, reported once and then ignored, so both direct solvers still
// have to return the right solution.
TEST(LinearSolver, DirectSolverIgnoresThePreconditionerWithOneWarning) {
    // the low-rank sparse kind meets a direct solver with a preconditioner only here
    const EigenDense A = test::SpdMatrix(12, 18);
    const Eigen::VectorXf b = test::RandomDense<float>(12, 1, 19).cast<float>();
    test::LogCapture log;
    test::WithOperator(OperatorKind::Csr, A, [&](const auto& op) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(op)>, linear_operator::SparseView>) {
            // Rank 0 leaves the operator equal to A; only the wrapper type matters, because it
            // makes this a separate kind of operator for the warning.
            const LowRankAugmentedMatrix<linear_operator::SparseView> B(op, 0);
            for (LinearSolverType type : {LinearSolverType::LDLT, LinearSolverType::LU}) {
                Solver solver(Params(type, PreconditionerType::Jacobi));
                ExpectSolution(SolveOnce(solver, B, b, true, 0.f), A, b, "ignored");
            }
        }
    });
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Direct solvers don't support preconditioning. The requested preconditioner "
                                       "will be ignored.\n"});
}

// Checks how the settings become a stopping criterion: the norm type picks the criterion's type,
// the tolerances are narrowed to float, and the status of the callback is handed back unchanged.
TEST(LinearSolver, CriterionFollowsTheNormType) {
    KrylovSolverParams params;
    params.absTol = 1e-7;
    params.relTol = 0.3;
    params.relDivTol = 1e5;
    struct Seen {
        LinearSolverConvergenceNorm norm;
        float absTol, relTol, relDivTol;
    };
    for (LinearSolverConvergenceNorm norm :
         {LinearSolverConvergenceNorm::ResidualL2, LinearSolverConvergenceNorm::PreconditionedResidualL2,
          LinearSolverConvergenceNorm::ResidualPreconditionerInduced}) {
        params.normType = norm;
        std::vector<Seen> seen;
        // The criterion type differs with each norm, so the callback is generic and reads the norm
        // from the type's constant, while the tolerances come from the object.
        const LinearSolverStatus status = details::DispatchConvergenceNorm<float>(params, [&](auto& criterion) {
            seen.push_back({std::remove_cvref_t<decltype(criterion)>::kNorm, criterion.absTol, criterion.relTol,
                            criterion.relDivTol});
            return LinearSolverStatus{3, 0.5, 0.25, true};
        });
        EXPECT_EQ(status, (LinearSolverStatus{3, 0.5, 0.25, true}));
        // Exactly one branch may run the callback; a second call would mean a second solve.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].norm, norm);
        // the floats nearest to the double settings
        EXPECT_EQ(seen[0].absTol, float(1e-7));
        EXPECT_EQ(seen[0].relTol, float(0.3));
        EXPECT_EQ(seen[0].relDivTol, float(1e5));
    }
    // A value outside the three handled norms: the dispatcher reports it and returns the default
    // status without running the callback.
    params.normType = LinearSolverConvergenceNorm(3);
    test::AssertCapture asserts;
    bool called = false;
    const LinearSolverStatus status = details::DispatchConvergenceNorm<float>(params, [&](auto&) {
        called = true;
        // Differs from the default status on purpose, so the comparison below would also notice if
        // this result were passed on.
        return LinearSolverStatus{1, 1, 1, true};
    });
    EXPECT_EQ(status, LinearSolverStatus{});
    EXPECT_FALSE(called);
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Convergence norm type (3) not supported."});
}

// Covers the same norms and the same operators as the sequential test and applies the same error
// bound. The log capture spans all the runs, so a warning in any of them fails the test.
TEST(LinearSolver, AsynchronousConjugateGradientSolvesEveryOperatorKindUnderEachNorm) {
    const EigenDense A = test::SpdMatrix(24, 5);
    const Eigen::VectorXf b = test::RandomDense<float>(24, 1, 6).cast<float>();
    test::LogCapture log;
    for (LinearSolverConvergenceNorm norm :
         {LinearSolverConvergenceNorm::ResidualL2, LinearSolverConvergenceNorm::PreconditionedResidualL2,
          LinearSolverConvergenceNorm::ResidualPreconditionerInduced})
        // LDLT has no parallel form: the asynchronous solver applies it on its own thread anyway
        for (PreconditionerType prec : {PreconditionerType::None, PreconditionerType::LDLT})
            ForEveryOperator(A, [&](const auto& op, const EigenDense& exact, const std::string& name) {
                // Settings are built for each operator, so each asynchronous solve starts with its
                // own solver and preconditioner.
                KrylovSolverParams params = Params(LinearSolverType::AsyncCG, prec);
                params.normType = norm;
                Solver solver(params);
                const Outcome o = SolveOnce(solver, op, b, true, 0.f);
                const std::string what = name + " norm " + std::to_string(int(norm)) + " prec " +
                                         std::to_string(int(prec));
                EXPECT_TRUE(o.status.converged) << what;
                EXPECT_GT(o.status.iterations, 0) << what;
                ExpectSolution(o, exact, b, what);
            });
    EXPECT_EQ(log.Texts(LogChannel::Warning), std::vector<std::string>{});
}

// abortIfNotSpd is a setting the asynchronous solver cannot honour: one warning per process, no
// failed check, and the solve runs on.
TEST(LinearSolver, AsynchronousConjugateGradientWarnsOnceThatItCannotAbortIfNotSpd) {
    const EigenDense A = test::SpdMatrix(12, 25);
    const Eigen::VectorXf b = test::RandomDense<float>(12, 1, 26).cast<float>();
    const Dense M = test::FromEigen<Dense>(A);
    test::LogCapture log;
    test::AssertCapture asserts;
    // The second call uses a new Solver and adds no second warning. The matrix is positive
    // definite, so the solve meets no negative curvature and the setting makes no difference to
    // the result.
    for (int call = 0; call < 2; ++call) {
        KrylovSolverParams params = Params(LinearSolverType::AsyncCG);
        params.abortIfNotSpd = true;
        Solver solver(params);
        const Outcome o = SolveOnce(solver, M, b, true, 0.f);
        EXPECT_TRUE(o.status.converged);
        ExpectSolution(o, A, b, "abortIfNotSpd");
    }
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{});
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Asynchronous PCG does not support aborting if not SPD. The solve will go on "
                                       "past a non-positive curvature.\n"});
}

TEST(LinearSolver, ParallelSolverWithoutParallelPreconditionerRunsSequentially) {
    const EigenDense A = test::SpdMatrix(12, 22);
    const Eigen::VectorXf b = test::RandomDense<float>(12, 1, 23).cast<float>();
    test::LogCapture log;
    test::WithOperator(OperatorKind::Bsr3, A, [&](const auto& op) {
        // Both calls have to fall back to the sequential solver and converge; only the first one
        // reports it.
        for (int call = 0; call < 2; ++call) {
            Solver solver(Params(LinearSolverType::ParallelCG, PreconditionerType::LDLT));
            const Outcome o = SolveOnce(solver, op, b, true, 0.f);
            EXPECT_TRUE(o.status.converged);
            ExpectSolution(o, A, b, "parallel with LDLT");
        }
    });
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Preconditioner type (8) has no parallel form. The sequential PCG will be "
                                       "used instead.\n"});
}

// Types that cannot run here have to leave x alone and return the default status. The expected
// texts are listed in the order in which the checks report them, so moving a check changes the
// test.
TEST(LinearSolver, RefusedSolverTypesReturnTheZeroStatus) {
    const Dense M = test::FromEigen<Dense>(test::SpdMatrix(6, 24));
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(6);
    struct Case {
        LinearSolverType type;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {LinearSolverType::CudaCG, {"CUDA iterative solvers require building with CUDA."}},
        {LinearSolverType::CudaGMRES, {"CUDA iterative solvers require building with CUDA."}},
        {LinearSolverType::ExperimentalCudaSparseCholesky,
         {"CudaSparseCholesky requires building with CUDA.", "Unsupported solver."}},
        {LinearSolverType::ExperimentalCudaSparseLDLT,
         {"CudaSparseLDLt requires building with CUDA and cudss.", "Unsupported solver."}},
        {LinearSolverType::ExperimentalCudaSparseLU, {"CudaSparseLU requires building with CUDA.", "Unsupported solver."}},
        {LinearSolverType::Auto,
         {"Solver type must have been set.", "Unsupported solver type.", "Unsupported solver."}},
    };
    for (const Case& c : cases) {
        // A capture for each case keeps the messages apart; it is made before the Solver so that a
        // report from the constructor is recorded as well.
        test::AssertCapture asserts;
        Solver solver(Params(c.type));
        const Outcome o = SolveOnce(solver, M, b, true, 7.f);
        EXPECT_EQ(o.status, LinearSolverStatus{}) << int(c.type);
        EXPECT_EQ(o.x, Eigen::VectorXf::Constant(6, 7.f)) << int(c.type);
        EXPECT_EQ(asserts.Messages(), c.messages) << int(c.type);
    }
    test::AssertCapture asserts;
    KrylovSolverParams negative = Params(LinearSolverType::CG);
    negative.maxIter = -1;
    // Negative iteration counts are refused on construction; no solve is needed to get the
    // message.
    Solver solver(negative);
    EXPECT_EQ(asserts.Messages(),
              std::vector<std::string>{"Maximum number of linear iterations must not be negative."});
    EXPECT_EQ(asserts.Reports()[0].expression, "params.maxIter >= 0");
}

// Calls the iterative entry point directly with a direct solver type, which it has to reject by
// itself and without touching x.
TEST(LinearSolver, IterativeSolveRefusesDirectTypes) {
    const Dense M = test::FromEigen<Dense>(test::SpdMatrix(6, 25));
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(6);
    Eigen::VectorXf x = Eigen::VectorXf::Constant(6, 7.f);
    Sol xv(x.data(), 6);
    const krylov::IdentityPrec<float> identity(6);
    Solver solver(Params(LinearSolverType::LDLT));
    test::AssertCapture asserts;
    // The identity preconditioner is valid and fits the 6 rows, so the solver type is the only
    // thing left to refuse; its number appears in the message.
    EXPECT_EQ(solver.IterativeSolve(M, Rhs(b.data(), 6), xv, details::PrecApplyer<float>{&identity}),
              LinearSolverStatus{});
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Solver type (5) not supported."});
    EXPECT_EQ(x, Eigen::VectorXf::Constant(6, 7.f));
}

// The manager outlives each solve and counts how often its preconditioner was used, so two solvers
// given the same one draw on a single preconditioner and a single count.
TEST(LinearSolver, SolversSharingAManagerShareThePreconditioner) {
    const EigenDense A = test::SpdMatrix(12, 26);
    const Eigen::VectorXf b = test::RandomDense<float>(12, 1, 27).cast<float>();
    const Dense M = test::FromEigen<Dense>(A);
    auto manager = std::make_shared<PreconditionerRecyclingManager<float>>();
    KrylovSolverParams params = Params(LinearSolverType::CG, PreconditionerType::SymInverse);
    // A period of 2 lets the preconditioner made in the first solve serve the second as well, even
    // though both solves announce a changed matrix.
    params.preconditionerRecyclingPeriod = 2;
    Solver first(params, manager);
    const Outcome o = SolveOnce(first, M, b, true, 0.f);
    // the exact inverse as preconditioner: one iteration
    EXPECT_EQ(o.status.iterations, 1);
    ExpectSolution(o, A, b, "first");
    // Kept only for comparing addresses after the second solve; the manager remains the owner.
    const Preconditioner<float>* made = manager->Get();
    Solver second(params, manager);
    ExpectSolution(SolveOnce(second, M, b, true, 0.f), A, b, "second");
    EXPECT_EQ(manager->Get(), made);
    // One use from each solver, which shows that the count belongs to the manager.
    EXPECT_EQ(manager->UseCount(), 2);
    // Without a manager argument the solver has to provide one itself, so the getter does not
    // return null.
    EXPECT_TRUE(Solver(params).GetPreconditionerManager() != nullptr);
}

// Symmetric n x n matrices of the kinds a Newton step hands to LDLT: definite (condition ~5),
// definite with eigenvalues 1 down to 1e-4, indefinite (diagonal signs + - +, dominant), and
// definite but for a zero row and column (a pivot of exactly 0), each rounded to float.
enum class DenseCase { Spd, IllConditioned, Indefinite, Singular };

// Starts from a positive definite matrix and replaces or alters it as the case demands; Spd keeps
// it as it is. Different offsets on the seed keep the extra random matrices independent of the
// base.
EigenDense CaseMatrix(DenseCase c, int n, uint32_t seed) {
    EigenDense A = test::SpdMatrix(n, seed);
    if (c == DenseCase::IllConditioned) {
        const Eigen::HouseholderQR<EigenDense> qr(test::RandomDense<float>(n, n, seed + 1));
        // The orthogonal factor of a random matrix supplies the eigenvectors, so A gets exactly
        // the chosen eigenvalues up to rounding.
        const EigenDense Q = qr.householderQ();
        Eigen::VectorXd eigenvalues(n);
        // The eigenvalues fall evenly on a logarithmic scale: for n = 5 they are 1, 0.1, 0.01,
        // 0.001 and 0.0001. For n = 1 the exponent is set to 0, which avoids dividing by n - 1 =
        // 0.
        for (int i = 0; i < n; ++i) eigenvalues(i) = std::pow(1e-4, n > 1 ? double(i) / (n - 1) : 0.0);
        A = Q * eigenvalues.asDiagonal() * Q.transpose();
    } else if (c == DenseCase::Indefinite) {
        const EigenDense R = test::RandomDense<float>(n, n, seed + 2);
        A = (R + R.transpose()) / 2;
        // For n = 4 the diagonal becomes 5, -5, 5, 5. The large diagonal keeps the pivots away
        // from zero without pivoting, while their signs differ; with n = 1 the single entry is
        // positive.
        for (int i = 0; i < n; ++i) A(i, i) = (i % 3 == 1 ? -1.0 : 1.0) * (n + 1);
    } else if (c == DenseCase::Singular) {
        A.row(n / 2).setZero();
        A.col(n / 2).setZero();
    }
    // The reference in the test has to see the same rounded entries as the float solvers.
    return A.cast<float>().cast<double>();
}

// Copies the bytes of the floats into integers. Comparing those is stricter than comparing floats:
// +0 and -0 count as different, and equal NaN patterns count as equal.
std::vector<uint32_t> Bits(const Eigen::VectorXf& v) {
    std::vector<uint32_t> out(size_t(v.size()));
    std::memcpy(out.data(), v.data(), out.size() * sizeof(float));
    return out;
}

// LDLT of a dense block read in place gives the bits of its condensed compressed rows (every entry
// kept, as the condensation of a dense actor block keeps them) for the sizes where both take the
// dense factorization; solutions agree with Eigen's LDLT in double within the float bound
// n eps cond(A) |x| (a wrong sign or a dropped term is off by far more), and a zero pivot fails
// both the same way.
TEST(LinearSolver, DenseLdltOfABlockInPlaceMatchesItsCondensedFormBitForBit) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (const DenseCase c : {DenseCase::Spd, DenseCase::IllConditioned, DenseCase::Indefinite, DenseCase::Singular}) {
        for (int n = 1; n <= 64; ++n) {
            // Sizes at which the two forms would not both be factored dense are left out, as they
            // need not agree bit for bit. A singular case with n = 1 would be just the zero
            // matrix.
            if (!details::FullBlockTakesDenseLdlt(n) || (c == DenseCase::Singular && n < 2)) continue;
            const std::string what = "case " + std::to_string(int(c)) + " n " + std::to_string(n);
            // Matrix and right-hand side are seeded from n, so a failure at one size can be
            // repeated by itself.
            const EigenDense A = CaseMatrix(c, n, 500 + uint32_t(n));
            const Eigen::VectorXf b = test::RandomDense<float>(n, 1, 600 + uint32_t(n)).cast<float>();
            const Dense M = test::FromEigen<Dense>(A);
            const SparseMatrix<float> S = ToSparseMatrix(M, false);
            // Two solvers, so that neither form can be served with factors of the other.
            Solver inPlace(Params(LinearSolverType::LDLT)), condensed(Params(LinearSolverType::LDLT));
            const Outcome d = SolveOnce(inPlace, DenseView(M.AsConstView()), b, true, kNaN);
            const Outcome s = SolveOnce(condensed, S.AsConstView(), b, true, kNaN);
            EXPECT_EQ(d.status.converged, c != DenseCase::Singular) << what;
            EXPECT_EQ(d.status, s.status) << what;
            // A failed solve leaves the NaN guess in x, so there is no solution to compare.
            if (!d.status.converged) continue;
            EXPECT_EQ(Bits(d.x), Bits(s.x)) << what;
            const Eigen::VectorXd exact = A.ldlt().solve(b.cast<double>());
            // IllConditioned has eigenvalues from 1 down to 1e-4, hence 1e4; 10 is a generous
            // figure for the other two cases.
            const double cond = c == DenseCase::IllConditioned ? 1e4 : 10.0;
            // 1.2e-7 is the float epsilon. For n = 10 the bound is 4.8e-5 of the solution in the
            // well-conditioned cases and 4.8e-2 in the ill-conditioned one, so there the bitwise
            // comparison is the sharper check.
            EXPECT_LT((d.x.cast<double>() - exact).norm(), 4 * n * 1.2e-7 * cond * exact.norm()) << what;
        }
    }
}

// The sizes FullBlockTakesDenseLdlt names are those whose condensed full block the tree
// factorization refuses: the condensation's pattern is analysed as the solver analyses it.
TEST(LinearSolver, FullBlocksTakeTheDenseLdltWhereTheTreeFactorizationRefusesThem) {
    // Runs through every size below the 200 rows at which the sparse route begins, because the
    // predicate has to agree with the tree analysis at each of them.
    for (int n = 1; n < 200; ++n) {
        const Dense M = test::FromEigen<Dense>(test::SpdMatrix(n, 7));
        // An island whose only actor block is the full matrix M, with no interactions, so that the
        // condensation sees a single dense block.
        const IslandOperators<float> ops({{0, MatrixViewVariant<float>(M.AsConstView())}}, {}, {}, {});
        const OwningMatrixVariant<float> condensed = ops.CondenseFullMatrix();
        TreeLdlt tree;
        const bool forest = std::visit(
            [&tree](const auto& m) {
                // The condensation may return a dense or a sparse matrix. A dense one has no
                // pattern to analyse and counts as not taken by the tree factorization.
                if constexpr (details::kIsDenseMatrix<std::remove_cvref_t<decltype(m)>>) return false;
                else return tree.Analyse(m.AsConstView());
            },
            condensed);
        EXPECT_EQ(details::FullBlockTakesDenseLdlt(n), !forest) << n;
    }
    // Outside the range of the loop the answer is no: an empty block needs no factorization, and
    // 200 rows already belong to the sparse route.
    EXPECT_FALSE(details::FullBlockTakesDenseLdlt(0));
    EXPECT_FALSE(details::FullBlockTakesDenseLdlt(200));
}

}  // namespace linear_solver_test
}  // namespace tavik
