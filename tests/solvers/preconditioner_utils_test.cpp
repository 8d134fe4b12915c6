/*
 * Checks how preconditioners are made for an operator, refreshed when it changes and recycled
 * between set-ups. Some tests go through a manager, which holds one preconditioner and counts its
 * uses; others call the creating function directly. A preconditioner is mostly judged by its
 * effect: it is applied in single precision to a random vector and compared with a dense reference
 * in double precision. The address returned by Get() tells whether the manager kept its object or
 * made another. Operands are rewritten between set-ups, and a new view is taken after each
 * rewrite.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <tavik_core/linear_algebra/krylov/preconditioner_utils.h>

#include <string>
#include <vector>

#include "operator_kinds_support.h"

namespace tavik {
namespace preconditioner_utils_test {

using test::EigenDense;
using Dense = Matrix<float, -1, -1>;
using DenseView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using In = Preconditioner<float>::InVector;
using Out = Preconditioner<float>::OutVector;
using Manager = PreconditionerRecyclingManager<float>;

// Returns what p makes of r, in a new vector of the same length. Input and output are separate
// storage, so p never reads what it has already written.
Eigen::VectorXf Apply(const Preconditioner<float>& p, const Eigen::VectorXf& r) {
    Eigen::VectorXf z = Eigen::VectorXf::Zero(r.size());
    p.Solve(In(r.data(), int(r.size())), Out(z.data(), int(z.size())));
    return z;
}

// Whether p applies the inverse of A (condition ~5: float keeps ~1e-5 relative accuracy).
bool AppliesInverseOf(const Preconditioner<float>& p, const EigenDense& A) {
    // The fixed seed gives the same vector for a given size, so results are repeatable.
    const Eigen::VectorXf r = test::RandomDense<float>(int(A.rows()), 1, 99).cast<float>();
    const Eigen::VectorXd exact = A.llt().solve(r.cast<double>());
    // The error is relative to the exact solution. A NaN in the result makes the comparison false,
    // so it counts as a failure.
    return (Apply(p, r).cast<double>() - exact).norm() < 1e-5 * exact.norm();
}

// An owning dense matrix whose values a test rewrites between set-ups, seen through a view.
struct Operand {
    // Holds the values in the library's own matrix type. The views handed out do not own anything,
    // so the operand must outlive them.
    explicit Operand(const EigenDense& A) : matrix(test::FromEigen<Dense>(A)) {}
    // Replaces the whole matrix, which may move its storage: views taken earlier must not be read
    // afterwards.
    void Set(const EigenDense& A) { matrix = test::FromEigen<Dense>(A); }
    DenseView View() const { return DenseView(matrix.data(), matrix.Rows(), matrix.Cols()); }
    Dense matrix;
};

// With a period of one, a set-up flagged as changed finds the preconditioner already used up and
// recomputes it. The same address together with the inverse of the new matrix shows that the
// values were renewed inside the existing object.
TEST(PreconditionerRecyclingManager, RefreshesInPlaceOnEveryChangedOperatorWithPeriodOne) {
    const EigenDense A0 = test::SpdMatrix(12, 1);
    Operand op(A0);
    Manager manager;
    // The flag says whether the operator changed since the last set-up; the last argument is the
    // number of uses after which a changed operator brings a refresh.
    manager.SetupPreconditioner<3>(op.View(), true, PreconditionerType::SymInverse, 1);
    const Preconditioner<float>* made = manager.Get();
    ASSERT_NE(made, nullptr);
    // The set-up that makes the preconditioner already counts as its first use.
    EXPECT_EQ(manager.UseCount(), 1);
    for (uint32_t seed = 2; seed < 5; ++seed) {
        const EigenDense A = test::SpdMatrix(12, seed);
        op.Set(A);
        manager.SetupPreconditioner<3>(op.View(), true, PreconditionerType::SymInverse, 1);
        EXPECT_EQ(manager.Get(), made) << "refreshed in place";
        // Back at 1 and not 2, since a refresh starts the count again.
        EXPECT_EQ(manager.UseCount(), 1);
        EXPECT_TRUE(AppliesInverseOf(*manager.Get(), A)) << seed;
    }
}

// With a period of three the use counts run 1, 2, 3 and then 1 again. In calls 2 and 3 the manager
// deliberately holds the inverse of an older matrix.
TEST(PreconditionerRecyclingManager, PeriodLetsOnePreconditionerServeSeveralOperators) {
    const EigenDense A1 = test::SpdMatrix(12, 11);
    Operand op(A1);
    Manager manager;
    // calls 1 to 3 use the preconditioner of call 1, call 4 refreshes it
    for (int call = 1; call <= 4; ++call) {
        // Call 1 gives seed 11, the values of A1, so the operand is first rewritten with what it
        // already holds. Calls 2 to 4 bring the new matrices of seeds 12 to 14.
        const EigenDense A = test::SpdMatrix(12, 10 + call);
        op.Set(A);
        manager.SetupPreconditioner<3>(op.View(), true, PreconditionerType::SymInverse, 3);
        EXPECT_EQ(manager.UseCount(), call <= 3 ? call : 1) << call;
        // Calls 2 and 3 are compared with A1 although the operand has moved on; call 4 must match
        // the matrix of seed 14.
        EXPECT_TRUE(AppliesInverseOf(*manager.Get(), call <= 3 ? A1 : A)) << call;
    }
}

// The manager goes by the flag and does not compare values, so a caller that changes the operator
// has to say so.
TEST(PreconditionerRecyclingManager, UnchangedOperatorsNeverConsumeThePeriod) {
    const EigenDense A = test::SpdMatrix(12, 20);
    Operand op(A);
    Manager manager;
    // The first set-up makes a preconditioner even though the flag says unchanged, as there is
    // none to reuse.
    manager.SetupPreconditioner<3>(op.View(), false, PreconditionerType::SymInverse, 1);
    const Preconditioner<float>* made = manager.Get();
    // The values do change here while the flag stays false. That makes a wrong refresh visible: it
    // would give the inverse of seed 21 instead of A's.
    op.Set(test::SpdMatrix(12, 21));
    // Had these calls counted as uses, the limit of 1 would have brought a refresh at the first of
    // them.
    for (int call = 0; call < 4; ++call) {
        manager.SetupPreconditioner<3>(op.View(), false, PreconditionerType::SymInverse, 1);
        EXPECT_EQ(manager.Get(), made);
        EXPECT_EQ(manager.UseCount(), 1);
    }
    EXPECT_TRUE(AppliesInverseOf(*manager.Get(), A)) << "served unchanged";
    // a limit of 0 refreshes at every call, changed or not
    manager.SetupPreconditioner<3>(op.View(), false, PreconditionerType::SymInverse, 0);
    // The matrix of seed 21 is what the operand has held since the rewrite above, so matching it
    // proves that the values were read again.
    EXPECT_TRUE(AppliesInverseOf(*manager.Get(), test::SpdMatrix(12, 21)));
}

// A kind that cannot be refreshed in place is replaced by a new object, and so is one whose type
// differs from the type requested.
TEST(PreconditionerRecyclingManager, FactorizationKindsAreRebuiltAndTypeChangesReplace) {
    Operand op(test::SpdMatrix(12, 30));
    Manager manager;
    manager.SetupPreconditioner<3>(op.View(), true, PreconditionerType::LDLT, 1);
    // Kept for its address only: after the next set-up the object is gone and must not be used.
    const Preconditioner<float>* first = manager.Get();
    const EigenDense A = test::SpdMatrix(12, 31);
    op.Set(A);
    manager.SetupPreconditioner<3>(op.View(), true, PreconditionerType::LDLT, 1);
    // The comparison relies on that order. If the old object were freed first, the new one could
    // land at the same address and look like the old.
    EXPECT_NE(manager.Get(), first) << "the new one is made before the old one goes";
    EXPECT_EQ(manager.Get()->GetType(), PreconditionerType::LDLT);
    EXPECT_TRUE(AppliesInverseOf(*manager.Get(), A));
    for (PreconditionerType type : {PreconditionerType::LU, PreconditionerType::SymInverse, PreconditionerType::None}) {
        // The operator is flagged unchanged and the period of 5 is not used up, so the new type is
        // the only reason to rebuild. The count therefore starts at 1 each time.
        manager.SetupPreconditioner<3>(op.View(), false, type, 5);
        EXPECT_EQ(manager.Get()->GetType(), type);
        EXPECT_EQ(manager.UseCount(), 1);
        // The identity is not the inverse of A, so for None only the type and the count are
        // checked.
        if (type != PreconditionerType::None) {
            EXPECT_TRUE(AppliesInverseOf(*manager.Get(), A)) << int(type);
        }
    }
}

// Reuse also requires that the operator has the kind and size the preconditioner was made for.
// Each set-up passes an unchanged flag and a period of 10, so neither can be the cause of a
// rebuild.
TEST(PreconditionerRecyclingManager, RebuildsForAnOperatorOfAnotherKindOrSize) {
    const EigenDense A12 = test::SpdMatrix(12, 40);
    const EigenDense B12 = test::SpdMatrix(12, 41);
    const EigenDense C24 = test::SpdMatrix(24, 42);
    Manager manager;
    Operand dense(A12);
    manager.SetupPreconditioner<3>(dense.View(), false, PreconditionerType::SymInverse, 10);
    const Preconditioner<float>* made = manager.Get();
    // another operator kind of the same size, within the period: rebuilt for it
    test::WithOperator(test::OperatorKind::Csr, B12, [&](const auto& csr) {
        manager.SetupPreconditioner<3>(csr, false, PreconditionerType::SymInverse, 10);
    });
    EXPECT_NE(manager.Get(), made);
    // Applied after WithOperator has returned. That works for this kind because it keeps its own
    // values; one that refers to its operator would need the operator alive here.
    EXPECT_TRUE(AppliesInverseOf(*manager.Get(), B12));
    // the same kind in another size: rebuilt, never applied with the wrong size
    test::WithOperator(test::OperatorKind::Csr, C24, [&](const auto& csr) {
        manager.SetupPreconditioner<3>(csr, false, PreconditionerType::SymInverse, 10);
    });
    // The test vector takes its length from C24, so a preconditioner left over from the 12 rows
    // would not fit.
    EXPECT_TRUE(AppliesInverseOf(*manager.Get(), C24));
    EXPECT_EQ(manager.UseCount(), 1);
}

// 10 rows leave one over after three blocks of 3, so block Jacobi cannot be made. The caller still
// gets a usable object, which passes vectors through unchanged.
TEST(CreatePreconditioner, BlockKindOnRowsNotDivisibleByThreeWarnsOnceAndUsesTheIdentity) {
    // the owning dense kind is used for this warning in no other test of the binary
    const Dense A = test::FromEigen<Dense>(test::SpdMatrix(10, 50));
    // Has to exist before the first set-up, which is the one that gives the warning.
    test::LogCapture log;
    Manager manager;
    manager.SetupPreconditioner<3>(A, true, PreconditionerType::BlockJacobi, 1);
    const Preconditioner<float>* first = manager.Get();
    EXPECT_EQ(first->GetType(), PreconditionerType::None);
    manager.SetupPreconditioner<3>(A, true, PreconditionerType::BlockJacobi, 1);
    // The identity held reports None while BlockJacobi is requested, so this request does not end
    // in reuse of the first object.
    EXPECT_NE(manager.Get(), first) << "a fresh identity on every call";
    EXPECT_EQ(manager.Get()->GetType(), PreconditionerType::None);
    // The list has one entry after two set-ups, which shows that the second one stayed silent.
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"The requested preconditioner block size (3) is incompatible with the matrix "
                                       "dimension (10). No preconditioner will be used.\n"});
    const Eigen::VectorXf r = Eigen::VectorXf::LinSpaced(10, 1.f, 10.f);
    // Exact equality is right here, as the identity does no arithmetic that could round.
    EXPECT_EQ(Apply(*manager.Get(), r), r);
}

// A plain matrix has no actors to give preconditioners to. Both calls return an identity, but the
// error is logged for the first only.
TEST(CreatePreconditioner, PerActorOnAMatrixIsRefusedOnce) {
    Operand op(test::SpdMatrix(6, 51));
    test::LogCapture log;
    for (int call = 0; call < 2; ++call) {
        const auto p = details::CreatePreconditioner<float, 3>(op.View(), PreconditionerType::PerActor);
        EXPECT_EQ(p->GetType(), PreconditionerType::None);
    }
    EXPECT_EQ(log.Texts(LogChannel::Error),
              std::vector<std::string>{"Preconditioner type (11) not supported. No preconditioner will be used.\n"});
}

// The inverse of A's diagonal blocks of size b (b = 1: the point Jacobi).
EigenDense BlockDiagonalInverse(const EigenDense& A, int b) {
    // Entries outside the blocks stay zero, so coupling between blocks has no part in the
    // reference.
    EigenDense P = EigenDense::Zero(A.rows(), A.cols());
    // For 12 rows and b = 3, k takes the values 0, 3, 6 and 9. Rows left over after the last full
    // block would stay zero, so b should divide the size.
    for (int k = 0; k + b <= int(A.rows()); k += b) P.block(k, k, b, b) = A.block(k, k, b, b).inverse();
    return P;
}

// Like AppliesInverseOf, but for kinds that only approximate the inverse of A: the caller passes
// the operator P that p should apply.
bool Applies(const Preconditioner<float>& p, const EigenDense& P) {
    const Eigen::VectorXf r = test::RandomDense<float>(int(P.rows()), 1, 98).cast<float>();
    const Eigen::VectorXd expected = P * r.cast<double>();
    return (Apply(p, r).cast<double>() - expected).norm() < 1e-5 * expected.norm();
}

TEST(CreatePreconditioner, JacobiKindsOnEveryOperatorAndPerActorOnTheIsland) {
    const EigenDense A = test::SpdMatrix(12, 52);
    for (test::OperatorKind kind : test::kOperatorKinds)
        test::WithOperator(kind, A, [&](const auto& op) {
            // b sizes the blocks of the reference only. The creating function gets 3 in both
            // cases, and the point Jacobi must ignore it.
            for (auto [type, b] : {std::pair{PreconditionerType::Jacobi, 1}, {PreconditionerType::BlockJacobi, 3}}) {
                const auto p = details::CreatePreconditioner<float, 3>(op, type);
                EXPECT_EQ(p->GetType(), type) << test::NameOf(kind);
                EXPECT_TRUE(Applies(*p, BlockDiagonalInverse(A, b))) << test::NameOf(kind) << " " << b;
            }
        });

    // the island holds a dense actor (rows 0-5, its symmetric inverse) and a 3 x 3 block-sparse
    // one (rows 6-11, block Jacobi); the coupling between them is left out
    test::WithOperator(test::OperatorKind::Island, A, [&](const auto& op) {
        Manager manager;
        manager.SetupPreconditioner<3>(op, true, PreconditionerType::PerActor, 1);
        const Preconditioner<float>* first = manager.Get();
        ASSERT_EQ(first->GetType(), PreconditionerType::PerActor);
        EigenDense P = BlockDiagonalInverse(A, 3);
        // Overwrites the first two 3 x 3 blocks with the inverse of the full 6 x 6 corner, as the
        // dense actor also uses the coupling inside its rows. Blocks 6-8 and 9-11 stay as they
        // are.
        P.topLeftCorner(6, 6) = A.topLeftCorner(6, 6).inverse();
        EXPECT_TRUE(Applies(*first, P));
        // Flagged as changed with a period of one, so this is a refresh; it keeps the per-actor
        // object and must give the same result for the same values.
        manager.SetupPreconditioner<3>(op, true, PreconditionerType::PerActor, 1);
        EXPECT_EQ(manager.Get(), first);
        EXPECT_TRUE(Applies(*first, P));
    });
}

TEST(CreatePreconditioner, JacobiKindsRefreshInPlace) {
    Operand op(test::SpdMatrix(12, 54));
    for (PreconditionerType type : {PreconditionerType::Jacobi, PreconditionerType::BlockJacobi}) {
        // A manager for each type, so that the first set-up creates the object whose address is
        // compared later.
        Manager manager;
        manager.SetupPreconditioner<3>(op.View(), true, type, 1);
        const Preconditioner<float>* first = manager.Get();
        const EigenDense B = test::SpdMatrix(12, 55);
        op.Set(B);
        manager.SetupPreconditioner<3>(op.View(), true, type, 1);
        EXPECT_EQ(manager.Get(), first);
        // The reference follows the type: blocks of 1 for Jacobi, of 3 for block Jacobi.
        EXPECT_TRUE(Applies(*manager.Get(), BlockDiagonalInverse(B, type == PreconditionerType::Jacobi ? 1 : 3)));
    }
}

// The symmetric Gauss-Seidel operator (D + U)^-1 D (D + L)^-1 of A.
EigenDense SymmetricGaussSeidel(const EigenDense& A) {
    // The triangular views include the diagonal, so lower is D + L and upper is D + U.
    const EigenDense lower = A.triangularView<Eigen::Lower>();
    const EigenDense upper = A.triangularView<Eigen::Upper>();
    const EigenDense D = A.diagonal().asDiagonal();
    // Read from the right: the forward sweep, the scaling by D, then the backward sweep. For a
    // symmetric A the product is symmetric, as PCG needs.
    return upper.inverse() * D * lower.inverse();
}

TEST(CreatePreconditioner, SsorOnEveryMatrixOperatorRefreshedInPlaceEveryTime) {
    const EigenDense A = test::SpdMatrix(12, 57);
    for (test::OperatorKind kind : test::kOperatorKinds)
        test::WithOperator(kind, A, [&](const auto& op) {
            // The island is left out at compile time because this kind keeps a view of its input,
            // which cannot be made from island operators; a later test covers that refusal.
            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(op)>, IslandOperators<float>>) {
                const auto p = details::CreatePreconditioner<float, 3>(op, PreconditionerType::SSOR);
                EXPECT_EQ(p->GetType(), PreconditionerType::SSOR) << test::NameOf(kind);
                EXPECT_TRUE(Applies(*p, SymmetricGaussSeidel(A))) << test::NameOf(kind);
            }
        });
    // it refers to its operator (here the view object itself, which must outlive its use), so
    // even with a long period every set-up refreshes it
    Operand op(A);
    Manager manager;
    // A named object and not a temporary, because the preconditioner goes on referring to it after
    // the set-up.
    const DenseView firstView = op.View();
    manager.SetupPreconditioner<3>(firstView, true, PreconditionerType::SSOR, 10);
    const Preconditioner<float>* first = manager.Get();
    const EigenDense B = test::SpdMatrix(12, 58);
    op.Set(B);
    const DenseView secondView = op.View();
    // Neither the flag nor the period of 10 asks for a refresh. It has to happen all the same, or
    // the preconditioner would still refer to the first view, whose storage the rewrite may have
    // moved.
    manager.SetupPreconditioner<3>(secondView, false, PreconditionerType::SSOR, 10);
    EXPECT_EQ(manager.Get(), first);
    EXPECT_TRUE(Applies(*manager.Get(), SymmetricGaussSeidel(B)));
}

// A tridiagonal SPD matrix: its incomplete factorizations at level 0 drop nothing.
EigenDense Tridiagonal(int n) {
    // The diagonal of 4 exceeds the sum of the off-diagonal magnitudes, at most 2, so the
    // symmetric matrix is positive definite. For n = 3 the rows are 4 -1 0, -1 4 -1 and 0 -1 4.
    EigenDense A = EigenDense::Zero(n, n);
    for (int i = 0; i < n; ++i) {
        A(i, i) = 4;
        // Row 0 has no left neighbour. Writing both entries of a pair at once keeps the matrix
        // symmetric.
        if (i > 0) A(i, i - 1) = A(i - 1, i) = -1;
    }
    return A;
}

TEST(CreatePreconditioner, RelaxationAndIncompleteFactorizationKindsOnEveryOperator) {
    const EigenDense A = Tridiagonal(12);
    for (test::OperatorKind kind : test::kOperatorKinds)
        test::WithOperator(kind, A, [&](const auto& op) {
            // Tested below with a plain if, so the BlockSSOR branch is compiled for the island as
            // well but not run for it.
            const bool island = std::is_same_v<std::remove_cvref_t<decltype(op)>, IslandOperators<float>>;
            // the factorizations are exact on a tridiagonal operator (a block tridiagonal one in
            // the 3 x 3 and 4 x 4 grids), made also from the island's condensed matrix
            for (PreconditionerType type : {PreconditionerType::ILU0, PreconditionerType::IC0}) {
                const auto p = details::CreatePreconditioner<float, 3>(op, type);
                EXPECT_EQ(p->GetType(), type) << test::NameOf(kind);
                EXPECT_TRUE(AppliesInverseOf(*p, A)) << test::NameOf(kind) << " " << int(type);
            }
            // This kind is made for the island too, unlike BlockSSOR. Only its type is checked,
            // since its result depends on how the rows are coloured.
            const auto colored = details::CreatePreconditioner<float, 3>(op, PreconditionerType::ColoredSSOR);
            EXPECT_EQ(colored->GetType(), PreconditionerType::ColoredSSOR) << test::NameOf(kind);
            if (!island) {
                const auto block = details::CreatePreconditioner<float, 3>(op, PreconditionerType::BlockSSOR);
                EXPECT_EQ(block->GetType(), PreconditionerType::BlockSSOR) << test::NameOf(kind);
                // with 3 x 3 blocks on the tridiagonal the block sweeps are exact for one block row
                // only; here they must at least reduce the error of the identity
                const Eigen::VectorXf r = test::RandomDense<float>(12, 1, 7).cast<float>();
                const Eigen::VectorXd exact = A.llt().solve(r.cast<double>());
                // The identity would return r itself, so the right-hand side is the error of using
                // no preconditioner.
                EXPECT_LT((Apply(*block, r).template cast<double>() - exact).norm(), (r.cast<double>() - exact).norm());
            }
        });
}

// Kinds that keep their own values can be made from a condensed matrix that exists only during the
// call. Kinds that keep a view of their input would be left referring to it, so they are refused.
TEST(CreatePreconditioner, IslandOperatorCondensesForFactorizationsAndRefusesViewKeepingKinds) {
    const EigenDense A = test::SpdMatrix(12, 54);
    test::WithOperator(test::OperatorKind::Island, A, [&](const auto& ops) {
        // The kind is chosen at run time, so the lambda is compiled for the other operators too;
        // this confines the body to the island.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(ops)>, IslandOperators<float>>) {
        for (PreconditionerType type :
             {PreconditionerType::LDLT, PreconditionerType::LU, PreconditionerType::SymInverse}) {
            const auto p = details::CreatePreconditioner<float, 3>(ops, type);
            EXPECT_EQ(p->GetType(), type);
            // The reference is the inverse of the whole of A, coupling between the actors
            // included, unlike the per-actor kind tested above.
            EXPECT_TRUE(AppliesInverseOf(*p, A)) << int(type);
        }
        // Starts after the accepted kinds, so it records the reports of the refused calls alone.
        test::AssertCapture asserts;
        for (PreconditionerType type : {PreconditionerType::SSOR, PreconditionerType::BlockSSOR, PreconditionerType::AMG}) {
            const auto made = details::CreatePreconditioner<float, 3>(ops, type);
            EXPECT_EQ(made->GetType(), PreconditionerType::None);
            // An update needs an existing preconditioner to work on; the identity with the
            // island's 12 rows stands in for it.
            std::unique_ptr<Preconditioner<float>> held = std::make_unique<krylov::IdentityPrec<float>>(12);
            const bool refreshed = details::UpdatePreconditioner<float, 3>(ops, type, held);
            EXPECT_FALSE(refreshed);
        }
        const std::vector<std::string> messages = asserts.Messages();
        // Three kinds, each refused once on creation and once on update, make 6 messages. They
        // come in call order, so the first two both belong to SSOR. The count has to hold before
        // the entries are indexed.
        ASSERT_EQ(messages.size(), 6u);
        EXPECT_EQ(messages[0], "Preconditioner type (3) stores a reference/view into its input matrix and cannot be "
                               "safely created from an IslandOperators.");
        EXPECT_EQ(messages[1], "Preconditioner type (3) stores a reference/view into its input matrix and cannot be "
                               "safely updated from an IslandOperators.");
        EXPECT_EQ(asserts.Reports()[0].expression, "!PreconditionerStoresInputView(type)");
        }
    });
}

// The rank-one term changes the operator to A + u u^T, yet the preconditioner is expected to be
// the inverse of A alone. It stays valid as a preconditioner because PCG needs only an
// approximation.
TEST(CreatePreconditioner, LowRankOperatorIsPreconditionedByTheOperatorItWraps) {
    const EigenDense A = test::SpdMatrix(12, 55);
    const EigenDense u = test::RandomDense<float>(12, 1, 56);
    for (test::OperatorKind kind : test::kOperatorKinds)
        test::WithOperator(kind, A, [&](const auto& op) {
            using W = std::remove_cvref_t<decltype(op)>;
            if constexpr (!std::is_same_v<W, IslandOperators<float>>) {
                LowRankAugmentedMatrix<W> B(op, 1);
                B.AddRankOneUpdates(test::FromEigen<Dense>(u), test::FromEigen<Dense>(u));
                Manager manager;
                manager.SetupPreconditioner<3>(B, true, PreconditionerType::SymInverse, 1);
                EXPECT_TRUE(AppliesInverseOf(*manager.Get(), A)) << test::NameOf(kind);
                // the same wrapped kind and size: the bare operator may reuse it
                const Preconditioner<float>* made = manager.Get();
                // The manager goes by the wrapped operator's kind, so unwrapping does not count as
                // a change of kind. With the flag false, reuse is then expected even at a period
                // of one.
                manager.SetupPreconditioner<3>(op, false, PreconditionerType::SymInverse, 1);
                EXPECT_EQ(manager.Get(), made) << test::NameOf(kind);
            }
        });
}

}  // namespace preconditioner_utils_test
}  // namespace tavik
