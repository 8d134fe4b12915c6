/*
 * Checks how the status objects of an iterative solver turn squared residual norms into verdicts.
 * Initialize derives a convergence and a divergence bound from the tolerances and a squared
 * reference norm, Judge compares a new value with these bounds and keeps it in normSq, and Report
 * takes the roots. CheckStatus judges as well, but first hands the current p and Ap to the
 * optional bin in _container. Values stay squared until Report, and a verdict has meaning only
 * after Initialize has set the bounds.
 */
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik::krylov {
namespace stopping_criterion_test {

using L2 = StatusResidualL2<UsualDot, float>;
using PrecL2 = StatusPreconditionedResidualL2<UsualDot, float>;
using Induced = StatusResidualPreconditionerInduced<UsualDot, float>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A float column with Rows() and data(), enough for the bin.
struct Column {
    std::vector<float> values;
    int Rows() const { return int(values.size()); }
    const float* data() const { return values.data(); }
};

TEST(StoppingCriterion, BoundsFollowTheReferenceInFloat) {
    struct Case {
        float absTol, relTol, relDivTol, refNormSq;
        float convTolSq, divTolSq;
    };
    // rel = relTol (relTol ref), div = relDivTol (relDivTol ref), both in float
    const Case cases[] = {
        {1e-9f, 1e-5f, 1e10f, 4.0f, 1e-5f * (1e-5f * 4.0f), 1e10f * (1e10f * 4.0f)},
        // reference norm below 1e-4: the absolute bound wins
        {1e-9f, 1e-5f, 1e10f, 1e-9f, 1e-9f * 1e-9f, 1e10f * (1e10f * 1e-9f)},
        // zero reference: divergence bound 0, convergence bound absTol^2
        {0.5f, 0.1f, 10.0f, 0.0f, 0.25f, 0.0f},
        // negative reference (indefinite preconditioner): a negative divergence bound
        {1e-3f, 1e-2f, 1e10f, -1.0f, 1e-3f * 1e-3f, 1e10f * (1e10f * -1.0f)},
    };
    for (const Case& c : cases) {
        L2 status(c.absTol, c.relTol, c.relDivTol);
        status.Initialize(c.refNormSq);
        EXPECT_EQ(status.refNormSq, c.refNormSq);
        // Compared exactly, so the grouping relTol * (relTol * ref) in the table matters: float
        // products are not associative, and (relTol * relTol) * ref may differ in the last bit.
        EXPECT_EQ(status.convTolSq, c.convTolSq) << c.refNormSq;
        EXPECT_EQ(status.divTolSq, c.divTolSq) << c.refNormSq;
        EXPECT_EQ(status.absTol, c.absTol);
        EXPECT_EQ(status.relTol, c.relTol);
        EXPECT_EQ(status.relDivTol, c.relDivTol);
    }
    // a NaN relative bound is taken, so nothing converges
    L2 status(1e-3f, kNaN, 1e10f);
    status.Initialize(1.0f);
    EXPECT_TRUE(std::isnan(status.convTolSq));
    // Zero lies below absTol^2 = 1e-6 and still gives Continue: a value has to pass convTolSq
    // before it can count as absolutely converged, and a comparison with NaN is false.
    EXPECT_EQ(status.Judge(0.0f), IterationStatus::Continue);
}

TEST(StoppingCriterion, VerdictsAndStoredNorm) {
    // absTol^2 = 0.01, convTolSq = max(0.01, 0.25^2 * 4 = 0.25) = 0.25, divTolSq = 100^2 * 4
    struct Case {
        float value;
        IterationStatus verdict;
        float storedNormSq;
    };
    // The rows at 0.25 and 40000 meet their bounds exactly, as 0.25^2 * 4 and 100^2 * 4 have no
    // rounding in float. The row at 0.01f does not: it lies just below 0.1f * 0.1f, so it is
    // inside the absolute bound, not on it.
    const Case cases[] = {
        {1.0f, IterationStatus::Continue, 1.0f},
        {0.25f, IterationStatus::ConvergedRelative, 0.25f},  // exactly the bound converges
        {0.1f, IterationStatus::ConvergedRelative, 0.1f},
        {0.01f, IterationStatus::ConvergedAbsolute, 0.01f},
        {0.0f, IterationStatus::ConvergedAbsolute, 0.0f},
        {40000.0f, IterationStatus::Continue, 40000.0f},  // exactly the divergence bound does not diverge
        {40001.0f, IterationStatus::Diverged, 40001.0f},
        {kInf, IterationStatus::Diverged, kInf},
        {-0.1f, IterationStatus::ConvergedAbsolute, 0.0f},  // slightly negative: clamped to zero
        {-0.25f, IterationStatus::ConvergedAbsolute, 0.0f},
        {-0.26f, IterationStatus::Diverged, -0.26f},  // below -convTolSq
        {-kInf, IterationStatus::Diverged, -kInf},
    };
    for (const Case& c : cases) {
        // A fresh object for each value, so the stored norm can come from this one Judge call
        // only.
        PrecL2 status(0.1f, 0.25f, 100.0f);
        status.Initialize(4.0f);
        EXPECT_EQ(status.Judge(c.value), c.verdict) << c.value;
        EXPECT_EQ(status.normSq, c.storedNormSq) << c.value;
    }
    PrecL2 status(0.1f, 0.25f, 100.0f);
    status.Initialize(4.0f);
    // NaN is kept out of the table because it is unequal to itself, so EXPECT_EQ on the stored
    // norm would fail even for the right result.
    EXPECT_EQ(status.Judge(kNaN), IterationStatus::Diverged);
    EXPECT_TRUE(std::isnan(status.normSq));
}

TEST(StoppingCriterion, ReportedFigures) {
    struct Case {
        float refNormSq, normSq;
        double resNorm, relResNorm;  // NaN: expected NaN
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {4.0f, 1.0f, 1.0, 0.5},
        {0.0f, 0.0f, 0.0, 0.0},
        {0.0f, 9.0f, 3.0, 0.0},  // zero reference reports 0
        {2.0f, 1.0f, 1.0, double(std::sqrt(0.5f))},  // the quotient and its root in float
        {4.0f, kInf, double(kInf), double(kInf)},
        {4.0f, -1.0f, nan, nan},
        {-1.0f, -1.0f, nan, 1.0},  // induced norm with an indefinite preconditioner
        {4.0f, kNaN, nan, nan},
    };
    for (const Case& c : cases) {
        Induced status(1e-9f, 1e-5f, 1e10f);
        // Both fields are set directly, since Judge could clamp a negative normSq to 0 before
        // Report sees it. The quotient is formed before the root: for -1 and -1 it is 1, with root
        // 1, while resNorm is the root of -1, a NaN.
        status.refNormSq = c.refNormSq;
        status.normSq = c.normSq;
        const LinearSolverStatus report = status.Report(7, true);
        EXPECT_EQ(report.iterations, 7);
        EXPECT_TRUE(report.converged);
        if (std::isnan(c.resNorm)) EXPECT_TRUE(std::isnan(report.resNorm)) << c.normSq;
        else EXPECT_EQ(report.resNorm, c.resNorm) << c.normSq;
        if (std::isnan(c.relResNorm)) EXPECT_TRUE(std::isnan(report.relResNorm)) << c.normSq;
        else EXPECT_EQ(report.relResNorm, c.relResNorm) << c.normSq;
    }
}

TEST(StoppingCriterion, BinReceivesPairsFromTheFirstIterationOnBeforeTheVerdict) {
    const Column p{{1.0f, 0.0f}};
    const Column Ap{{4.0f, 0.0f}};
    L2 status(1e-9f, 1e-5f, 1e10f);
    status._container.emplace(4);
    status.Initialize(1.0f);
    EXPECT_EQ(status.CheckStatus(0, 0.5f, p, Ap), IterationStatus::Continue);
    EXPECT_EQ(status._container->NumVectors(), 0);
    EXPECT_EQ(status.CheckStatus(1, 0.5f, p, Ap), IterationStatus::Continue);
    // The NaN ends the solve, yet its pair is stored: the count below is 2, from iterations 1 and
    // 2. Both calls pass the same p and Ap, so a repeated pair is not dropped.
    EXPECT_EQ(status.CheckStatus(2, kNaN, p, Ap), IterationStatus::Diverged);
    EXPECT_EQ(status._container->NumVectors(), 2);
    // First row of the second stored vector: 0.5 matches p scaled by 1 / sqrt(p . Ap), here 1 /
    // sqrt(4).
    EXPECT_EQ(status._container->Vectors()(0, 1), 0.5f);

    // without a bin the same calls only judge
    PrecL2 plain(1e-9f, 1e-5f, 1e10f);
    plain.Initialize(1.0f);
    EXPECT_EQ(plain.CheckStatus(1, 0.0f, p, Ap), IterationStatus::ConvergedAbsolute);
    EXPECT_FALSE(plain._container.has_value());
}

TEST(StoppingCriterion, CopyCarriesItsOwnBin) {
    const Column p{{1.0f, 2.0f}};
    const Column Ap{{1.0f, 0.0f}};
    PrecL2 status(1e-9f, 1e-5f, 1e10f);
    status._container.emplace(2);
    // The verdict is ignored and Initialize is left out, as only the pair's arrival in the bin
    // matters here.
    status.CheckStatus(1, 1.0f, p, Ap);
    PrecL2 copy = status;
    ASSERT_TRUE(copy._container.has_value());
    EXPECT_EQ(copy._container->NumVectors(), 1);
    // The buffers must differ, or a pair added through one object would show up in the storage of
    // the other.
    EXPECT_NE(copy._container->Vectors().data(), status._container->Vectors().data());
    copy.CheckStatus(1, 1.0f, p, Ap);
    EXPECT_EQ(copy._container->NumVectors(), 2);
    EXPECT_EQ(status._container->NumVectors(), 1);
}

}  // namespace stopping_criterion_test
}  // namespace tavik::krylov
