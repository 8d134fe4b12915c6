/*
 * Checks that IdentityPrec hands its input back unchanged, in full through Solve and only over the
 * given row range through ConcurrentSolve.
 */
#include <tavik_core/linear_algebra/krylov/identity_prec.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik::krylov {
namespace identity_prec_test {

using In = Preconditioner<float>::InVector;
using Out = Preconditioner<float>::OutVector;

TEST(IdentityPrec, CopiesTheWholeVectorOrTheWorkersRows) {
    const IdentityPrec<float> prec(6);
    EXPECT_EQ(prec.size, 6);
    EXPECT_EQ(prec.GetType(), PreconditionerType::None);
    const std::vector<float> in = {1, 2, 3, 4, 5, 6};
    std::vector<float> out(6, -1.0f);
    prec.Solve(In(in.data(), 6), Out(out.data(), 6));
    EXPECT_EQ(out, in);

    // No input entry is -1, so a write outside the worker's rows would show. The range is half
    // open: rBegin 2 and rEnd 5 select rows 2, 3 and 4, which receive 3, 4 and 5.
    std::vector<float> part(6, -1.0f);
    ParallelWorkerInfo info;
    info.workerIndex = 1;
    info.numWorkers = 2;
    info.rBegin = 2;
    info.rEnd = 5;
    prec.ConcurrentSolve(In(in.data(), 6), Out(part.data(), 6), info);
    EXPECT_EQ(part, (std::vector<float>{-1, -1, 3, 4, 5, -1}));
}

TEST(IdentityPrec, DoubleInstance) {
    const IdentityPrec<double> prec(2);
    const std::vector<double> in = {0.25, -8};
    std::vector<double> out(2);
    prec.Solve(Preconditioner<double>::InVector(in.data(), 2), Preconditioner<double>::OutVector(out.data(), 2));
    EXPECT_EQ(out, in);
}

}  // namespace identity_prec_test
}  // namespace tavik::krylov
