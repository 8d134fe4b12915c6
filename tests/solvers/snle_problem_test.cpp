#include <solvers/snle_test_problem.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace tavik {
namespace snle_problem_test {

using test::AnalyticProblem;
using test::AnalyticProblemOptions;
using test::BlockKind;
using test::Quartic;
using test::Spring;

Eigen::VectorXd ToEigen(Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> v) {
    Eigen::VectorXd e(v.Rows());
    for (int i = 0; i < v.Rows(); ++i) e(i) = v(i);
    return e;
}

Eigen::MatrixXd DenseOfView(const MatrixViewVariant<float>& view) {
    return std::visit([](const auto& m) { return test::DenseOf(m); }, view);
}

// Three actors of 2, 3 and 1 DOFs, listed by the assembly in reverse order; springs tie node 0 of
// actor 0 to actor 1 and to actor 2, so two interaction pieces share an offset.
AnalyticProblemOptions ThreeActors() {
    AnalyticProblemOptions options;
    options.actorSizes = {2, 3, 1};
    options.reverseOrder = true;
    options.springs = {Spring{0, 0, 1, 2, 2.0}, Spring{0, 0, 2, 0, 0.5}};
    return options;
}

const std::vector<float> kStart = {0.5f, -1.0f, 0.25f, 2.0f, -0.75f, 1.5f};

TEST(SnleProblem, AssemblesOnlyWhatIsStale) {
    AnalyticProblem fixture(ThreeActors(), {Quartic(1.0)}, kStart);
    SnleProblem<float>& p = fixture.Problem();
    EXPECT_EQ(p.GetDofsSize(), 6);
    EXPECT_EQ(p.GetSolutionSize(), 6);
    EXPECT_EQ(p.GetResidual().Rows(), 0);
    EXPECT_TRUE(p.HasSolutionChangedSinceLastAssembly());
    p.GetIncrement().Fill(0.125f);
    EXPECT_FALSE(p.StateFollowsSolution());
    // each step: what it does, then the assembly count and the solution-changed flag it leaves, and
    // whether the state is known to follow the solution (a callback made it so since the last write)
    struct Step {
        const char* name;
        std::function<void()> run;
        int assemblies;
        bool solutionChanged;
        bool stateFollows;
    };
    const SaturationHessianParams fitted;
    AssemblyParams objectiveAndResidual;
    objectiveAndResidual.assemObj = true;
    objectiveAndResidual.assemRes = true;
    const std::vector<Step> steps = {
        {"objective", [&] { p.UpdateObjective(); }, 1, false, false},
        {"objective again", [&] { p.UpdateObjective(); }, 1, false, false},
        {"new increment", [&] { p.UpdateSolution(); }, 1, true, true},
        {"objective after the move", [&] { p.UpdateObjective(); }, 2, false, true},
        {"residual still stale", [&] { p.UpdateResidual(); }, 3, false, true},
        {"residual again", [&] { p.UpdateResidual(); }, 3, false, true},
        {"copy without notification", [&] { p.SetSolution(std::as_const(p).GetSolution(), false); }, 3, false, false},
        {"residual after the copy", [&] { p.UpdateResidual(); }, 3, false, false},
        {"DResidual", [&] { p.UpdateDResidual(false, fitted); }, 4, false, false},
        {"DResidual again", [&] { p.UpdateDResidual(true, fitted); }, 5, false, false},
        {"copy with notification", [&] { p.SetSolution(std::as_const(p).GetSolution(), true); }, 5, true, true},
        {"scaling the increment", [&] { p.ScaleIncrement(2); }, 5, true, true},
        {"objective and residual", [&] { p.UpdateObjResDRes(objectiveAndResidual); }, 6, false, true},
        {"saved and restored",
         [&] {
             p.SaveSolution();
             p.RestoreSolution();
         },
         6, false, false},
        {"moved again", [&] { p.UpdateSolution(); }, 6, true, true},
        {"a write through the writable view", [&] { p.GetSolution()(0) += 0; }, 6, true, false},
        {"invalidated", [&] { p.InvalidateCachedData(); }, 6, true, false},
        {"residual after invalidation", [&] { p.UpdateResidual(); }, 7, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(fixture.assemblies, step.assemblies);
        EXPECT_EQ(p.HasSolutionChangedSinceLastAssembly(), step.solutionChanged);
        EXPECT_EQ(p.StateFollowsSolution(), step.stateFollows);
    }
    EXPECT_EQ(fixture.newIncrementCalls, 2);
    EXPECT_EQ(fixture.newSolutionCalls, 1);
    EXPECT_EQ(p.GetIncrement()(3), 0.25f);

    // the requests as the assembly function saw them: masked to what was stale, the rest passed on
    const std::vector<AssemblyParams>& r = fixture.requests;
    ASSERT_EQ(r.size(), 7u);
    EXPECT_TRUE(r[0].assemObj && !r[0].assemRes && !r[0].assemDRes && r[0].psdProjection);
    EXPECT_TRUE(!r[2].assemObj && r[2].assemRes && !r[2].assemDRes);
    EXPECT_TRUE(!r[3].assemObj && !r[3].assemRes && r[3].assemDRes && !r[3].psdProjection);
    EXPECT_TRUE(r[4].assemDRes && r[4].psdProjection);
    EXPECT_TRUE(r[5].assemObj && r[5].assemRes && !r[5].assemDRes);
    for (const AssemblyParams& request : r) {
        EXPECT_EQ(request.fittedSaturationHessian, fitted);
        EXPECT_EQ(request.gradTarget, 0);
    }
}

TEST(SnleProblem, ADResidualIsHeldWithItsChoicesUntilTheSolutionMoves) {
    AnalyticProblem fixture(ThreeActors(), {Quartic(1.0)}, kStart);
    SnleProblem<float>& p = fixture.Problem();
    p.GetIncrement().Fill(0.125f);
    const SaturationHessianParams fitted;
    const SaturationHessianParams allFitted{true, true, true};
    // each step: what it does, the assembly count and the last request's DResidual flag it leaves,
    // and whether the problem then holds the DResidual of (projected, fitted), of (not projected,
    // fitted) and of (projected, all fitted)
    struct Step {
        const char* name;
        std::function<void()> run;
        int assemblies;
        bool lastWithDResidual;
        bool heldProjected;
        bool heldPlain;
        bool heldAllFitted;
    };
    const std::vector<Step> steps = {
        {"residual", [&] { p.UpdateResidual(); }, 1, false, false, false, false},
        {"DResidual", [&] { p.UpdateDResidual(false, fitted); }, 2, true, false, true, false},
        {"objective alone keeps it", [&] { p.UpdateObjective(); }, 3, false, false, true, false},
        {"new increment", [&] { p.UpdateSolution(); }, 3, false, false, false, false},
        {"residual", [&] { p.UpdateResidual(); }, 4, false, false, false, false},
        {"residual again: nothing stale", [&] { p.UpdateResidual(); }, 4, false, false, false, false},
        {"DResidual", [&] { p.UpdateDResidual(true, fitted); }, 5, true, true, false, false},
        {"moved", [&] { p.UpdateSolution(); }, 5, true, false, false, false},
        {"residual", [&] { p.UpdateResidual(); }, 6, false, false, false, false},
        {"fitted DResidual", [&] { p.UpdateDResidual(true, allFitted); }, 7, true, false, false, true},
        {"copy without notification keeps it", [&] { p.SetSolution(std::as_const(p).GetSolution(), false); }, 7,
         true, false, false, true},
        {"copy with notification", [&] { p.SetSolution(std::as_const(p).GetSolution(), true); }, 7, true, false,
         false, false},
        {"DResidual", [&] { p.UpdateDResidual(true, fitted); }, 8, true, true, false, false},
        {"invalidated", [&] { p.InvalidateCachedData(); }, 8, true, false, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(fixture.assemblies, step.assemblies);
        EXPECT_EQ(fixture.requests.back().assemDRes, step.lastWithDResidual);
        EXPECT_EQ(p.HoldsDResidual(true, fitted), step.heldProjected);
        EXPECT_EQ(p.HoldsDResidual(false, fitted), step.heldPlain);
        EXPECT_EQ(p.HoldsDResidual(true, allFitted), step.heldAllFitted);
    }
}

TEST(SnleProblem, WithoutAnAssemblyFunctionAnUpdateThrowsAndChangesNothing) {
    SnleProblem<float> p(3, 4, {});
    EXPECT_THROW(p.UpdateObjective(), std::bad_function_call);
    EXPECT_TRUE(p.HasSolutionChangedSinceLastAssembly());
    // without callbacks nothing makes a state follow the solution
    p.UpdateSolution();
    p.SetSolution(std::as_const(p).GetSolution(), true);
    EXPECT_FALSE(p.StateFollowsSolution());
    // an update that asks for nothing stale needs no function
    p.UpdateObjResDRes({});
    int calls = 0;
    p.SetAssemblyFunction([&](SnleProblem<float>& problem, const AssemblyParams&) {
        ++calls;
        problem.objective = 7;
    });
    p.UpdateObjective();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p.GetObjective(), 7);
    EXPECT_EQ(p.GetSolutionSize(), 4);
    EXPECT_EQ(p.GetDofsSize(), 3);
}

TEST(SnleProblem, ReplacingTheAssemblyFunctionKeepsTheCache) {
    AnalyticProblem fixture(ThreeActors(), {Quartic(1.0)}, kStart);
    SnleProblem<float>& p = fixture.Problem();
    p.UpdateObjective();
    int calls = 0;
    p.SetAssemblyFunction([&](SnleProblem<float>&, const AssemblyParams&) { ++calls; });
    p.UpdateObjective();
    EXPECT_EQ(calls, 0);
    p.UpdateDResidual(false, {});
    EXPECT_EQ(calls, 1);
}

TEST(SnleProblem, ListsComeBackSortedAndTheFullResidualIsTheGradient) {
    AnalyticProblem fixture(ThreeActors(), {Quartic(1.0), Quartic(-2.0)}, kStart);
    SnleProblem<float>& p = fixture.Problem();
    p.UpdateResidual();
    p.UpdateDResidual(false, {});
    const std::vector<int> offsets = {0, 2, 5};
    ASSERT_EQ(p.actorResiduals.size(), 3u);
    ASSERT_EQ(p.actorConvergenceWeights.size(), 3u);
    ASSERT_EQ(p.actorDResiduals.size(), 3u);
    ASSERT_EQ(p.actorPreconditioners.size(), 3u);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(p.actorResiduals[a].first, offsets[a]);
        EXPECT_EQ(p.actorResiduals[a].second, &fixture.actors[a].fullResidual);
        EXPECT_EQ(p.actorConvergenceWeights[a].second, &fixture.weights[a]);
        EXPECT_EQ(p.actorDResiduals[a].second, &fixture.actors[a].fullDResidual);
        EXPECT_EQ(&std::get<1>(p.actorPreconditioners[a]).get(), &fixture.actors[a].fullPreconditioner);
        EXPECT_EQ(std::get<2>(p.actorPreconditioners[a]), PreconditionerType::Jacobi);
    }
    // interaction pieces keep the order they were added in
    ASSERT_EQ(p.interactionResiduals.size(), 4u);
    EXPECT_EQ(p.interactionResiduals[0].first, 0);
    EXPECT_EQ(p.interactionResiduals[1].first, 4);
    EXPECT_EQ(p.interactionResiduals[2].first, 0);
    EXPECT_EQ(p.interactionResiduals[3].first, 5);

    // both pieces at offset 0 count; the reference sums the same terms in double, so float
    // rounding of each term (|terms| < 10) bounds the difference
    const Eigen::VectorXd g = fixture.Gradient(fixture.Solution());
    const Eigen::VectorXd r = ToEigen(p.GetResidual());
    ASSERT_EQ(r.size(), 6);
    EXPECT_LT((r - g).cwiseAbs().maxCoeff(), 1e-5);
    p.UpdateObjective();
    EXPECT_NEAR(p.GetObjective(), fixture.Objective(fixture.Solution()), 1e-12);
}

TEST(SnleProblem, RowsNoActorCoversAreZero) {
    AnalyticProblemOptions options;
    options.actorSizes = {2, 3, 2};
    AnalyticProblem fixture(options, {Quartic(1.0)}, {1, 2, 3, 4, 5, 6, 7});
    SnleProblem<float>& p = fixture.Problem();
    p.UpdateResidual();
    for (int i = 0; i < 7; ++i) EXPECT_NE(p.GetResidual()(i), 0) << i;

    // a later assembly that leaves the middle actor out: its rows must not keep the old values
    fixture.omittedActor = 1;
    p.GetIncrement().Fill(0.5f);
    p.UpdateSolution();
    p.UpdateResidual();
    const Eigen::VectorXd g = fixture.Gradient(fixture.Solution());
    ASSERT_EQ(p.GetResidual().Rows(), 7);
    for (int i = 0; i < 7; ++i) {
        const bool covered = i < 2 || i >= 5;
        EXPECT_EQ(p.GetResidual()(i), covered ? float(g(i)) : 0.0f) << i;
    }

    // no actor at all: no residual
    fixture.omittedActor = -1;
    AnalyticProblemOptions single;
    single.actorSizes = {3};
    AnalyticProblem lone(single, {Quartic(1.0)}, {1, 1, 1});
    lone.omittedActor = 0;
    lone.Problem().UpdateResidual();
    EXPECT_EQ(lone.Problem().GetResidual().Rows(), 0);
}

// The kept residual norm: the eight-lane norm of the residual each assembly left, bit for bit, and
// within float rounding of a double-precision sum (6 squares: a few units of 2^-24).
TEST(SnleProblem, TheResidualNormFollowsEachResidualAssembly) {
    for (const float step : {0.0f, 0.5f, -3.0f, 1e3f}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        AnalyticProblem fixture(ThreeActors(), {Quartic(1.0)}, kStart);
        SnleProblem<float>& p = fixture.Problem();
        EXPECT_EQ(p.GetResidualNorm(), 0.0f);
        const auto check = [&p] {
            const float norm = p.GetResidualNorm();
            EXPECT_EQ(norm, krylov::UsualDot().Norm(p.GetResidual()));
            EXPECT_NEAR(norm, ToEigen(p.GetResidual()).norm(), 1e-6 * ToEigen(p.GetResidual()).norm());
            return norm;
        };
        p.UpdateResidual();
        const float first = check();
        EXPECT_GT(first, 0.0f);
        // an objective alone leaves residual and norm as they were
        p.UpdateObjective();
        EXPECT_EQ(p.GetResidualNorm(), first);
        p.GetIncrement().Fill(step);
        p.UpdateSolution();
        p.UpdateResidual();
        const float moved = check();
        if (step != 0.0f) {
            EXPECT_NE(moved, first);
        }
    }
}

// The condensed DResidual against the dense Hessian, for actor storage kinds and coupling shapes.
TEST(SnleProblem, CondensedDResidualIsTheDenseHessian) {
    struct Case {
        std::vector<int> sizes;
        std::vector<BlockKind> kinds;
        int nodeSize;
        size_t index;  // the condensed form: block-sparse 3 x 3, 4 x 4, compressed rows
    };
    // a diagonal compressed-row actor is not made of whole blocks
    const std::vector<Case> cases = {
        {{6, 3, 9}, {BlockKind::Bsr3, BlockKind::Dense, BlockKind::Bsr3}, 3, 0},
        {{3, 6}, {BlockKind::Dense, BlockKind::Dense}, 3, 0},
        {{4, 8}, {BlockKind::Bsr4, BlockKind::Bsr4}, 4, 1},
        {{6, 3, 9}, {BlockKind::Bsr3, BlockKind::Dense, BlockKind::Csr}, 3, 2},
        {{2, 5, 1}, {BlockKind::Csr, BlockKind::Dense, BlockKind::Csr}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        AnalyticProblemOptions options;
        options.actorSizes = c.sizes;
        options.kinds = c.kinds;
        options.nodeSize = c.nodeSize;
        for (const Spring& s : {Spring{0, 0, 1, 0, 3.0}, Spring{1, 0, 2, 0, 0.25}, Spring{0, 0, 2, 0, 1.5},
                                Spring{0, 0, 1, 1, 0.5}})
            if (s.actorB < int(c.sizes.size()) && c.nodeSize * (s.nodeB + 1) <= c.sizes[s.actorB])
                options.springs.push_back(s);
        std::vector<float> x0;
        for (int i = 0; i < 18; ++i) x0.push_back(0.25f * float(i % 7) - 0.75f);
        AnalyticProblem fixture(options, {Quartic(0.5)}, x0);
        SnleProblem<float>& p = fixture.Problem();
        p.UpdateDResidual(false, {});
        const MatrixViewVariant<float> view = p.GetDResidual();
        EXPECT_EQ(view.index(), c.index);
        const Eigen::MatrixXd H = fixture.Hessian(fixture.Solution());
        const Eigen::MatrixXd A = DenseOfView(view);
        ASSERT_EQ(A.rows(), H.rows());
        ASSERT_EQ(A.cols(), H.cols());
        // each entry sums at most four float-rounded terms below 10
        EXPECT_LT((A - H).cwiseAbs().maxCoeff(), 1e-5);

        // the matrix-free operator applies the same matrix and hands out the actors' slots in order
        const IslandOperators<float> ops = p.GetOperators();
        EXPECT_EQ(ops.Rows(), fixture.numDofs);
        ASSERT_EQ(ops.GetActorPreconditioners().size(), c.sizes.size());
        for (size_t a = 0; a < c.sizes.size(); ++a) {
            EXPECT_EQ(&ops.GetActorPreconditioners()[a].get(), &fixture.actors[a].fullPreconditioner);
            EXPECT_EQ(ops.GetActorPreconditionerTypeHints()[a], PreconditionerType::Jacobi);
        }
        Matrix<float, -1, 1> x, y;
        x.Resize(ops.Cols());
        y.Resize(ops.Rows());
        for (int i = 0; i < x.Rows(); ++i) x(i) = float(i % 5) - 2;
        ops.Apply(x, y);
        const Eigen::VectorXd expected = H * ToEigen(x.AsConstView());
        EXPECT_LT((ToEigen(y.AsConstView()) - expected).cwiseAbs().maxCoeff(), 1e-4);
    }
}

// Dense actor blocks without coupling keep their condensed matrix from one assembly to the next:
// its storage is refilled in place with the values a fresh condensation gives, in every condensed
// form (an articulated actor's dense block has any size). A coupling block falls back to a fresh
// condensation.
TEST(SnleProblem, ARefilledCondensedMatrixEqualsAFreshOne) {
    struct Case {
        std::vector<int> sizes;
        bool spring;
        size_t index;  // block-sparse 3 x 3, 4 x 4, compressed rows
    };
    const std::vector<Case> cases = {{{6, 3}, false, 0}, {{8, 4}, false, 1}, {{10}, false, 2},
                                     {{10, 5}, false, 2}, {{10, 5}, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sizes.size() << " actors from " << c.sizes[0] << (c.spring ? ", spring" : ""));
        AnalyticProblemOptions options;
        options.actorSizes = c.sizes;
        if (c.spring) options.springs = {Spring{0, 0, 1, 2, 2.0}};
        std::vector<float> x0;
        for (int i = 0; i < 15; ++i) x0.push_back(0.25f * float(i % 7) - 0.75f);
        AnalyticProblem fixture(options, {Quartic(0.5)}, x0);
        SnleProblem<float>& p = fixture.Problem();
        p.UpdateDResidual(false, {});
        const auto storage = [](const MatrixViewVariant<float>& view) {
            return std::visit(
                [](const auto& m) -> const void* {
                    if constexpr (requires { m._v; })
                        return m._v.data();
                    else
                        return m.data();
                },
                view);
        };
        const MatrixViewVariant<float> first = p.GetDResidual();
        ASSERT_EQ(first.index(), c.index);
        const Eigen::MatrixXd before = DenseOfView(first);
        const void* kept = storage(first);

        p.GetIncrement().Fill(0.375f);
        p.UpdateSolution();
        p.UpdateDResidual(false, {});
        const MatrixViewVariant<float> refilled = p.GetDResidual();
        const OwningMatrixVariant<float> fresh = p.GetOperators().CondenseFullMatrix();
        ASSERT_EQ(refilled.index(), fresh.index());
        EXPECT_EQ(storage(refilled) == kept, !c.spring);
        const Eigen::MatrixXd A = DenseOfView(refilled);
        EXPECT_GT((A - before).cwiseAbs().maxCoeff(), 0.1);
        EXPECT_EQ(A, DenseOfView(AsConstView(fresh)));
        EXPECT_LT((A - fixture.Hessian(fixture.Solution())).cwiseAbs().maxCoeff(), 1e-5);
    }
}

// With coupling blocks, a block-sparse condensation keeps its pattern from one assembly to the next
// and its values are rewritten in place, bit for bit those of a fresh condensation; a coupling
// block that moves to a block the pattern lacks, or leaves a block no other block reaches, gets a
// fresh condensation of the new pattern.
TEST(SnleProblem, ACoupledBlockSparseCondensationIsRefreshedInPlace) {
    const auto same = [](const MatrixViewVariant<float>& a, const OwningMatrixVariant<float>& b) {
        ASSERT_EQ(a.index(), 0u);
        ASSERT_EQ(b.index(), 0u);
        const auto& A = std::get<0>(a);
        const auto& F = std::get<0>(b);
        ASSERT_EQ(A.BlockRows(), F.BlockRows());
        ASSERT_EQ(A.NumNonZeroBlocks(), F.NumNonZeroBlocks());
        for (int i = 0; i <= A.BlockRows(); ++i) EXPECT_EQ(A._ptr[i], F._ptr[i]) << i;
        for (int k = 0; k < A.NumNonZeroBlocks(); ++k) EXPECT_EQ(A._idx[k], F._idx[k]) << k;
        ASSERT_EQ(A._v.size(), F._v.size());
        EXPECT_EQ(std::memcmp(A._v.data(), F._v.data(), A._v.size() * sizeof(float)), 0);
    };
    // the middle actor dense one block wide or two (its columns added as one run), or in compressed
    // rows that store whole blocks (each block found once per row)
    struct Case {
        int size;
        BlockKind kind;
    };
    // (a dense actor of 12 adds its block rows eight values, then four, at a time)
    for (const Case c :
         {Case{3, BlockKind::Dense}, Case{6, BlockKind::Dense}, Case{12, BlockKind::Dense}, Case{6, BlockKind::Csr}}) {
        SCOPED_TRACE(testing::Message() << "middle actor of " << c.size << (c.kind == BlockKind::Csr ? ", rows" : ""));
        AnalyticProblemOptions options;
        options.actorSizes = {6, c.size, 9};
        options.kinds = {BlockKind::Bsr3, c.kind, BlockKind::Bsr3};
        options.fullPatterns = c.kind == BlockKind::Csr;
        options.nodeSize = 3;
        options.springs = {Spring{0, 0, 1, 0, 3.0}, Spring{1, 0, 2, 0, 0.25}, Spring{0, 0, 2, 0, 1.5}};
        std::vector<float> x0;
        for (int i = 0; i < 15 + c.size; ++i) x0.push_back(0.25f * float(i % 7) - 0.75f);
        AnalyticProblem fixture(options, {Quartic(0.5)}, x0);
        SnleProblem<float>& p = fixture.Problem();
        p.UpdateDResidual(false, {});
        const MatrixViewVariant<float> first = p.GetDResidual();
        ASSERT_EQ(first.index(), 0u);
        const float* kept = std::get<0>(first)._v.data();
        const Eigen::MatrixXd before = DenseOfView(first);

        p.GetIncrement().Fill(0.375f);
        p.UpdateSolution();
        p.UpdateDResidual(false, {});
        const MatrixViewVariant<float> refreshed = p.GetDResidual();
        EXPECT_EQ(std::get<0>(refreshed)._v.data(), kept);
        EXPECT_GT((DenseOfView(refreshed) - before).cwiseAbs().maxCoeff(), 0.1);
        same(refreshed, p.GetOperators().CondenseFullMatrix());
        EXPECT_LT((DenseOfView(refreshed) - fixture.Hessian(fixture.Solution())).cwiseAbs().maxCoeff(), 1e-5);

        // the next refresh of the same patterns goes through the places the last one found; with
        // keptLayout false, a fresh condensation of another form is allowed
        const auto again = [&](float step, bool keptLayout) {
            p.GetIncrement().Fill(step);
            p.UpdateSolution();
            p.UpdateDResidual(false, {});
            const MatrixViewVariant<float> next = p.GetDResidual();
            const OwningMatrixVariant<float> fresh = p.GetOperators().CondenseFullMatrix();
            if (keptLayout) {
                EXPECT_EQ(std::get<0>(next)._v.data(), kept);
                same(next, fresh);
            }
            ASSERT_EQ(next.index(), fresh.index());
            EXPECT_EQ(DenseOfView(next), DenseOfView(AsConstView(fresh)));
        };
        again(-0.25f, true);
        again(0.125f, true);
        if (c.kind == BlockKind::Csr) {
            // columns 0 and 1 of the actor's first row trade places (the diagonal entry then comes
            // second): the same matrix, whose entries the old places would put in each other's
            auto& rows = std::get<2>(fixture.actors[1].fullDResidual);
            ASSERT_EQ(rows._idx[0], 0);
            ASSERT_EQ(rows._idx[1], 1);
            std::swap(rows._idx[0], rows._idx[1]);
            again(0.5f, false);
            again(-0.125f, false);
            std::swap(rows._idx[0], rows._idx[1]);
            again(0.25f, false);
            again(0.375f, false);
        }

        // the coupling of DOFs 0-2 with 6-8 (block (0, 2)) moves to 3-5 with 6-8, a block it lacks
        auto& moved = fixture.interaction.dresiduals[2];
        ASSERT_EQ(moved.rOffset, 0);
        ASSERT_EQ(moved.cOffset, 6);
        const int blocks = std::get<0>(refreshed).NumNonZeroBlocks();
        moved.rOffset = 3;
        p.UpdateDResidual(false, {});
        same(p.GetDResidual(), p.GetOperators().CondenseFullMatrix());
        // block (0, 2) gone, block (1, 2) new
        EXPECT_EQ(std::get<0>(p.GetDResidual()).NumNonZeroBlocks(), blocks);
        // then onto the actor's diagonal block (1, 1), which the pattern has: block (1, 2) is left over
        moved.cOffset = 3;
        p.UpdateDResidual(false, {});
        same(p.GetDResidual(), p.GetOperators().CondenseFullMatrix());
        EXPECT_EQ(std::get<0>(p.GetDResidual()).NumNonZeroBlocks(), blocks - 1);
    }
}

TEST(SnleProblem, CondensesOncePerAssemblyOrInvalidation) {
    AnalyticProblem fixture(ThreeActors(), {Quartic(1.0)}, kStart);
    SnleProblem<float>& p = fixture.Problem();
    p.UpdateDResidual(false, {});
    const double before = DenseOfView(p.GetDResidual())(0, 0);
    // a change behind the record's back is seen only after a new condensation
    std::get<3>(fixture.actors[0].fullDResidual)(0, 0) += 100;
    EXPECT_EQ(DenseOfView(p.GetDResidual())(0, 0), before);
    p.InvalidateCachedData();
    EXPECT_EQ(DenseOfView(p.GetDResidual())(0, 0), float(before + 100));
    EXPECT_EQ(fixture.assemblies, 1);
}

TEST(SnleProblem, TheFixturesReferenceSolveFindsTheRoots) {
    // separable quartics: each DOF's root in closed form; with springs the gradient vanishes
    AnalyticProblemOptions separable;
    separable.actorSizes = {2, 1};
    AnalyticProblem fixture(separable, {Quartic(1.0), Quartic(-3.0), Quartic(10.0)});
    const Eigen::VectorXd x = fixture.ReferenceSolve(Eigen::VectorXd::Zero(3), 1e-12);
    EXPECT_NEAR(x(0), test::QuarticRoot(1.0), 1e-12);
    EXPECT_NEAR(x(1), test::QuarticRoot(-3.0), 1e-12);
    EXPECT_NEAR(x(2), test::QuarticRoot(10.0), 1e-12);
    EXPECT_NEAR(x(0) * x(0) * x(0) + x(0), 1.0, 1e-12);

    AnalyticProblem coupled(ThreeActors(), {Quartic(1.0), Quartic(-2.0)});
    const Eigen::VectorXd y = coupled.ReferenceSolve(Eigen::VectorXd::Zero(6), 1e-12);
    EXPECT_LE(coupled.Gradient(y).norm(), 1e-12);
}

}  // namespace snle_problem_test
}  // namespace tavik
