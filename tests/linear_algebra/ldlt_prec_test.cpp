/*
 * Runs SymInversePrec, LDLtPrec and LUPrec through the common Preconditioner interface. MakeAll
 * builds the three for one operator, and ExpectSolvesA compares each of them with Eigen's
 * double-precision Cholesky over sparse, block and dense forms, views and owning matrices alike.
 * The remaining tests pin down where the kinds differ: what a singular matrix yields, what gets
 * logged, and which of them can solve a range of rows for one worker.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <tavik_core/linear_algebra/krylov/ldlt_prec.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "solvers/operator_kinds_support.h"

namespace tavik::krylov {
namespace ldlt_prec_test {

using test::EigenDense;
using In = Preconditioner<float>::InVector;
using Out = Preconditioner<float>::OutVector;
using DenseF = Matrix<float, -1, -1>;

// z = P^-1 r for a float vector r.
Eigen::VectorXf Apply(const Preconditioner<float>& p, const Eigen::VectorXf& r) {
    // NaN compares unequal to everything and fails every less-than test, so an entry that Solve
    // does not write fails the caller's check.
    Eigen::VectorXf z = Eigen::VectorXf::Constant(r.size(), std::numeric_limits<float>::quiet_NaN());
    p.Solve(In(r.data(), int(r.size())), Out(z.data(), int(z.size())));
    return z;
}

// The three kinds made for one operator.
template <typename Op>
std::vector<std::unique_ptr<Preconditioner<float>>> MakeAll(const Op& op) {
    // The order inverse, LDLT, LU is relied on by the test that indexes the result and casts
    // element 1 to LDLtPrec. SymInversePrec starts empty and needs Update before its first Solve,
    // whereas the other two factorize in their constructors.
    std::vector<std::unique_ptr<Preconditioner<float>>> all;
    auto inverse = std::make_unique<SymInversePrec<float>>();
    inverse->Update(op);
    all.push_back(std::move(inverse));
    all.push_back(std::make_unique<LDLtPrec>(op));
    all.push_back(std::make_unique<LUPrec>(op));
    return all;
}

void ExpectSolvesA(const std::vector<std::unique_ptr<Preconditioner<float>>>& all, const EigenDense& A,
                   const std::string& form) {
    const Eigen::VectorXf r = test::RandomDense<float>(int(A.rows()), 1, 9).cast<float>();
    // Eigen's llt does not pivot and needs a symmetric positive definite A, so only such matrices
    // may be passed to this helper.
    const Eigen::VectorXd exact = A.llt().solve(r.cast<double>());
    for (const auto& p : all) {
        // condition ~5: a float factorization of n = 24 keeps ~1e-5 relative accuracy
        const Eigen::VectorXf z = Apply(*p, r);
        EXPECT_LT((z.cast<double>() - exact).norm(), 1e-5 * exact.norm()) << form << " type " << int(p->GetType());
    }
}

TEST(FactorizationPreconditioners, ApplyTheInverseOfEveryOperatorForm) {
    // 24 is a multiple of both 3 and 4, so the same matrix splits into whole blocks for Bsr3 and
    // Bsr4.
    const EigenDense A = test::SpdMatrix(24, 1);
    for (test::OperatorKind kind : {test::OperatorKind::Bsr3, test::OperatorKind::Bsr4, test::OperatorKind::Csr,
                                    test::OperatorKind::Dense})
        test::WithOperator(kind, A, [&](const auto& view) {
            // the island operator has its own factory path, tested with the front
            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(view)>, IslandOperators<float>>)
                ExpectSolvesA(MakeAll(view), A, test::NameOf(kind));
        });
    // The dense kind is left out here because the owning dense matrix is built directly as DenseF
    // after the loop.
    for (test::BlockKind kind : {test::BlockKind::Bsr3, test::BlockKind::Bsr4, test::BlockKind::Csr}) {
        const OwningMatrixVariant<float> owning = test::BlockFromDense<float>(kind, A);
        std::visit([&](const auto& m) { ExpectSolvesA(MakeAll(m), A, "owning " + std::to_string(int(kind))); },
                   owning);
    }
    ExpectSolvesA(MakeAll(test::FromEigen<DenseF>(A)), A, "owning dense");
}

TEST(FactorizationPreconditioners, ReportTheirKinds) {
    const DenseF A = test::FromEigen<DenseF>(EigenDense::Identity(2, 2));
    const auto all = MakeAll(A);
    EXPECT_EQ(all[0]->GetType(), PreconditionerType::SymInverse);
    EXPECT_EQ(all[1]->GetType(), PreconditionerType::LDLT);
    EXPECT_EQ(all[2]->GetType(), PreconditionerType::LU);
    // the identity factors to itself: every kind returns its input
    const Eigen::Vector2f r(3.f, -4.f);
    for (const auto& p : all) EXPECT_EQ(Apply(*p, r), r) << int(p->GetType());
    // Status 0 marks a successful factorization. The cast is valid because MakeAll puts the
    // LDLtPrec at index 1.
    EXPECT_EQ(static_cast<const LDLtPrec&>(*all[1]).Status(), 0);
}

TEST(SymInversePrec, OneByOneCases) {
    struct Case {
        float a, r, z;
        bool singular;
    };
    // For a = 2 the inverse is 0.5 and 3 becomes 1.5. For a = 0 the result is 0 rather than the
    // input, so a singular SymInversePrec does not act as the identity, unlike a failed LDLtPrec.
    for (const Case& c : {Case{2.f, 3.f, 1.5f, false}, Case{0.f, 3.f, 0.f, true}}) {
        test::LogCapture log;
        SymInversePrec<float> p;
        p.Update(test::FromEigen<DenseF>(EigenDense::Constant(1, 1, c.a)));
        EXPECT_EQ(Apply(p, Eigen::VectorXf::Constant(1, c.r))(0), c.z) << c.a;
        const auto errors = log.Texts(LogChannel::Error);
        // ASSERT stops the test on a wrong count, so errors[0] is read only when it exists.
        ASSERT_EQ(errors.size(), c.singular ? 1u : 0u) << c.a;
        if (c.singular) {
            EXPECT_EQ(errors[0], "Matrix is numerically singular (0.000000e+00)\n");
        }
    }
}

TEST(SymInversePrec, ConcurrentSolveWritesOnlyItsRows) {
    const EigenDense A = test::SpdMatrix(6, 2);
    SymInversePrec<float> p;
    p.Update(test::FromEigen<DenseF>(A));
    const Eigen::VectorXf r = test::RandomDense<float>(6, 1, 3).cast<float>();
    const Eigen::VectorXf whole = Apply(p, r);
    Eigen::VectorXf z = Eigen::VectorXf::Constant(6, 7.f);
    // Worker 0 of 3 gets the half-open row range [2, 4). It still receives the whole of r, since a
    // row of the inverse generally combines all the input entries, and its two results must equal
    // those of the full solve bit for bit in value.
    p.ConcurrentSolve(In(r.data(), 6), Out(z.data(), 6), ParallelWorkerInfo{0, 3, 2, 4, nullptr});
    for (int i = 0; i < 6; ++i) {
        if (i == 2 || i == 3) EXPECT_EQ(z(i), whole(i)) << i;
        else EXPECT_EQ(z(i), 7.f) << i;
    }
}

TEST(LDLtPrec, FailedFactorizationReportsOnceThenActsAsIdentity) {
    // a zero first pivot: the factorization without pivoting rejects it
    EigenDense A(3, 3);
    // This matrix is invertible: swapping the first two rows gives the identity. It fails only
    // because the factorization never swaps rows.
    A << 0, 1, 0, 1, 0, 0, 0, 0, 1;
    test::LogCapture log;
    const LDLtPrec p(test::FromEigen<DenseF>(A));
    EXPECT_NE(p.Status(), 0);
    EXPECT_EQ(p.GetType(), PreconditionerType::LDLT);
    const std::vector<std::string> errors = log.Texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Matrix is singular or needs pivoting.\n");
    EXPECT_EQ(errors[1], "LDLt factorization failed with status flag " + std::to_string(p.Status()) + ".\n");
    // The true solution would be (-2, 1, 5), so getting (1, -2, 5) back can only come from the
    // identity fallback.
    const Eigen::Vector3f r(1.f, -2.f, 5.f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Apply(p, r), r);
    EXPECT_EQ(log.Lines().size(), 2u) << "applying the failed factors logs nothing";
}

TEST(FactorizationPreconditioners, LdltAndLuHaveNoParallelForm) {
    const DenseF A = test::FromEigen<DenseF>(test::SpdMatrix(6, 4));
    const LDLtPrec ldlt(A);
    const LUPrec lu(A);
    const Eigen::VectorXf r = Eigen::VectorXf::Ones(6);
    for (const Preconditioner<float>* p : {static_cast<const Preconditioner<float>*>(&ldlt),
                                           static_cast<const Preconditioner<float>*>(&lu)}) {
        // One capture per preconditioner, so each must raise the message exactly once.
        test::AssertCapture asserts;
        Eigen::VectorXf z = Eigen::VectorXf::Constant(6, 7.f);
        // The call is refused even for a single worker that owns all six rows, and z keeps its
        // fill of 7.
        p->ConcurrentSolve(In(r.data(), 6), Out(z.data(), 6), ParallelWorkerInfo{0, 1, 0, 6, nullptr});
        EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Parallel solve not supported for this preconditioner."});
        EXPECT_EQ(z, Eigen::VectorXf::Constant(6, 7.f));
    }
}

}  // namespace ldlt_prec_test
}  // namespace tavik::krylov
