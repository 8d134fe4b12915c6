/*
 * Checks that a stopping criterion evaluated by several threads together gives each of them the
 * same verdict and the same judged product. RunCheck hands every thread a private copy of the
 * criterion and of the dot group plus one share of the rows, and ExpectVerdicts compares the
 * results with hand-computed numbers. The last test drives a single worker directly, with a
 * criterion that holds a recycling container.
 */
#include <tavik_core/linear_algebra/krylov/parallel_check_status.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/assert_capture.h"

namespace tavik::krylov {
namespace parallel_check_status_test {

using Vector = Matrix<float, -1, 1>;

Vector Filled(const std::vector<float>& values) {
    Vector v;
    v.Resize(int(values.size()));
    for (int i = 0; i < v.Rows(); ++i) v(i) = values[size_t(i)];
    return v;
}

// Runs the check on `workers` threads, each on its own copy of `criterion`, over equal row
// shares; returns each worker's verdict and judged value.
template <typename Criterion>
std::vector<std::pair<IterationStatus, float>> RunCheck(const Criterion& criterion, const Vector& r, const Vector& z,
                                                        int workers) {
    const ParallelDot<float> group(workers);
    std::vector<std::pair<IterationStatus, float>> out(static_cast<size_t>(workers));
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // Both copies are made on the calling thread while the lambda is built; w is captured by
        // value because the loop goes on changing it.
        threads.emplace_back([&, w, copy = criterion, dot = group]() mutable {
            // With 6 rows and 3 workers the shares are [0, 2), [2, 4) and [4, 6).
            const int begin = r.Rows() * w / workers, end = r.Rows() * (w + 1) / workers;
            const IterationStatus status = ParallelCheckStatus(copy, dot, r, z, begin, end, w);
            out[size_t(w)] = {status, copy.normSq};
        });
    }
    for (std::thread& t : threads) t.join();
    return out;
}

template <typename Criterion>
void ExpectVerdicts(float reference, const Vector& r, const Vector& z, float value, IterationStatus expected) {
    Criterion criterion(1e-3f, 0.5f, 10.0f);
    criterion.Initialize(reference);
    for (const auto& [status, judged] : RunCheck(criterion, r, z, 3)) {
        EXPECT_EQ(status, expected);
        // Exact comparison works because the inputs are small integers: the shares of r . r are 5,
        // 25 and 61, which add up to 91 without rounding.
        EXPECT_EQ(judged, value);
    }
}

TEST(ParallelCheckStatus, EachCriterionJudgesItsProductTheSameOnEveryWorker) {
    const Vector r = Filled({1, 2, 3, 4, 5, 6});  // r . r = 91
    const Vector z = Filled({1, 0, 1, 0, 1, 0});  // z . z = 3, r . z = 9
    using L2 = StatusResidualL2<UsualDot, float>;
    using PL2 = StatusPreconditionedResidualL2<UsualDot, float>;
    using Induced = StatusResidualPreconditionerInduced<UsualDot, float>;
    // reference 400: threshold 0.25 * 400 = 100, divergence bound 40,000
    ExpectVerdicts<L2>(400, r, z, 91, IterationStatus::ConvergedRelative);
    ExpectVerdicts<L2>(100, r, z, 91, IterationStatus::Continue);
    // The divergence bound is 100 * 0.5 = 50 here, and 91 exceeds it.
    ExpectVerdicts<L2>(0.5f, r, z, 91, IterationStatus::Diverged);
    ExpectVerdicts<PL2>(4, r, z, 3, IterationStatus::Continue);
    ExpectVerdicts<PL2>(16, r, z, 3, IterationStatus::ConvergedRelative);
    ExpectVerdicts<Induced>(40, r, z, 9, IterationStatus::ConvergedRelative);
    // The threshold is 0.25 * 20 = 5, so 9 is still above it.
    ExpectVerdicts<Induced>(20, r, z, 9, IterationStatus::Continue);
    // r . z below minus the threshold diverges
    ExpectVerdicts<Induced>(20, r, Filled({-1, 0, -1, 0, -1, 0}), -9, IterationStatus::Diverged);
}

TEST(ParallelCheckStatus, RecyclingBinIsRefusedAndLeftUntouched) {
    const Vector r = Filled({1, 1});
    StatusResidualL2<UsualDot, float> criterion(0, 0.5f, 10.0f);
    criterion._container.emplace(4);
    criterion.Initialize(8);
    const test::AssertCapture capture;
    const ParallelDot<float> group(1);
    // The call carries on past the report: r . r = 2 equals the threshold 0.25 * 8 = 2, and
    // equality already counts as converged.
    EXPECT_EQ(ParallelCheckStatus(criterion, group, r, r, 0, 2, 0), IterationStatus::ConvergedRelative);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "!_container.has_value()");
    EXPECT_EQ(capture.Reports()[0].message, "Parallel status check does not support recycling.");
    EXPECT_EQ(criterion._container->NumVectors(), 0);
}

}  // namespace parallel_check_status_test
}  // namespace tavik::krylov
