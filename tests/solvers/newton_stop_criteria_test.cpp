#include <solvers/snle_test_problem.h>
#include <support/log_capture.h>
#include <tavik_core/solvers/newton_stop_criteria.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace tavik {
namespace newton_stop_criteria_test {

using test::AnalyticProblem;
using test::AnalyticProblemOptions;
using test::LogCapture;
using Criteria = NewtonStopCriteria;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A problem whose residual is its solution (f = x^2/2 per DOF), actors of the given sizes.
class Residual {
public:
    Residual(std::vector<int> sizes, std::vector<float> r, bool withWeights = true)
        : fixture(Options(std::move(sizes), withWeights), {test::Quadratic(1, 0)}, r) {
        Set(r);
    }
    // The residual becomes r (the solution moves there).
    void Set(const std::vector<float>& r) {
        SnleProblem<float>& p = fixture.Problem();
        auto x = p.GetSolution();
        for (size_t i = 0; i < r.size(); ++i) x(int(i)) = r[i];
        p.OnPostNewSolution();
        p.UpdateResidual();
    }
    const SnleProblem<float>& Problem() { return fixture.Problem(); }
    // The DOFs [offset, offset + count) belong to an actor that touches something.
    void InContact(int offset, int count) { fixture.Problem().actorsInContact.emplace_back(offset, count); }

    AnalyticProblem fixture;

private:
    static AnalyticProblemOptions Options(std::vector<int> sizes, bool withWeights) {
        AnalyticProblemOptions options;
        options.actorSizes = std::move(sizes);
        options.withWeights = withWeights;
        return options;
    }
};

NewtonSolverParams Global(float absTol, float relTol) {
    NewtonSolverParams params;
    params.convergenceMode = NonLinearSolverConvergenceMode::Global;
    params.absTol = absTol;
    params.relTol = relTol;
    return params;
}

void ExpectUntouched(const NewtonSolverStatus<float>& status) {
    EXPECT_EQ(status.convergence, ConvergenceStatus::None);
    EXPECT_TRUE(status.stoppingReason.empty());
}

void ExpectEnded(const NewtonSolverStatus<float>& status, ConvergenceStatus convergence, const char* reason) {
    EXPECT_EQ(status.convergence, convergence);
    EXPECT_EQ(status.stoppingReason, reason);
}

TEST(NewtonStopCriteria, GlobalResidualTest) {
    struct Case {
        float absTol, relTol;
        int iter;
        float initialResNorm;
        std::vector<float> r;
        bool converged;
        bool contact = false;
    };
    // the relative part compares with iteration 0 and is off there, and so is the absolute part
    // unless something is touched (a step has not applied the residual's force yet); a NaN norm
    // never converges
    const std::vector<Case> cases = {
        {0, 0.01f, 0, 0.5f, {0.3f, 0.4f}, false},         {0, 0.01f, 1, 0.5f, {0.004f}, true},
        {0, 0.01f, 1, 0.5f, {0.006f}, false},             {1e-3f, 0, 1, 0, {6e-4f, 8e-4f}, true},
        {1e-3f, 0, 0, 0, {6e-4f, 8e-4f}, false},          {1e-3f, 0, 0, 0, {6e-4f, 8e-4f}, true, true},
        {1e-3f, 0, 1, 0, {6e-4f, 8.1e-4f}, false},        {1e-3f, 0.5f, 2, 1.0f, {kNaN}, false},
        {0, 0.5f, 3, 4.0f, {2.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r[0] << " at iteration " << c.iter << (c.contact ? " in contact" : ""));
        Residual residual({int(c.r.size())}, c.r);
        if (c.contact) residual.InContact(0, int(c.r.size()));
        NewtonSolverStatus<float> status;
        status.iter = c.iter;
        status.initialResNorm = c.initialResNorm;
        EXPECT_EQ(Criteria::StopCriterion_ResNorm(residual.Problem(), status, Global(c.absTol, c.relTol)), c.converged);
        double norm = 0;
        for (float v : c.r) norm += double(v) * v;
        if (std::isnan(norm))
            EXPECT_TRUE(std::isnan(status.resNorm));
        else
            EXPECT_FLOAT_EQ(status.resNorm, float(std::sqrt(norm)));
        if (c.converged)
            ExpectEnded(status, ConvergenceStatus::Converged, "Converged");
        else
            ExpectUntouched(status);
    }
}

TEST(NewtonStopCriteria, PerActorWeightedTest) {
    NewtonSolverParams params;
    params.absTol = 1e-3f;
    params.relTol = 0.1f;
    ASSERT_EQ(params.convergenceMode, NonLinearSolverConvergenceMode::PerActorWeighted);
    // at iteration 0 absTol holds only for an actor that touches something: actor 0 alone, under
    // it, has its residual's force still to be applied by a step
    {
        Residual alone({2}, {6e-4f, 8e-4f});
        NewtonSolverStatus<float> status;
        EXPECT_FALSE(Criteria::StopCriterion_ResNorm(alone.Problem(), status, params));
        EXPECT_EQ(status.actorConvergence[0], ConvergenceStatus::Stopped);
        alone.InContact(0, 2);
        EXPECT_TRUE(Criteria::StopCriterion_ResNorm(alone.Problem(), status, params));
    }
    // actor 0, in contact, converged by absTol, actor 1 not, a thousand times above it
    Residual residual({2, 1}, {6e-4f, 8e-4f, 1.0f});
    residual.InContact(0, 2);
    NewtonSolverStatus<float> status;
    EXPECT_FALSE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
    EXPECT_EQ(std::vector<ConvergenceStatus>(status.actorConvergence.begin(), status.actorConvergence.end()),
              (std::vector<ConvergenceStatus>{ConvergenceStatus::Converged, ConvergenceStatus::NotConverged}));
    EXPECT_TRUE(status.farFromConvergence);
    EXPECT_EQ(std::vector<float>(status.actorInitialResNorms.begin(), status.actorInitialResNorms.end()),
              (std::vector<float>{1e-3f, 1.0f}));
    EXPECT_FLOAT_EQ(status.resNorm, std::sqrt(1e-6f + 1.0f));
    ExpectUntouched(status);

    // iteration 1: actor 1 at a tenth of its initial norm converges relatively; the weights scale
    // each square (actor 0: 4 x 6e-4^2 + 0 x 5^2 = 1.44e-6 > absTol^2)
    residual.fixture.weights[0](0) = 4;
    residual.fixture.weights[0](1) = 0;
    residual.Set({6e-4f, 5.0f, 0.1f});
    status.iter = 1;
    EXPECT_FALSE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
    EXPECT_EQ(status.actorConvergence[0], ConvergenceStatus::Stopped);
    EXPECT_EQ(status.actorConvergence[1], ConvergenceStatus::Converged);
    EXPECT_FLOAT_EQ(status.resNorm, std::sqrt(3.6e-7f + 25.0f + 0.01f));
    // the initial norms stay those of iteration 0
    EXPECT_EQ(status.actorInitialResNorms[1], 1.0f);

    residual.fixture.weights[0](0) = 1;
    EXPECT_TRUE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
    ExpectEnded(status, ConvergenceStatus::Converged, "Converged");
}

TEST(NewtonStopCriteria, AnActorWithoutAnInitialNormConvergesOnlyAbsolutely) {
    NewtonSolverParams params;
    params.absTol = 1e-3f;
    params.relTol = 10;
    Residual residual({1}, {0});
    NewtonSolverStatus<float> status;
    EXPECT_TRUE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
    EXPECT_EQ(status.actorInitialResNorms[0], 0);
    residual.Set({0.01f});
    status.iter = 1;
    status.convergence = ConvergenceStatus::None;
    EXPECT_FALSE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
}

TEST(NewtonStopCriteria, PerActorWithoutActorsHasConverged) {
    Residual residual({2}, {1, 1});
    residual.fixture.omittedActor = 0;
    residual.Set({2, 2});
    ASSERT_TRUE(residual.Problem().actorResiduals.empty());
    NewtonSolverStatus<float> status;
    status.resNorm = 7;
    EXPECT_TRUE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, NewtonSolverParams()));
    EXPECT_EQ(status.resNorm, 0);
    EXPECT_EQ(status.actorConvergence.size(), 0u);
}

TEST(NewtonStopCriteria, AChangedActorCountRecordsTheNormsAgain) {
    // three actors at iteration 1 after two at iteration 0: the arrays follow the count and the
    // new norms become the initial ones, so only the absolute test applies this time
    NewtonSolverParams params;
    params.absTol = 1e-3f;
    params.relTol = 0.5f;
    Residual residual({1, 1, 1}, {1, 1, 1});
    residual.fixture.omittedActor = 2;
    residual.Set({1, 1, 1});
    NewtonSolverStatus<float> status;
    EXPECT_FALSE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
    ASSERT_EQ(status.actorInitialResNorms.size(), 2u);
    residual.fixture.omittedActor = -1;
    residual.Set({0.1f, 0.1f, 0.1f});
    status.iter = 1;
    EXPECT_FALSE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
    ASSERT_EQ(status.actorInitialResNorms.size(), 3u);
    ASSERT_EQ(status.actorConvergence.size(), 3u);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(status.actorInitialResNorms[a], 0.1f);
        EXPECT_EQ(status.actorConvergence[a], ConvergenceStatus::NotConverged);
    }
    // the next iteration compares with them
    residual.Set({0.01f, 0.01f, 0.01f});
    status.iter = 2;
    EXPECT_TRUE(Criteria::StopCriterion_ResNorm(residual.Problem(), status, params));
}

// The only test of this binary that meets a mismatch: the warning is logged once per process.
TEST(NewtonStopCriteria, MismatchedPerActorListsFallBackToTheGlobalTestWithOneWarning) {
    NewtonSolverParams params;
    params.absTol = 1e-3f;
    params.relTol = 0.5f;
    LogCapture log;
    // no weights: the global test, relative to the whole initial norm
    Residual unweighted({1, 1}, {0.3f, 0.4f}, false);
    NewtonSolverStatus<float> status;
    status.iter = 1;
    status.initialResNorm = 1.0f;
    EXPECT_TRUE(Criteria::StopCriterion_ResNorm(unweighted.Problem(), status, params));
    EXPECT_FLOAT_EQ(status.resNorm, 0.5f);
    EXPECT_TRUE(status.actorConvergence.empty());
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{
                  "PerActorWeighted convergence mode is active but actorConvergenceWeights size does not match "
                  "actorResiduals size. Falling back to Global mode. Either populate actorConvergenceWeights in the "
                  "assembly callback, or set convergenceMode = NonLinearSolverConvergenceMode::Global.\n"});

    // a weight vector shorter than its actor: never read past it, the global test again, no new line
    Residual shortWeights({2}, {0.3f, 0.4f});
    shortWeights.fixture.weights[0].Resize(1);
    shortWeights.fixture.weights[0](0) = 0;
    NewtonSolverStatus<float> other;
    other.iter = 1;
    other.initialResNorm = 0.9f;
    EXPECT_FALSE(Criteria::StopCriterion_ResNorm(shortWeights.Problem(), other, params));
    EXPECT_FLOAT_EQ(other.resNorm, 0.5f);
    EXPECT_TRUE(other.actorInitialResNorms.empty());
    EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
}

// The magnitudes m summed into a residual give it a rounding floor of 2 float epsilons times |m|:
// a residual below its floor converges though it is above absTol. Otherwise the test records
// whether the residual is more than ten times its tolerance, and a limit that ends the solve then
// reports NotConverged instead of Stopped.
TEST(NewtonStopCriteria, AResidualAtItsRoundingFloorConvergesAndALimitTellsHowFarItStopped) {
    const NewtonSolverParams params = Global(1e-6f, 0);
    const float floor = 1e-5f;
    const float m = floor / (2 * std::numeric_limits<float>::epsilon() * std::sqrt(2.0f));
    Residual residual({2}, {0, 0});
    Matrix<float, -1, 1> magnitudes;
    magnitudes.Resize(2);
    magnitudes(0) = m;
    magnitudes(1) = m;
    struct Case {
        float r;              // residual norm, as (0.6 r, 0.8 r)
        bool withMagnitudes;  // else no floor
        ConvergenceStatus outcome;
    };
    const Case cases[] = {{0.9f * floor, true, ConvergenceStatus::Converged},
                          {0.9f * floor, false, ConvergenceStatus::Stopped},
                          {9 * floor, true, ConvergenceStatus::Stopped},
                          {11 * floor, true, ConvergenceStatus::NotConverged},
                          {11e-6f, false, ConvergenceStatus::NotConverged}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << (c.withMagnitudes ? " with" : " without") << " magnitudes");
        residual.Set({0.6f * c.r, 0.8f * c.r});
        SnleProblem<float>& problem = residual.fixture.Problem();
        problem.actorResidualMagnitudes.clear();
        if (c.withMagnitudes) problem.actorResidualMagnitudes.emplace_back(0, &magnitudes);
        NewtonSolverStatus<float> status;
        status.iter = 4;
        NewtonSolverParams limited = params;
        limited.maxIter = 4;
        const bool converged = Criteria::StopCriterion_ResNorm(problem, status, limited);
        EXPECT_EQ(converged, c.outcome == ConvergenceStatus::Converged);
        if (!converged) {
            EXPECT_TRUE(Criteria::StopCriterion_MaxIters(problem, status, limited));
        }
        EXPECT_EQ(status.convergence, c.outcome);
    }
}

// A limit that ends a solve within its rounding floors reports Converged, and its reason says
// why after the limit's own words; beyond them it keeps the limit's words alone.
TEST(NewtonStopCriteria, ALimitWithinTheFloorsSaysWhyItCountsAsConverged) {
    Residual residual({2}, {0.3f, 0.4f});
    const SnleProblem<float>& problem = residual.Problem();
    NewtonSolverParams params;
    params.maxIter = 3;
    params.maxElapsedTime = 1;
    struct Limit {
        const char* reason;
        bool (*stop)(const SnleProblem<float>&, NewtonSolverStatus<float>&, const NewtonSolverParams&);
    };
    const Limit limits[] = {{"Maximum iterations", Criteria::StopCriterion_MaxIters},
                            {"Maximum elapsed time", Criteria::StopCriterion_MaxElapsedTime},
                            {"|dx| <= solRelTol*|x|", Criteria::StopCriterion_RelStepNorm},
                            {"No improvement", Criteria::StopCriterion_NoImprovement}};
    for (const Limit& limit : limits)
        for (const bool within : {true, false}) {
            SCOPED_TRACE(testing::Message() << limit.reason << (within ? " within" : " beyond"));
            NewtonSolverStatus<float> status;
            status.iter = 3;
            status.stepImproved = false;
            status.withinRoundingFloor = within;
            ASSERT_TRUE(limit.stop(problem, status, params));
            if (within)
                ExpectEnded(status, ConvergenceStatus::Converged,
                            (std::string(limit.reason) + ", converged: the residual is within its rounding floors").c_str());
            else
                ExpectEnded(status, ConvergenceStatus::Stopped, limit.reason);
        }
}

// Interaction terms (constraint forces) raise the floor of the residual entries they cover from
// iteration 1 on: in the per-actor test only an actor's own entries count, in the global test all
// of them; pieces that overlap, and an actor's own magnitudes, add as squares.
TEST(NewtonStopCriteria, InteractionMagnitudesRaiseTheFloorOfTheEntriesTheyCover) {
    const float eps2 = 2 * std::numeric_limits<float>::epsilon();
    const float m = 1e3f;
    // two actors of two DOFs; the residual is actor 1's, (0.6 r, 0.8 r)
    Residual residual({2, 2}, {0, 0, 0, 0});
    auto Filled = [](int rows, float value) {
        Matrix<float, -1, 1> v;
        v.Resize(rows);
        for (int j = 0; j < rows; ++j) v(j) = value;
        return v;
    };
    const Matrix<float, -1, 1> onActor0 = Filled(2, m), onActor1 = Filled(2, m), overBoth = Filled(3, m),
                               own = Filled(2, m);
    struct Piece {
        int offset;
        const Matrix<float, -1, 1>* magnitudes;
    };
    struct Case {
        const char* name;
        bool global;
        std::vector<Piece> pieces;
        bool ownMagnitudes;  // actor 1 gives its own magnitudes m too
        int iter;
        float r;             // the residual norm, in units of 2 eps m
        bool converged;
    };
    const float root2 = std::sqrt(2.0f), root3 = std::sqrt(3.0f);
    // floors: root2 for one piece of two entries of m on the tested entries, root3 for three
    const std::vector<Case> cases = {
        {"a piece on the other actor only", false, {{0, &onActor0}}, false, 1, 0.1f, false},
        {"a piece on the actor", false, {{2, &onActor1}}, false, 1, 0.9f * root2, true},
        {"above its floor", false, {{2, &onActor1}}, false, 1, 1.1f * root2, false},
        {"not at iteration 0", false, {{2, &onActor1}}, false, 0, 0.9f * root2, false},
        {"nor in the global test", true, {{2, &onActor1}}, false, 0, 0.9f * root2, false},
        {"the global test counts every piece", true, {{0, &onActor0}}, false, 1, 0.9f * root2, true},
        {"a piece across both actors", false, {{1, &overBoth}}, false, 1, 0.9f * root2, true},
        {"the same in the global test", true, {{1, &overBoth}}, false, 1, 0.9f * root3, true},
        {"above the global floor", true, {{1, &overBoth}}, false, 1, 1.1f * root3, false},
        // both pieces on actor 1: 2 m^2 + 2 m^2, a floor of 2 (2 root2 if the magnitudes were summed)
        {"overlapping pieces", false, {{1, &overBoth}, {2, &onActor1}}, false, 1, 1.9f, true},
        {"overlapping pieces add as squares", false, {{1, &overBoth}, {2, &onActor1}}, false, 1, 2.5f, false},
        {"the actor's own magnitudes", false, {{2, &onActor1}}, true, 1, 1.9f, true},
        {"add as squares too", false, {{2, &onActor1}}, true, 1, 2.1f, false},
        // an actor's norm floor (a rigid body's, a chain's) counts from iteration 1, as every
        // floor of the global test: before a Newton step only the absolute test holds
        {"the actor's own floor", false, {}, true, 1, 0.9f * root2, true},
        {"not at iteration 0", false, {}, true, 0, 0.9f * root2, false},
        {"in the global test", true, {}, true, 1, 0.9f * root2, true},
        {"not there at iteration 0", true, {}, true, 0, 0.9f * root2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float r = c.r * eps2 * m;
        residual.Set({0, 0, 0.6f * r, 0.8f * r});
        SnleProblem<float>& problem = residual.fixture.Problem();
        problem.actorResidualMagnitudes.clear();
        if (c.ownMagnitudes) {
            problem.actorResidualMagnitudes.emplace_back(0, nullptr);
            problem.actorResidualMagnitudes.emplace_back(2, &own);
        }
        problem.interactionResidualMagnitudes.clear();
        for (const Piece& piece : c.pieces)
            problem.interactionResidualMagnitudes.emplace_back(piece.offset, piece.magnitudes);
        NewtonSolverParams params = c.global ? Global(1e-9f, 0) : NewtonSolverParams{};
        params.absTol = 1e-9f;
        params.relTol = 0;
        NewtonSolverStatus<float> status;
        status.iter = c.iter;
        EXPECT_EQ(Criteria::StopCriterion_ResNorm(problem, status, params), c.converged);
    }
}

// An actor without entry floors (a rigid body) converges at once on its interactions' floor only
// where each entry lies within 16 times its own: a stiff pivot's radial rounding (a large
// magnitude on one entry) does not excuse the swing's force on another (a small one there), which
// a step still gaining on it resolves.
TEST(NewtonStopCriteria, AnInteractionsFloorHoldsARigidBodyEntryByEntry) {
    const float eps2 = 2 * std::numeric_limits<float>::epsilon();
    const float m = 1e3f;
    Residual residual({2}, {0, 0});
    Matrix<float, -1, 1> pivot;
    pivot.Resize(2);
    pivot(0) = m;
    pivot(1) = 1e-3f * m;
    struct Case {
        const char* name;
        float r0, r1;  // the residual, in units of 2 eps m
        bool converged;
    };
    const Case cases[] = {
        {"the rounding of the stiff entry", 0.9f, 0, true},
        {"the swing's force under the stiff entry's floor", 0, 0.5f, false},
        {"both", 0.9f, 0.5f, false},
        {"the swing's force within 16 times its own floor", 0, 15e-3f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        residual.Set({c.r0 * eps2 * m, c.r1 * eps2 * m});
        SnleProblem<float>& problem = residual.fixture.Problem();
        problem.actorResidualMagnitudes.clear();
        problem.interactionResidualMagnitudes.clear();
        problem.interactionResidualMagnitudes.emplace_back(0, &pivot);
        NewtonSolverParams params;
        params.absTol = 1e-9f;
        params.relTol = 0;
        // from iteration 1, the step before having left much more: it still gains
        NewtonSolverStatus<float> status;
        status.iter = 1;
        status.actorInitialResNorms.resize(1, 1e3f);
        status.actorConvergence.resize(1);
        status.actorLastResNorms.resize(1, 1e3f);
        EXPECT_EQ(Criteria::StopCriterion_ResNorm(problem, status, params), c.converged);
    }
}

// A residual above its tolerance but within its norm's floor (a rigid body's or a chain's inertia
// rounding), or within four times it, converges only once a Newton step left more than a quarter
// of it, or the iterations are spent: a solve that still gains on it is still removing error,
// which the floor would let each step leave the same way. The calls follow the solver: each norm
// is the next one's previous.
TEST(NewtonStopCriteria, AResidualWithinItsNormFloorConvergesOnceAStepStopsGainingOnIt) {
    const float floor = 1e-5f;
    const float m = floor / (2 * std::numeric_limits<float>::epsilon() * std::sqrt(2.0f));
    Matrix<float, -1, 1> magnitudes;
    magnitudes.Resize(2);
    magnitudes(0) = m;
    magnitudes(1) = m;
    struct Case {
        const char* name;
        std::vector<float> norms;  // one a call from iteration 0, in units of the floor
        int maxIter;
        int convergedAt;  // the first call that converges, -1 none
    };
    const Case cases[] = {
        {"quartered at each step", {50, 0.9f, 0.2f, 0.1f}, 8, 3},
        {"within the floor at the first step, then no gain", {50, 0.9f, 0.8f}, 8, 2},
        {"no gain within four times the floor", {50, 2, 1.9f, 0.97f}, 8, 2},
        {"no gain farther above the floor", {50, 5, 4.8f, 0.97f, 0.9f}, 8, 4},
        {"a step that still gains, at the last iteration", {50, 0.9f, 0.1f}, 2, 2},
        {"the last iteration near the floor", {50, 0.9f, 1.1f}, 2, 2},
        {"the last iteration farther above the floor", {50, 0.9f, 5}, 2, -1},
        {"within the absolute tolerance", {50, 0.01f}, 8, 1},
    };
    for (const bool global : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (global ? ", global" : ", per actor"));
            Residual residual({2}, {0, 0});
            SnleProblem<float>& problem = residual.fixture.Problem();
            problem.actorResidualMagnitudes.emplace_back(0, &magnitudes);
            NewtonSolverParams params = global ? Global(0.02f * floor, 0) : NewtonSolverParams{};
            params.absTol = 0.02f * floor;
            params.relTol = 0;
            params.maxIter = c.maxIter;
            NewtonSolverStatus<float> status;
            int convergedAt = -1;
            for (size_t k = 0; k < c.norms.size() && convergedAt < 0; ++k) {
                const float r = c.norms[k] * floor;
                residual.Set({0.6f * r, 0.8f * r});
                status.iter = int(k);
                if (Criteria::StopCriterion_ResNorm(problem, status, params)) convergedAt = int(k);
                // a residual held only by the floor, or near it, has its next step taken whole
                EXPECT_EQ(status.withinRoundingFloor, convergedAt < 0 && c.norms[k] <= 4) << "call " << k;
                status.prevResNorm = status.resNorm;
            }
            EXPECT_EQ(convergedAt, c.convergedAt);
        }
    }
}

// A floor just under the tolerance is as near as one just over it, but only a limit takes a
// residual near it: the test does not converge it, the search does not widen for it, and a limit
// that stops the solve there reports Converged; beyond four times the floor, or beside a floor far
// under the tolerance, the limit reports Stopped.
TEST(NewtonStopCriteria, AFloorUnderTheToleranceLetsOnlyALimitTakeAResidualNearIt) {
    const float absTol = 1e-3f;
    struct Case {
        const char* name;
        float floor, r;  // in units of absTol; the residual's norm, as (0.6 r, 0.8 r)
        bool converged;  // at the limit
    };
    const Case cases[] = {
        {"a third above the tolerance, the floor just under it", 0.99f, 1.3f, true},
        {"three times the floor", 0.99f, 3, true},
        {"past four times the floor", 0.99f, 4.1f, false},
        {"beside a floor far under the tolerance", 0.2f, 1.3f, false},
    };
    for (const bool global : {true, false})
        for (const Case& c : cases)
            for (const bool atMaxIter : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.name << (global ? ", global" : ", per actor")
                                                << (atMaxIter ? ", out of iterations" : ", a small step"));
                Residual residual({2}, {0, 0});
                SnleProblem<float>& problem = residual.fixture.Problem();
                Matrix<float, -1, 1> magnitudes;
                magnitudes.Resize(2);
                magnitudes(0) = magnitudes(1) =
                    c.floor * absTol / (2 * std::numeric_limits<float>::epsilon() * std::sqrt(2.0f));
                problem.actorResidualMagnitudes.emplace_back(0, &magnitudes);
                NewtonSolverParams params = global ? Global(absTol, 0) : NewtonSolverParams{};
                params.absTol = absTol;
                params.relTol = 0;
                params.maxIter = 4;
                NewtonSolverStatus<float> status;
                status.Reset(2);
                // a step that left the norm where it was: at its floor if the floor is over the tolerance
                for (const int iter : {1, atMaxIter ? 4 : 2}) {
                    residual.Set({0.6f * c.r * absTol, 0.8f * c.r * absTol});
                    status.iter = iter;
                    EXPECT_FALSE(Criteria::StopCriterion_ResNorm(problem, status, params));
                    EXPECT_FALSE(status.withinRoundingFloor);
                    EXPECT_EQ(status.nearRoundingFloor, c.converged);
                    status.prevResNorm = status.resNorm;
                }
                const char* reason = atMaxIter ? "Maximum iterations" : "|dx| <= solRelTol*|x|";
                if (atMaxIter) {
                    ASSERT_TRUE(Criteria::StopCriterion_MaxIters(problem, status, params));
                } else {
                    status.step(0) = status.step(1) = 0;
                    ASSERT_TRUE(Criteria::StopCriterion_RelStepNorm(problem, status, params));
                }
                const std::string within =
                    std::string(reason) + ", converged: the residual is within its rounding floors";
                if (c.converged)
                    ExpectEnded(status, ConvergenceStatus::Converged, within.c_str());
                else
                    ExpectEnded(status, ConvergenceStatus::Stopped, reason);
                if (!global) {
                    ASSERT_EQ(status.actorConvergence.size(), size_t(1));
                    EXPECT_EQ(status.actorConvergence[0] == ConvergenceStatus::Converged, c.converged);
                }
            }
}

// Entry magnitudes (a deformable body's) make floors entry by entry: a large floor on one entry does
// not hide a residual above the small floor of another (a stiff shell's in-plane rounding and its
// load across it), in either test; within their floors both entries converge, and only what lies
// beyond them is held against the tolerance and its tenfold.
TEST(NewtonStopCriteria, EachEntryIsTestedBeyondItsOwnFloor) {
    const float eps2 = 2 * std::numeric_limits<float>::epsilon();
    Residual residual({2}, {0, 0});
    Matrix<float, -1, 1> magnitudes;
    magnitudes.Resize(2);
    magnitudes(0) = 1e3f / eps2;  // a floor of 1e3 on entry 0
    magnitudes(1) = 1e-3f / eps2;  // of 1e-3 on entry 1
    struct Case {
        float r0, r1;
        bool converged;
        ConvergenceStatus atLimit;
    };
    const Case cases[] = {{900, 1e-3f, true, ConvergenceStatus::Converged},
                          {900, 0.5f, false, ConvergenceStatus::Stopped},
                          {900, 2, false, ConvergenceStatus::NotConverged},
                          {-1000.5f, 0, false, ConvergenceStatus::Stopped},
                          {-1100, 0, false, ConvergenceStatus::NotConverged}};
    for (const bool global : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (global ? "global " : "per actor ") << c.r0 << ", " << c.r1);
            residual.Set({c.r0, c.r1});
            SnleProblem<float>& problem = residual.fixture.Problem();
            problem.actorResidualEntryMagnitudes.clear();
            problem.actorResidualEntryMagnitudes.emplace_back(0, &magnitudes);
            NewtonSolverParams params = global ? Global(0.1f, 0) : NewtonSolverParams{};
            params.absTol = 0.1f;
            params.relTol = 0;
            NewtonSolverStatus<float> status;
            status.iter = 4;
            params.maxIter = 4;
            // the per-actor test's weights are 1 here, so both read the same norms
            EXPECT_EQ(Criteria::StopCriterion_ResNorm(problem, status, params), c.converged);
            if (!c.converged) {
                EXPECT_TRUE(Criteria::StopCriterion_MaxIters(problem, status, params));
            }
            EXPECT_EQ(status.convergence, c.atLimit);
            // at iteration 0 no floor excuses a residual of the order of the actor's weight (here
            // above 900 with weights 1), nor any floor in the global test
            NewtonSolverStatus<float> first;
            first.iter = 0;
            EXPECT_FALSE(Criteria::StopCriterion_ResNorm(problem, first, params));
        }
    }
}

// A body of nodes whose entries lie within their floors (its elastic rounding) while its net
// residual does not (an unresolved acceleration) is listed for the net correction from the first
// iterate on: a stiff body's first linear solve resolves its net only to that rounding, and a
// step that small could end the solve on its size. A net that cancels, or a body of no nodes, is
// not listed.
TEST(NewtonStopCriteria, ABodyWithinItsFloorsButFarInItsNetIsListedForTheNetCorrectionFromTheFirstIterate) {
    const float eps2 = 2 * std::numeric_limits<float>::epsilon();
    Residual residual({6}, std::vector<float>(6, 0.0f));
    Matrix<float, -1, 1> magnitudes;
    magnitudes.Resize(6);
    magnitudes.Fill(1e3f / eps2);  // a floor of 1e3 on each entry
    struct Case {
        std::vector<float> r;
        bool nodes;
        bool listed;
    };
    const Case cases[] = {{{100, 0, 0, 100, 0, 0}, true, true},
                          {{100, 0, 0, -100, 0, 0}, true, false},
                          {{100, 0, 0, 100, 0, 0}, false, false}};
    for (const Case& c : cases)
        for (const int iter : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.r[3] << (c.nodes ? " nodes" : " no nodes") << " iteration " << iter);
            residual.Set(c.r);
            SnleProblem<float>& problem = residual.fixture.Problem();
            problem.actorResidualEntryMagnitudes.clear();
            problem.actorResidualEntryMagnitudes.emplace_back(0, &magnitudes);
            problem.actorNodeStrides.clear();
            if (c.nodes) problem.actorNodeStrides.emplace_back(0, 3);
            NewtonSolverParams params;
            params.absTol = 0.1f;
            params.relTol = 0;
            NewtonSolverStatus<float> status;
            status.iter = iter;
            // a listed body has not converged; the others converge once a step was taken
            EXPECT_EQ(Criteria::StopCriterion_ResNorm(problem, status, params), !c.listed && iter >= 1);
            EXPECT_EQ(status.netFarActors.size(), c.listed ? 1u : 0u);
        }
}

TEST(NewtonStopCriteria, IterationTimeStepAndImprovementLimits) {
    Residual residual({2}, {3, 4});
    const SnleProblem<float>& p = residual.Problem();
    NewtonSolverParams params;
    params.maxIter = 4;
    params.maxElapsedTime = 1000;  // a microsecond
    params.relStepTol = 0.1f;
    const auto longAgo = std::chrono::system_clock::now() - std::chrono::seconds(1);
    const auto farAhead = std::chrono::system_clock::now() + std::chrono::hours(1);
    struct Case {
        const char* name;
        bool (*criterion)(const SnleProblem<float>&, NewtonSolverStatus<float>&, const NewtonSolverParams&);
        int iter;
        std::vector<float> step;
        bool stepImproved;
        std::chrono::system_clock::time_point start;
        int64_t maxElapsedTime;
        int maxIter;
        const char* reason;  // null: not stopped
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"iterations left", Criteria::StopCriterion_MaxIters, 3, {inf, inf}, true, longAgo, 1000, 4, nullptr},
        {"iterations used", Criteria::StopCriterion_MaxIters, 4, {inf, inf}, true, longAgo, 1000, 4,
         "Maximum iterations"},
        {"no iterations allowed", Criteria::StopCriterion_MaxIters, 0, {inf, inf}, true, longAgo, 1000, 0,
         "Maximum iterations"},
        {"time up", Criteria::StopCriterion_MaxElapsedTime, 1, {inf, inf}, true, longAgo, 1000, 4,
         "Maximum elapsed time"},
        {"time up at iteration 0", Criteria::StopCriterion_MaxElapsedTime, 0, {inf, inf}, true, longAgo, 1000, 4,
         nullptr},
        {"no time limit", Criteria::StopCriterion_MaxElapsedTime, 1, {inf, inf}, true, longAgo, 0, 4, nullptr},
        {"time left", Criteria::StopCriterion_MaxElapsedTime, 1, {inf, inf}, true, farAhead, 1000, 4, nullptr},
        {"small step", Criteria::StopCriterion_RelStepNorm, 1, {0.3f, 0.4f}, true, longAgo, 1000, 4,
         "|dx| <= solRelTol*|x|"},
        {"step a bit larger", Criteria::StopCriterion_RelStepNorm, 1, {0.3f, 0.41f}, true, longAgo, 1000, 4,
         nullptr},
        {"small step at iteration 0", Criteria::StopCriterion_RelStepNorm, 0, {0, 0}, true, longAgo, 1000, 4,
         nullptr},
        {"no step yet", Criteria::StopCriterion_RelStepNorm, 1, {inf, inf}, true, longAgo, 1000, 4, nullptr},
        {"improved", Criteria::StopCriterion_NoImprovement, 1, {inf, inf}, true, longAgo, 1000, 4, nullptr},
        {"not improved", Criteria::StopCriterion_NoImprovement, 1, {inf, inf}, false, longAgo, 1000, 4,
         "No improvement"},
        {"not improved at iteration 0", Criteria::StopCriterion_NoImprovement, 0, {inf, inf}, false, longAgo, 1000,
         4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewtonSolverStatus<float> status;
        status.Reset(2);
        status.iter = c.iter;
        status.step(0) = c.step[0];
        status.step(1) = c.step[1];
        status.stepImproved = c.stepImproved;
        status.startTime = c.start;
        params.maxElapsedTime = c.maxElapsedTime;
        params.maxIter = c.maxIter;
        EXPECT_EQ(c.criterion(p, status, params), c.reason != nullptr);
        if (c.reason)
            ExpectEnded(status, ConvergenceStatus::Stopped, c.reason);
        else
            ExpectUntouched(status);
    }
}

TEST(NewtonStopCriteria, NoImprovementLogsWhenVerbose) {
    Residual residual({1}, {1});
    NewtonSolverStatus<float> status;
    status.iter = 3;
    NewtonSolverParams params;
    LogCapture log;
    EXPECT_TRUE(Criteria::StopCriterion_NoImprovement(residual.Problem(), status, params));
    EXPECT_TRUE(log.Lines().empty());
    params.verbosity = VerbosityLevel::Verbose;
    EXPECT_TRUE(Criteria::StopCriterion_NoImprovement(residual.Problem(), status, params));
    EXPECT_EQ(log.Texts(LogChannel::Info), std::vector<std::string>{"\n\tNo improvement in Newton iteration 3.\n\n"});
}

// The criteria list as the solver calls it: the first that holds ends the solve.
bool IsDone(const std::vector<NewtonStopCriterion>& criteria, const SnleProblem<float>& problem,
            NewtonSolverStatus<float>& status, const NewtonSolverParams& params) {
    for (const NewtonStopCriterion& criterion : criteria)
        if (criterion(problem, status, params)) return true;
    return false;
}

TEST(NewtonStopCriteria, TheListRunsTheResidualTestFirst) {
    NewtonSolverParams params = Global(1e-3f, 0);
    params.maxIter = 0;
    std::vector<NewtonStopCriterion> criteria(7);
    MakeStopCriteria(params, criteria);
    EXPECT_EQ(criteria.size(), 4u);
    params.stopIfNoImprovement = true;
    MakeStopCriteria(params, criteria);
    ASSERT_EQ(criteria.size(), 5u);
    using Fn = bool (*)(const SnleProblem<float>&, NewtonSolverStatus<float>&, const NewtonSolverParams&);
    const std::vector<Fn> order = {Criteria::StopCriterion_ResNorm, Criteria::StopCriterion_MaxIters,
                                   Criteria::StopCriterion_MaxElapsedTime, Criteria::StopCriterion_RelStepNorm,
                                   Criteria::StopCriterion_NoImprovement};
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(*criteria[k].target<Fn>(), order[k]);

    // maxIter 0: a problem already converged says so (at rest in contact), any other stops at once
    for (const auto& [r, reason] : {std::pair<float, const char*>{5e-4f, "Converged"}, {0.5f, "Maximum iterations"}}) {
        Residual residual({1}, {r});
        residual.InContact(0, 1);
        NewtonSolverStatus<float> status;
        status.Reset(1);
        EXPECT_TRUE(IsDone(criteria, residual.Problem(), status, params));
        EXPECT_EQ(status.stoppingReason, reason);
        EXPECT_EQ(status.resNorm, r);
    }
}

TEST(NewtonStopCriteria, ExplosionAfterAStep) {
    NewtonSolverParams params;
    ASSERT_EQ(params.relDivTol, 1e4f);
    ASSERT_EQ(params.absDivTol, 1e9f);
    struct Case {
        float resNorm, initialResNorm, floor;
        bool exploded;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // a first residual far under its rounding floor: the growth is measured from the floor
    for (const Case& c : {Case{20001, 2, 0, true}, Case{20000, 2, 0, false}, Case{kNaN, 2, 0, true},
                          Case{inf, inf, 0, true}, Case{1e9f, 1e6f, 0, false}, Case{1.5e9f, 1e6f, 0, true},
                          Case{0, 0, 0, false}, Case{5.4e-5f, 5e-9f, 1e-6f, false}, Case{1.1e-2f, 5e-9f, 1e-6f, true},
                          Case{20001, 2, 1, true}, Case{kNaN, 0, 1, true}}) {
        SCOPED_TRACE(c.resNorm);
        EXPECT_EQ(HasSolutionExploded(c.resNorm, c.initialResNorm, c.floor, params), c.exploded);
    }
}

}  // namespace newton_stop_criteria_test
}  // namespace tavik
