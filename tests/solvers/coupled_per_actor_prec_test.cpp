// The per-actor preconditioner with a coarse space between a coarse actor and fine rows that
// follow it (Z: the coarse actor's unit rows, -W on the fine rows): against the dense reference
// Q + (I - Q A) M (I - A Q), Q = Z (Z^T A Z)^-1 Z^T and M the actors' own preconditioners, exact
// on the coarse space whatever M, and the couplings it leaves out.
#include <gtest/gtest.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/linear_solver.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actor_prec_fixture.h"
#include "island_test_support.h"
#include "support/assert_capture.h"
#include "support/log_capture.h"
#include "support/block_jacobi_reference.h"

namespace tavik {
namespace coupled_per_actor_prec_test {

using namespace actor_prec_fixture;
using Coupling = PreconditionerCoupling<float>;

constexpr int kCoarse = 3;  // a skeleton's few DOFs, first in the island
constexpr int kFine = 12;   // a soft body's, after them

// A symmetric positive definite island of kCoarse + kFine rows, well conditioned.
EigenDense SpdIsland(uint32_t seed) {
    const EigenDense M = test::RandomDense<double>(kCoarse + kFine, kCoarse + kFine, seed);
    return M * M.transpose() + EigenDense::Identity(kCoarse + kFine, kCoarse + kFine) * double(kCoarse + kFine);
}

// The island as a dense coarse actor and a fine actor of `fine` kind, the off-diagonal blocks as a
// symmetric pair of dense couplings, all rounded to float (the reference reads the rounded island).
struct CoupledIsland {
    CoupledIsland(const EigenDense& exact, test::BlockKind fine) {
        const EigenDense A = exact.cast<float>().cast<double>();
        builder.AddActor(A.topLeftCorner(kCoarse, kCoarse), test::BlockKind::Dense);
        builder.AddActor(A.bottomRightCorner(kFine, kFine), fine);
        builder.AddCoupling(kCoarse, 0, A.bottomLeftCorner(kFine, kCoarse), test::BlockKind::Dense);
        builder.AddCoupling(0, kCoarse, A.topRightCorner(kCoarse, kFine), test::BlockKind::Dense);
        blocks = builder.Build();
    }
    // The per-actor preconditioner over fresh slots with the couplings given.
    PerActorPrec<float> Make(const std::vector<Coupling>& couplings) {
        slots = std::vector<std::unique_ptr<ActorPreconditioner<float>>>(2);
        IslandOperators<float> ops = test::WithSlots(blocks, slots);
        ops.SetPreconditionerCouplings(couplings);
        return ops.MakePerActorPrec();
    }

    test::IslandBuilder<float> builder;
    IslandOperators<float> blocks = IslandOperators<float>({}, {}, {}, {});
    std::vector<std::unique_ptr<ActorPreconditioner<float>>> slots;
};

// W as float storage and the coupling that views it.
struct CouplingMatrix {
    explicit CouplingMatrix(const EigenDense& w) : W(w.cast<float>()) {}
    Coupling Make(int fine = kCoarse, int coarse = 0) const {
        return Coupling(fine, coarse, Coupling::CouplingMatrix(W.data(), int(W.rows()), int(W.cols())));
    }
    Eigen::MatrixXf W;
};

Vec<float> ToFloat(const Eigen::VectorXd& x) {
    return x.cast<float>();
}

// Z for couplings of coarse actors (first row, W) with the fine rows at the island's end: one
// column per coarse row, the unit on that row and -W on the fine rows.
EigenDense CoarseSpace(int rows, const std::vector<std::pair<int, EigenDense>>& coarse) {
    int cols = 0;
    for (const auto& [at, W] : coarse) cols += int(W.cols());
    EigenDense Z = EigenDense::Zero(rows, cols);
    int start = 0;
    for (const auto& [at, W] : coarse) {
        Z.block(at, start, W.cols(), W.cols()).setIdentity();
        Z.block(rows - W.rows(), start, W.rows(), W.cols()) = -W;
        start += int(W.cols());
    }
    return Z;
}

// Q + (I - Q A) M (I - A Q) b, M the coarse actor's exact inverse and the fine actor's block
// Jacobi.
Eigen::VectorXd BalancedReference(const EigenDense& A, const EigenDense& Z, const Eigen::VectorXd& b) {
    const EigenDense Q = Z * (Z.transpose() * A * Z).ldlt().solve(Z.transpose());
    const Eigen::VectorXd r = b - A * (Q * b);
    Eigen::VectorXd m(b.size());
    m.head(kCoarse) = A.topLeftCorner(kCoarse, kCoarse).ldlt().solve(r.head(kCoarse));
    m.tail(kFine) = test::BlockJacobiReference(A.bottomRightCorner(kFine, kFine), 3, r.tail(kFine));
    return Q * b + m - Q * (A * m);
}

// A right-hand side A Z y comes back as Z y, whatever W and the fine actor's preconditioner: the
// coarse space is solved exactly, which the per-actor preconditioner does not.
TEST(CoupledPerActorPrec, TheCoarseSpaceIsSolvedExactly) {
    const EigenDense A = SpdIsland(7).cast<float>().cast<double>();
    for (const test::BlockKind fine : {test::BlockKind::Dense, test::BlockKind::Bsr3}) {
        SCOPED_TRACE(int(fine));
        CoupledIsland island(A, fine);
        const CouplingMatrix W(0.5 * test::RandomDense<double>(kFine, kCoarse, 5));
        const PerActorPrec<float> coupled = island.Make({W.Make()});
        EXPECT_EQ(coupled.NumCoupledActors(), 1);
        const EigenDense Z = CoarseSpace(kCoarse + kFine, {{0, W.W.cast<double>()}});
        const Eigen::VectorXd x = Z * test::RandomDense<double>(kCoarse, 1, 11);
        const Vec<float> b = ToFloat(A * x);
        const Eigen::VectorXd solved = Apply<float>(coupled, b).cast<double>();
        EXPECT_LT((solved - x).norm(), 2e-4 * x.norm()) << (solved - x).transpose();

        const PerActorPrec<float> plain = island.Make({});
        EXPECT_EQ(plain.NumCoupledActors(), 0);
        EXPECT_GT((Apply<float>(plain, b).cast<double>() - x).norm(), 0.05 * x.norm());
    }
}

// A block Jacobi fine actor and an arbitrary W: the balanced two-level form of the dense reference.
TEST(CoupledPerActorPrec, BlockJacobiFineActorMatchesTheBalancedForm) {
    const EigenDense A = SpdIsland(3).cast<float>().cast<double>();
    CoupledIsland island(A, test::BlockKind::Bsr3);
    const CouplingMatrix coupling(0.3 * test::RandomDense<double>(kFine, kCoarse, 5));
    const PerActorPrec<float> prec = island.Make({coupling.Make()});
    ASSERT_EQ(prec.NumCoupledActors(), 1);

    const EigenDense Z = CoarseSpace(kCoarse + kFine, {{0, coupling.W.cast<double>()}});
    for (const uint32_t seed : {21u, 22u}) {
        const Eigen::VectorXd b = test::RandomDense<double>(kCoarse + kFine, 1, seed).cast<float>().cast<double>();
        const Eigen::VectorXd expected = BalancedReference(A, Z, b);
        const Eigen::VectorXd got = Apply<float>(prec, ToFloat(b)).cast<double>();
        EXPECT_LT((got - expected).norm(), 1e-4 * expected.norm()) << seed;
    }
    // the workers' form leaves the coupling out: each actor's own preconditioner on its rows (two
    // ranges, one after the other: neither kind waits at a barrier)
    const Vec<float> b = ToFloat(test::RandomDense<double>(kCoarse + kFine, 1, 23));
    Vec<float> byWorkers = Vec<float>::Constant(b.size(), -5.0f);
    const int bounds[] = {0, kCoarse, kCoarse + kFine};
    for (int w = 0; w < 2; ++w) {
        ParallelWorkerInfo info;
        info.workerIndex = w;
        info.numWorkers = 2;
        info.rBegin = bounds[w];
        info.rEnd = bounds[w + 1];
        prec.ConcurrentSolve(In<float>(b.data(), int(b.size())), Out<float>(byWorkers.data(), int(byWorkers.size())),
                             info);
    }
    const PerActorPrec<float> plain = island.Make({});
    EXPECT_EQ(byWorkers, Apply<float>(plain, b));
}

// Two coarse actors (two skeletons of one fine body) make one coarse space: the coupling of their
// columns through A is solved too, so a right-hand side in either's columns or both comes back.
TEST(CoupledPerActorPrec, TwoCoarseActorsShareOneCoarseSpace) {
    constexpr int kFirst = 2, kSecond = 1;
    static_assert(kFirst + kSecond == kCoarse);
    const EigenDense A = SpdIsland(29).cast<float>().cast<double>();
    test::IslandBuilder<float> builder;
    builder.AddActor(A.topLeftCorner(kFirst, kFirst), test::BlockKind::Dense);
    builder.AddActor(A.block(kFirst, kFirst, kSecond, kSecond), test::BlockKind::Dense);
    builder.AddActor(A.bottomRightCorner(kFine, kFine), test::BlockKind::Bsr3);
    builder.AddCoupling(0, kFirst, A.block(0, kFirst, kFirst, kSecond + kFine), test::BlockKind::Dense);
    builder.AddCoupling(kFirst, 0, A.block(kFirst, 0, kSecond + kFine, kFirst), test::BlockKind::Dense);
    builder.AddCoupling(kFirst, kCoarse, A.block(kFirst, kCoarse, kSecond, kFine), test::BlockKind::Dense);
    builder.AddCoupling(kCoarse, kFirst, A.block(kCoarse, kFirst, kFine, kSecond), test::BlockKind::Dense);
    const IslandOperators<float> blocks = builder.Build();
    const CouplingMatrix first(0.4 * test::RandomDense<double>(kFine, kFirst, 31));
    const CouplingMatrix second(0.4 * test::RandomDense<double>(kFine, kSecond, 37));
    std::vector<std::unique_ptr<ActorPreconditioner<float>>> slots(3);
    IslandOperators<float> ops = test::WithSlots(blocks, slots);
    ops.SetPreconditionerCouplings({first.Make(), second.Make(kCoarse, kFirst)});
    const PerActorPrec<float> prec = ops.MakePerActorPrec();
    EXPECT_EQ(prec.NumCoupledActors(), 2);
    const EigenDense Z = CoarseSpace(kCoarse + kFine, {{0, first.W.cast<double>()}, {kFirst, second.W.cast<double>()}});
    for (const uint32_t seed : {41u, 43u}) {
        const Eigen::VectorXd x = Z * test::RandomDense<double>(kCoarse, 1, seed);
        const Eigen::VectorXd solved = Apply<float>(prec, ToFloat(A * x)).cast<double>();
        EXPECT_LT((solved - x).norm(), 2e-4 * x.norm()) << seed;
    }
}

// A coupling whose coarse rows are not one actor's block, or whose fine rows leave the island, is
// a failed check and left out; the preconditioner is then the per-actor one.
TEST(CoupledPerActorPrec, CouplingsOutsideTheActorsAreLeftOut) {
    const EigenDense A = SpdIsland(9);
    CoupledIsland island(A, test::BlockKind::Dense);
    const CouplingMatrix W(test::RandomDense<double>(kFine, kCoarse, 4));
    const CouplingMatrix narrow(test::RandomDense<double>(kFine, kCoarse - 1, 4));
    test::AssertCapture capture;
    const PerActorPrec<float> prec = island.Make({narrow.Make(), W.Make(kCoarse, 1), W.Make(kCoarse + 1, 0)});
    EXPECT_EQ(prec.NumCoupledActors(), 0);
    EXPECT_EQ(capture.Messages().size(), 3u);
    const Vec<float> b = ToFloat(test::RandomDense<double>(kCoarse + kFine, 1, 31));
    // applied before the next Make, which frees the slots' objects that prec refers to
    const Vec<float> got = Apply<float>(prec, b);
    EXPECT_EQ(got, Apply<float>(island.Make({}), b));
}

// A coarse block Z^T A Z that is not positive definite (only an island that is not can give one)
// keeps the actor uncoupled rather than give the Krylov solver an indefinite preconditioner.
TEST(CoupledPerActorPrec, IndefiniteCoarseBlockLeavesTheActorUncoupled) {
    const EigenDense A = SpdIsland(13);
    CoupledIsland island(A, test::BlockKind::Dense);
    // Z^T A Z is D - W^T C - C^T W + W^T K W, positive for every W when A is
    EigenDense B = A;
    B.topLeftCorner(kCoarse, kCoarse) = -EigenDense::Identity(kCoarse, kCoarse);
    CoupledIsland broken(B, test::BlockKind::Dense);
    const CouplingMatrix zero(EigenDense::Zero(kFine, kCoarse));
    EXPECT_EQ(broken.Make({zero.Make()}).NumCoupledActors(), 0);
    EXPECT_EQ(island.Make({zero.Make()}).NumCoupledActors(), 1);
}

// The norms a solve may be asked to stop on.
constexpr LinearSolverConvergenceNorm kEveryNorm[] = {LinearSolverConvergenceNorm::PreconditionedResidualL2,
                                                      LinearSolverConvergenceNorm::ResidualPreconditionerInduced,
                                                      LinearSolverConvergenceNorm::ResidualL2};

// Conjugate gradients from x through the per-actor preconditioner of `island` coupled by W,
// stopping on `norm` at `relTol`.
LinearSolverStatus CoupledConjugateGradients(CoupledIsland& island, const CouplingMatrix& W,
                                             LinearSolverConvergenceNorm norm, double relTol,
                                             const Eigen::VectorXf& b, Eigen::VectorXf& x) {
    KrylovSolverParams params;
    params.solverType = LinearSolverType::CG;
    params.preconditionerType = PreconditionerType::PerActor;
    params.normType = norm;
    params.absTol = 0;
    params.relTol = relTol;
    params.maxIter = 100;
    island.slots = std::vector<std::unique_ptr<ActorPreconditioner<float>>>(2);
    IslandOperators<float> ops = test::WithSlots(island.blocks, island.slots);
    ops.SetPreconditionerCouplings({W.Make()});
    LinearSolver<float> solver(params);
    LinearSolver<float>::Sol out(x.data(), int(x.size()));
    return solver.Solve<3>(ops, LinearSolver<float>::Rhs(b.data(), int(b.size())), out, true);
}

// A W that misses K^-1 C by E gives Z^T A Z the block S + E^T K E (S the island's Schur
// complement), here far stiffer than S: the coarse rows of P^-1 r then weigh little, and |P^-1 r|
// can fall while the coarse residual stays. Whatever norm was asked, conjugate gradients through
// the coupled preconditioner (on sqrt(r . P^-1 r), or on |r| when asked) end with |r| within the
// tolerance even so.
TEST(CoupledPerActorPrec, ConjugateGradientsEndWithTheResidualWithinTheTolerance) {
    const EigenDense A = SpdIsland(17).cast<float>().cast<double>();
    CoupledIsland island(A, test::BlockKind::Dense);
    const EigenDense K = A.bottomRightCorner(kFine, kFine), C = A.bottomLeftCorner(kFine, kCoarse);
    const CouplingMatrix W(K.ldlt().solve(C) + 30.0 * test::RandomDense<double>(kFine, kCoarse, 19));
    // most of |b| on the coarse rows, most of P^-1 b on the fine ones
    Eigen::VectorXf b = 0.05f * test::RandomDense<double>(kCoarse + kFine, 1, 23).cast<float>();
    b.head(kCoarse).setOnes();
    constexpr double kRelTol = 1e-2;
    for (const LinearSolverConvergenceNorm norm : kEveryNorm) {
        SCOPED_TRACE(int(norm));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(kCoarse + kFine);
        const LinearSolverStatus status = CoupledConjugateGradients(island, W, norm, kRelTol, b, x);
        ASSERT_TRUE(status.converged);
        EXPECT_LE((b.cast<double>() - A * x.cast<double>()).norm(), 1.01 * kRelTol * b.norm());
    }
}

// A coupled solve asked for another norm than |r| or sqrt(r . P^-1 r) says once per process, on
// the Info channel, which norm it stops on; one asked for either says nothing. Run in a process of
// its own, as the note is made once.
TEST(CoupledPerActorPrec, ASolveOnAnotherNormSaysOnceWhichNormItStopsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const EigenDense A = SpdIsland(29).cast<float>().cast<double>();
            CoupledIsland island(A, test::BlockKind::Bsr3);
            const CouplingMatrix W(0.3 * test::RandomDense<double>(kFine, kCoarse, 31));
            const Eigen::VectorXf b = test::RandomDense<double>(kCoarse + kFine, 1, 37).cast<float>();
            test::LogCapture log;
            int notes = 0;
            for (const LinearSolverConvergenceNorm norm : {LinearSolverConvergenceNorm::ResidualL2,
                                                           LinearSolverConvergenceNorm::ResidualPreconditionerInduced,
                                                           LinearSolverConvergenceNorm::PreconditionedResidualL2,
                                                           LinearSolverConvergenceNorm::PreconditionedResidualL2}) {
                Eigen::VectorXf x = Eigen::VectorXf::Zero(kCoarse + kFine);
                CoupledConjugateGradients(island, W, norm, 1e-2, b, x);
                for (const std::string& text : log.Texts(LogChannel::Info))
                    notes += text ==
                             "The linear solve of an island whose per-actor preconditioner couples actors through a "
                             "coarse space stops on sqrt(r . P^-1 r) (ResidualPreconditionerInduced); the requested "
                             "convergence norm type (1) is not used there.\n";
                // nothing before the first solve on another norm, once after it
                if (notes != (norm == LinearSolverConvergenceNorm::PreconditionedResidualL2 ? 1 : 0)) std::exit(1);
                notes = 0;
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Most of |b| on the coarse rows, whose units (a skeleton's torques) are not the fine rows'
// (forces): the coupled solve reports and stops on sqrt(r . P^-1 r) of the dense reference P,
// relative to sqrt(b . P^-1 b), unless asked for |r|, which it then reports.
TEST(CoupledPerActorPrec, ConjugateGradientsStopOnTheInducedNorm) {
    const EigenDense A = SpdIsland(29).cast<float>().cast<double>();
    CoupledIsland island(A, test::BlockKind::Bsr3);
    const CouplingMatrix W(0.3 * test::RandomDense<double>(kFine, kCoarse, 31));
    const EigenDense Z = CoarseSpace(kCoarse + kFine, {{0, W.W.cast<double>()}});
    Eigen::VectorXf b = 0.1f * test::RandomDense<double>(kCoarse + kFine, 1, 37).cast<float>();
    b.head(kCoarse).setConstant(20.0f);
    const Eigen::VectorXd bd = b.cast<double>();
    const auto induced = [&](const Eigen::VectorXd& v) { return std::sqrt(v.dot(BalancedReference(A, Z, v))); };
    constexpr double kRelTol = 1e-2;
    for (const LinearSolverConvergenceNorm norm : kEveryNorm) {
        SCOPED_TRACE(int(norm));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(kCoarse + kFine);
        const LinearSolverStatus status = CoupledConjugateGradients(island, W, norm, kRelTol, b, x);
        ASSERT_TRUE(status.converged);
        const Eigen::VectorXd r = bd - A * x.cast<double>();
        if (norm == LinearSolverConvergenceNorm::ResidualL2) {
            EXPECT_NEAR(status.resNorm, r.norm(), 1e-3 * r.norm());
            EXPECT_LE(r.norm(), 1.01 * kRelTol * bd.norm());
            continue;
        }
        const double measured = induced(r);
        EXPECT_NEAR(status.resNorm, measured, 0.05 * measured) << "|r| = " << r.norm();
        EXPECT_NEAR(status.relResNorm, measured / induced(bd), 0.05 * measured / induced(bd));
        EXPECT_LE(measured, 1.05 * kRelTol * induced(bd));
    }
}

}  // namespace coupled_per_actor_prec_test
}  // namespace tavik
