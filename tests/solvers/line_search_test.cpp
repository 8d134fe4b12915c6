#include <solvers/snle_test_problem.h>
#include <support/assert_capture.h>
#include <tavik_core/solvers/line_search.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik {
namespace line_search_test {

using test::AnalyticProblem;
using test::Quadratic;
using test::ScalarFunction;
using Search = LineSearch<float>;

// What every trial of a search assembles.
enum class Assembled { Nothing, Objective, Residual, Both };

// One DOF at x0 with its objective and residual assembled, the increment dx stored and the
// status holding f(x0), as the Newton solver hands them over.
class OneDof {
public:
    OneDof(const ScalarFunction& fn, float x0, float dx) : fixture(Options(), {fn}, {x0}), _dx(dx) {
        SnleProblem<float>& p = fixture.Problem();
        AssemblyParams request;
        request.assemObj = true;
        request.assemRes = true;
        p.UpdateObjResDRes(request);
        status.objective = p.GetObjective();
        p.GetIncrement()(0) = dx;
        fixture.increments.clear();
        fixture.requests.clear();
    }
    // The scale of every trial: the increment it moved by over dx.
    std::vector<float> Scales() const {
        std::vector<float> scales;
        for (const std::vector<float>& increment : fixture.increments) scales.push_back(increment[0] / _dx);
        return scales;
    }
    float X() const { return fixture.problem->GetSolution()(0); }
    // the actor's rounding floor, 2 float epsilons of its magnitude, set to `floor`
    void SetOwnFloor(float floor) {
        _magnitude.Resize(1);
        _magnitude(0) = floor / (2 * std::numeric_limits<float>::epsilon());
        fixture.Problem().actorResidualMagnitudes.assign(1, {0, &_magnitude});
    }

    AnalyticProblem fixture;
    NewtonSolverStatus<float> status;

private:
    static test::AnalyticProblemOptions Options() {
        test::AnalyticProblemOptions options;
        options.actorSizes = {1};
        return options;
    }
    float _dx;
    Matrix<float, -1, 1> _magnitude;
};

LineSearchParams Params(int maxIter = 4, float alpha = 0.5f, float wolfe1 = 1e-4f, float wolfe2 = 0.9f,
                        float maxRelIncrease = 0) {
    return {LineSearchType::None, maxIter, alpha, wolfe1, wolfe2, maxRelIncrease};
}

const double kF0 = std::numeric_limits<double>::quiet_NaN();  // marks "status.objective is f(x0)"

struct Row {
    const char* name;
    LineSearchFunction search;
    ScalarFunction fn;
    float x0, dx;
    LineSearchParams params;
    bool accepted;
    std::vector<float> scales;
    int lineSearchIter;
    double objective;  // status.objective afterwards (kF0: left at f(x0))
    Assembled assembled;
};

void Check(const Row& row) {
    SCOPED_TRACE(row.name);
    OneDof one(row.fn, row.x0, row.dx);
    const double f0 = one.status.objective;
    EXPECT_EQ(row.search(one.fixture.Problem(), one.status, row.params), row.accepted);
    const std::vector<float> scales = one.Scales();
    ASSERT_EQ(scales.size(), row.scales.size());
    for (size_t k = 0; k < scales.size(); ++k) EXPECT_FLOAT_EQ(scales[k], row.scales[k]) << k;
    EXPECT_EQ(one.status.lineSearchIter, row.lineSearchIter);
    // accepted or not, the solution is the last trial point
    EXPECT_EQ(one.X(), row.x0 + one.fixture.increments.back()[0]);
    if (std::isnan(row.objective))
        EXPECT_EQ(one.status.objective, f0);
    else
        EXPECT_NEAR(one.status.objective, row.objective, 1e-3);
    // one assembly per trial of exactly what the test reads, never the derivative; only
    // ArmijoOrResidualNorm asks for the projection with objective and residual
    using Fn = bool (*)(SnleProblem<float>&, NewtonSolverStatus<float>&, const LineSearchParams&);
    const bool projected = *row.search.target<Fn>() == Fn(Search::ArmijoOrResidualNorm);
    ASSERT_EQ(one.fixture.requests.size(), row.assembled == Assembled::Nothing ? 0u : scales.size());
    for (const AssemblyParams& r : one.fixture.requests) {
        EXPECT_FALSE(r.assemDRes);
        EXPECT_EQ(r.assemObj, row.assembled == Assembled::Objective || row.assembled == Assembled::Both);
        EXPECT_EQ(r.assemRes, row.assembled == Assembled::Residual || row.assembled == Assembled::Both);
        if (row.assembled == Assembled::Both) {
            EXPECT_EQ(r.psdProjection, projected);
        }
        EXPECT_EQ(r.gradTarget, 0);
        EXPECT_EQ(r.fittedSaturationHessian, SaturationHessianParams{});
    }
}

// f = x^2 / 2, so r = x and |r| = |x|
const ScalarFunction kSquare = Quadratic(1, 0);
// the same, undefined for x > 0
const ScalarFunction kCliff = {[](double x) { return x > 0 ? std::nan("") : x * x / 2; },
                               [](double x) { return x; }, [](double) { return 1.0; }};

TEST(LineSearch, BacktrackingTriesOneHalfAQuarterAndAnEighth) {
    // dx = +1 from x0 = 1 climbs: nothing is ever accepted; the residual-norm route of
    // ArmijoOrResidualNorm (r0 . dx > 0) leaves the objective alone
    for (const Row& row : {
             Row{"Simple", Search::Simple, kSquare, 1, 1, Params(), false, {1, 0.5f, 0.25f, 0.125f}, 4, kF0,
                 Assembled::Objective},
             Row{"Armijo", Search::Armijo, kSquare, 1, 1, Params(), false, {1, 0.5f, 0.25f, 0.125f}, 4, kF0,
                 Assembled::Objective},
             Row{"ResidualNorm", Search::ResidualNorm, kSquare, 1, 1, Params(), false, {1, 0.5f, 0.25f, 0.125f}, 4,
                 kF0, Assembled::Residual},
             Row{"ArmijoOrResidualNorm", Search::ArmijoOrResidualNorm, kSquare, 1, 1, Params(), false,
                 {1, 0.5f, 0.25f, 0.125f}, 4, kF0, Assembled::Residual},
             Row{"one trial", Search::Simple, kSquare, 1, 1, Params(1), false, {1}, 1, kF0, Assembled::Objective},
         })
        Check(row);
}

TEST(LineSearch, BacktrackingAcceptsByItsOwnTest) {
    for (const Row& row : {
             // from x0 = 1 by -3: x = -2 fails everything, x = -0.5 passes everything
             Row{"Simple", Search::Simple, kSquare, 1, -3, Params(), true, {1, 0.5f}, 1, 0.125, Assembled::Objective},
             Row{"Armijo", Search::Armijo, kSquare, 1, -3, Params(), true, {1, 0.5f}, 1, 0.125, Assembled::Objective},
             Row{"ResidualNorm", Search::ResidualNorm, kSquare, 1, -3, Params(), true, {1, 0.5f}, 1, kF0,
                 Assembled::Residual},
             Row{"ArmijoOrResidualNorm", Search::ArmijoOrResidualNorm, kSquare, 1, -3, Params(), true, {1, 0.5f}, 1,
                 0.125, Assembled::Both},
             // by -4: x = -1 has f = f0 and |r| = |r0|
             Row{"Simple takes an equal objective", Search::Simple, kSquare, 1, -4, Params(), true, {1, 0.5f}, 1, 0.5,
                 Assembled::Objective},
             Row{"Armijo wants a decrease", Search::Armijo, kSquare, 1, -4, Params(), true, {1, 0.5f, 0.25f}, 2, 0.0,
                 Assembled::Objective},
             Row{"ResidualNorm takes an equal norm", Search::ResidualNorm, kSquare, 1, -4, Params(), true, {1, 0.5f},
                 1, kF0, Assembled::Residual},
             Row{"ArmijoOrResidualNorm wants a smaller norm", Search::ArmijoOrResidualNorm, kSquare, 1, -4, Params(),
                 true, {1, 0.5f, 0.25f}, 2, 0.0, Assembled::Both},
             // by -2: the full step keeps f = f0, enough for Simple only
             Row{"Simple takes a full step without decrease", Search::Simple, kSquare, 1, -2, Params(), true, {1},
                 0, 0.5, Assembled::Objective},
             Row{"Armijo does not", Search::Armijo, kSquare, 1, -2, Params(), true, {1, 0.5f}, 1, 0.0,
                 Assembled::Objective},
             // f = x^2/2 - 2x from f0 = -1.5: the full step reaches f = -1.4, within 0.1 |f0|
             Row{"Simple with an allowance", Search::Simple, Quadratic(1, 2), 1, 2.0954451f, Params(4, 0.5f, 1e-4f,
                 0.9f, 0.1f), true, {1}, 0, -1.4, Assembled::Objective},
             Row{"Simple without", Search::Simple, Quadratic(1, 2), 1, 2.0954451f, Params(), true, {1, 0.5f}, 1,
                 -1.99886, Assembled::Objective},
             // a NaN objective is rejected
             Row{"Simple past a cliff", Search::Simple, kCliff, -1, 2, Params(), true, {1, 0.5f}, 1, 0.0,
                 Assembled::Objective},
         })
        Check(row);
}

// From x0 = 1 by -3 the full step reaches |r| = 2, twice |r0|: the residual-norm search takes it
// only when the solver's bound, or the rounding floor of the actors' terms (a body at rest, whose
// norms below it no float step tells apart) with the one actor's own floor, reaches 2.
TEST(LineSearch, ResidualNormTakesATrialUpToTheSolversBound) {
    struct Case {
        float bound;
        float actorsFloor;
        float ownFloor;  // the actor's: 2 float epsilons of its magnitude
        std::vector<float> scales;
    };
    for (const Case& c : {Case{0, 0, 0, {1, 0.5f}}, Case{1.9f, 0, 0, {1, 0.5f}}, Case{2, 0, 0, {1}},
                          Case{3, 0, 0, {1}}, Case{0, 1.9f, 2.1f, {1, 0.5f}}, Case{0, 2, 2.1f, {1}},
                          Case{0, 2, 1.9f, {1, 0.5f}}, Case{0, 2, 0, {1, 0.5f}}}) {
        SCOPED_TRACE(testing::Message() << c.bound << " " << c.actorsFloor << " " << c.ownFloor);
        OneDof one(kSquare, 1, -3);
        one.SetOwnFloor(c.ownFloor);
        one.status.searchBound = c.bound;
        one.status.actorsFloor = c.actorsFloor;
        EXPECT_TRUE(Search::ResidualNorm(one.fixture.Problem(), one.status, Params()));
        EXPECT_EQ(one.Scales(), c.scales);
    }
}

// From x0 = 1 by -5 the full step reaches |r| = 4, the half step 1.5 and the quarter 0.25. From a
// start within the actor's floor, the half step is taken where it stays within the floor too (and
// within four times the start); from there the full step never by the floor, however high it is.
TEST(LineSearch, ResidualNormTakesAShortenedTrialWithinTheFloorsOfAStartWithinThem) {
    struct Case {
        float ownFloor;
        std::vector<float> scales;
    };
    for (const Case& c : {Case{0.9f, {1, 0.5f, 0.25f}}, Case{1.2f, {1, 0.5f, 0.25f}}, Case{1.6f, {1, 0.5f}},
                          Case{10, {1, 0.5f}}}) {
        SCOPED_TRACE(c.ownFloor);
        OneDof one(kSquare, 1, -5);
        one.SetOwnFloor(c.ownFloor);
        EXPECT_TRUE(Search::ResidualNorm(one.fixture.Problem(), one.status, Params()));
        EXPECT_EQ(one.Scales(), c.scales);
    }
    // beyond four times the start: x0 = 1 by -12 reaches |r| = 5 at the half step, 2 at the quarter
    OneDof one(kSquare, 1, -12);
    one.SetOwnFloor(10);
    EXPECT_TRUE(Search::ResidualNorm(one.fixture.Problem(), one.status, Params()));
    EXPECT_EQ(one.Scales(), (std::vector<float>{1, 0.5f, 0.25f}));
}

// From a start within the rounding floors (the solve came within them at |r| = 1) a trial up to
// four times that norm is no worse while every actor stays within four times its own floor: from
// x0 = 1 by -3 the full step reaches |r| = 2, taken where the actor's floor is above 0.5, else the
// half step (|r| = 0.5, under the start); without a start within the floors, never by the slack.
// From a start beyond the actor's floor (0.6 under |r| = 1), a full step that lands within four
// times it is taken though it reads higher: the rounding of a stiff term it lands on.
TEST(LineSearch, ResidualNormHoldsATrialTheFloorsSlackTakesToEachActorsFloor) {
    struct Case {
        bool startWithin;
        float ownFloor;
        std::vector<float> scales;
    };
    for (const Case& c : {Case{true, 0.6f, {1}}, Case{true, 0.4f, {1, 0.5f}}, Case{false, 10, {1, 0.5f}},
                          Case{false, 0.6f, {1}}, Case{false, 0.4f, {1, 0.5f}}}) {
        SCOPED_TRACE(testing::Message() << c.startWithin << " " << c.ownFloor);
        OneDof one(kSquare, 1, -3);
        one.SetOwnFloor(c.ownFloor);
        one.status.withinRoundingFloor = c.startWithin;
        one.status.floorResNorm = 1;
        EXPECT_TRUE(Search::ResidualNorm(one.fixture.Problem(), one.status, Params()));
        EXPECT_EQ(one.Scales(), c.scales);
    }
}

// A step from iterate k may rise to a tenth of the norm at iterate k - 1 while a later iteration
// follows it: never from the first iterate, never on the last step.
TEST(LineSearch, TheNonMonotoneBoundLeavesTheFirstAndTheLastStepsAlone) {
    EXPECT_EQ(NonMonotoneSearchBound(0, 4, 100), 0.0f);
    EXPECT_EQ(NonMonotoneSearchBound(1, 4, 100), 10.0f);
    EXPECT_EQ(NonMonotoneSearchBound(2, 4, 100), 10.0f);
    EXPECT_EQ(NonMonotoneSearchBound(3, 4, 100), 0.0f);
    EXPECT_EQ(NonMonotoneSearchBound(1, 2, 100), 0.0f);
}

TEST(LineSearch, WolfeGrowsThenBisects) {
    for (const Row& row : {
             // f = x^2/2 from -100 by 3: sufficient decrease (c1 = 0.3) holds up to s = 46.7, the weak curvature
             // (c2 = 1e-4) from s = 33.3: doubling overshoots to 64, then 48 is too long as well and 40 passes
             Row{"weak", Search::WolfeWeak, kSquare, -100, 3, Params(10, 0.5f, 0.3f, 1e-4f), true,
                 {1, 2, 4, 8, 16, 32, 64, 48, 40}, 8, 200, Assembled::Both},
             // by 1 with c2 = 0.1: s = 128 lowers the objective enough but leaves a slope above |s c2|; 96 passes
             Row{"strong", Search::WolfeStrong, kSquare, -100, 1, Params(10, 0.5f, 1e-4f, 0.1f), true,
                 {1, 2, 4, 8, 16, 32, 64, 128, 96}, 8, 8, Assembled::Both},
             // a NaN objective counts as too long
             Row{"weak past a cliff", Search::WolfeWeak, kCliff, -10, 20, Params(), true, {1, 0.5f}, 1, 0.0,
                 Assembled::Both},
         })
        Check(row);
}

TEST(LineSearch, AnExhaustedWolfeSearchLeavesTheNextScaleInTheIncrement) {
    OneDof one(kSquare, -100, 3);
    EXPECT_FALSE(Search::WolfeWeak(one.fixture.Problem(), one.status, Params(3, 0.5f, 0.3f, 1e-4f)));
    EXPECT_EQ(one.Scales(), (std::vector<float>{1, 2, 4}));
    EXPECT_EQ(one.status.lineSearchIter, 3);
    EXPECT_EQ(one.X(), -88);
    EXPECT_EQ(one.fixture.Problem().GetIncrement()(0), 24);
    EXPECT_EQ(one.status.objective, 5000);
}

TEST(LineSearch, WolfeWithAlphaOutsideTheUnitIntervalFailsWithoutATrial) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float alpha : {2.0f, 1.0f, 0.0f, -0.5f, nan}) {
        for (LineSearchFunction search : {LineSearchFunction(Search::WolfeWeak), LineSearchFunction(Search::WolfeStrong)}) {
            SCOPED_TRACE(alpha);
            test::AssertCapture asserts;
            OneDof one(kSquare, -100, 3);
            one.status.lineSearchIter = 9;
            EXPECT_FALSE(search(one.fixture.Problem(), one.status, Params(10, alpha, 0.3f, 1e-4f)));
            EXPECT_TRUE(asserts.Reports().empty());
            EXPECT_EQ(one.status.lineSearchIter, 0);
            EXPECT_TRUE(one.fixture.increments.empty());
            EXPECT_EQ(one.X(), -100);
            EXPECT_EQ(one.status.objective, 5000);
        }
    }
}

TEST(LineSearch, NoneTakesTheFullStepAndTouchesNothingElse) {
    OneDof one(kSquare, 1, 5);
    one.status.lineSearchIter = 7;
    one.status.objective = -3;
    EXPECT_TRUE(Search::None(one.fixture.Problem(), one.status, Params(0)));
    EXPECT_EQ(one.Scales(), std::vector<float>{1});
    EXPECT_EQ(one.X(), 6);
    EXPECT_EQ(one.status.lineSearchIter, 7);
    EXPECT_EQ(one.status.objective, -3);
    EXPECT_TRUE(one.fixture.requests.empty());
}

TEST(LineSearch, WithoutTrialsASearchReportsAndFails) {
    for (auto search : {Search::Simple, Search::Armijo, Search::WolfeWeak, Search::WolfeStrong, Search::ResidualNorm,
                        Search::ArmijoOrResidualNorm}) {
        test::AssertCapture asserts;
        OneDof one(kSquare, 1, -1);
        one.status.lineSearchIter = 5;
        EXPECT_FALSE(search(one.fixture.Problem(), one.status, Params(0)));
        EXPECT_EQ(one.status.lineSearchIter, 0);
        EXPECT_TRUE(one.fixture.increments.empty());
        ASSERT_EQ(asserts.Reports().size(), 1u);
        EXPECT_EQ(asserts.Reports()[0].expression, "params.maxIter > 0");
        EXPECT_EQ(asserts.Reports()[0].message,
                  "At least 1 line search iteration is required. To run without line search, 'None' line search "
                  "type must be used.");
    }
}

TEST(LineSearch, TheFunctionOfEachType) {
    using Fn = bool (*)(SnleProblem<float>&, NewtonSolverStatus<float>&, const LineSearchParams&);
    const std::vector<std::pair<LineSearchType, Fn>> table = {
        {LineSearchType::None, Search::None},
        {LineSearchType::Simple, Search::Simple},
        {LineSearchType::Armijo, Search::Armijo},
        {LineSearchType::WolfeWeak, Search::WolfeWeak},
        {LineSearchType::WolfeStrong, Search::WolfeStrong},
        {LineSearchType::ResidualNorm, Search::ResidualNorm},
        {LineSearchType::ArmijoOrResidualNorm, Search::ArmijoOrResidualNorm},
    };
    for (const auto& [type, fn] : table) {
        const LineSearchFunction f = GetLineSearchFunction(type);
        ASSERT_NE(f.target<Fn>(), nullptr);
        EXPECT_EQ(*f.target<Fn>(), fn);
    }
    test::AssertCapture asserts;
    const LineSearchFunction fallback = GetLineSearchFunction(LineSearchType(7));
    EXPECT_EQ(*fallback.target<Fn>(), Fn(Search::None));
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Invalid line search type."});
}

}  // namespace line_search_test
}  // namespace tavik
