/*
 * Checks the preconditioner base class through a minimal subclass that doubles its input. One test
 * goes through the applier, which has to end in Solve; the other calls ConcurrentSolve, which the
 * subclass does not override, and expects a reported failure and an untouched output.
 */
#include <tavik_core/linear_algebra/krylov/preconditioner.h>

#include <gtest/gtest.h>
#include <support/assert_capture.h>

#include <string>
#include <vector>

namespace tavik {
namespace preconditioner_test {

// M^-1 = 2I, without a parallel form.
class Doubling final : public Preconditioner<float> {
public:
    // The length comes from out, so in needs at least as many rows.
    void Solve(InVector in, OutVector out) const override {
        for (int i = 0; i < out.Rows(); ++i) out(i) = 2.0f * in(i);
    }
    PreconditionerType GetType() const override { return PreconditionerType::Jacobi; }
};

TEST(Preconditioner, ApplierCallsSolveOnViewsOfItsArguments) {
    const Doubling doubling;
    const details::PrecApplyer<float> applier{&doubling};
    Matrix<float, -1, 1> r;
    r.Resize(3);
    r(0) = 1;
    r(1) = -2;
    r(2) = 0.5f;
    Matrix<float, -1, 1> z;
    z.Resize(3);
    applier(r, z);
    EXPECT_EQ(z(0), 2.0f);
    EXPECT_EQ(z(1), -4.0f);
    EXPECT_EQ(z(2), 1.0f);
    // The input must come back unchanged, since the applier works on views and not on copies.
    EXPECT_EQ(r(1), -2.0f);
}

TEST(Preconditioner, ConcurrentSolveWithoutParallelFormIsAFailedCheckAndWritesNothing) {
    test::AssertCapture asserts;
    const Doubling doubling;
    const std::vector<float> in = {1, 2};
    // Sevens mark the output: a fallback to Solve would leave 2 and 4 here.
    std::vector<float> out = {7, 7};
    ParallelWorkerInfo info;
    info.numWorkers = 1;
    info.rEnd = 2;
    doubling.ConcurrentSolve(Preconditioner<float>::InVector(in.data(), 2), Preconditioner<float>::OutVector(out.data(), 2),
                             info);
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Parallel solve not supported for this preconditioner."});
    EXPECT_EQ(out, (std::vector<float>{7, 7}));
}

}  // namespace preconditioner_test
}  // namespace tavik
