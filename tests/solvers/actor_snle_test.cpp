/*
 * Checks how an actor's block of objective, residual and matrix is sized, cleared, switched
 * between full and reduced form, and moved, and how an interaction's block is cleared. Matrices
 * come from Ones, where each stored value is 1, so a value left uncleared shows; Values and
 * Entries copy the numbers out for comparison. TracedPrec counts destructions in an int of the
 * test, which together with the pointers tells whether a preconditioner was kept, moved or
 * destroyed. The tests build their own blocks and share no state.
 */
#include <solvers/island_test_support.h>
#include <tavik_core/solvers/actor_snle.h>

#include <gtest/gtest.h>

namespace tavik {
namespace actor_snle_test {

using test::BlockFromDense;
using test::BlockKind;
using test::EigenDense;

// An actor preconditioner that only reports its destruction.
class TracedPrec : public ActorPreconditioner<float> {
public:
    // Keeps a reference, so the counter must be declared before the block that will own this
    // object and thus outlive it.
    explicit TracedPrec(int& destroyed) : _destroyed(destroyed) {}
    ~TracedPrec() override { ++_destroyed; }
    void Solve(InVector, OutVector) const override {}
    void ConcurrentSolve(InVector, OutVector, const ParallelWorkerInfo&) const override {}
    void Update(const ActorPseudoMatrix<float>&) override {}
    PreconditionerType GetType() const override { return PreconditionerType::None; }

private:
    int& _destroyed;
};

// An n x n matrix of `kind` storing every entry, each 1.
OwningMatrixVariant<float> Ones(BlockKind kind, int n) { return BlockFromDense<float>(kind, EigenDense::Ones(n, n)); }

// Stored values of any kind.
std::vector<float> Values(const OwningMatrixVariant<float>& m) {
    return std::visit(
        [](const auto& a) {
            // The sparse kinds keep their values in _v, the dense kind in one array behind data().
            // The choice is made at compile time because the visitor is instantiated once per
            // alternative, and a branch may name members that this alternative lacks.
            if constexpr (details::kIsDenseMatrix<std::remove_cvref_t<decltype(a)>>)
                return std::vector<float>(a.data(), a.data() + a.Size());
            else
                return std::vector<float>(a._v.begin(), a._v.end());
        },
        m);
}

// True for an empty vector, so it proves nothing about a matrix without stored values.
bool AllZero(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0; });
}

std::vector<float> Entries(const Matrix<float, -1, 1>& v) { return std::vector<float>(v.data(), v.data() + v.Rows()); }

TEST(ActorSnle, ConstructionSizesTheResidualAndZeroesTheValues) {
    struct Case {
        BlockKind kind;
        int n;
        // Position of the kind's alternative in the matrix variant: 0 Bsr3, 1 Bsr4, 2 Csr, 3
        // Dense.
        size_t index;
    };
    for (const Case& c : {Case{BlockKind::Bsr3, 0, 0}, Case{BlockKind::Bsr4, 20, 1}, Case{BlockKind::Csr, 7, 2},
                          Case{BlockKind::Dense, 6, 3}}) {
        SCOPED_TRACE(c.n);
        const ActorSnle block(Ones(c.kind, c.n), PreconditionerType::SymInverse);
        EXPECT_EQ(block.fullResidual.Rows(), c.n);
        EXPECT_EQ(block.fullResidual.data() == nullptr, c.n == 0);
        EXPECT_EQ(Entries(block.fullResidual), std::vector<float>(size_t(c.n), 0.0f));
        EXPECT_EQ(block.fullDResidual.index(), c.index);
        EXPECT_EQ(NumRows(block.fullDResidual), c.n);
        // Keeps the zero check on the next line from passing on a matrix that lost its entries.
        EXPECT_FALSE(Values(block.fullDResidual).empty() && c.n > 0);
        EXPECT_TRUE(AllZero(Values(block.fullDResidual)));
        EXPECT_EQ(block.fullPreconditionerType, PreconditionerType::SymInverse);
        // Construction records the requested type and builds no preconditioner yet.
        EXPECT_EQ(block.fullPreconditioner, nullptr);
        EXPECT_EQ(block.objective, 0);
        EXPECT_TRUE(block.useInSolver);
        EXPECT_FALSE(block.UseReduced());
        EXPECT_EQ(block.reducedResidual.Rows(), 0);
        EXPECT_EQ(block.reducedDResidual.index(), 0u);
        EXPECT_EQ(NumRows(block.reducedDResidual), 0);
        EXPECT_FALSE(block.reducedPreconditionerType.has_value());
    }
}

TEST(ActorSnle, TwoMatrixConstructionEnablesTheReducedForm) {
    // The two types follow the matrices in the same order, full then reduced: LDLT lands in the
    // reduced field.
    const ActorSnle block(Ones(BlockKind::Csr, 9), Ones(BlockKind::Dense, 4), std::nullopt, PreconditionerType::LDLT);
    EXPECT_TRUE(block.UseReduced());
    EXPECT_EQ(block.fullResidual.Rows(), 9);
    EXPECT_EQ(Entries(block.reducedResidual), std::vector<float>(4, 0.0f));
    EXPECT_TRUE(AllZero(Values(block.fullDResidual)));
    EXPECT_TRUE(AllZero(Values(block.reducedDResidual)));
    EXPECT_EQ(block.reducedPreconditionerType, PreconditionerType::LDLT);
}

TEST(ActorSnle, SetZeroClearsOnlyTheRequestedParts) {
    ActorSnle block(Ones(BlockKind::Bsr3, 6), Ones(BlockKind::Dense, 2), std::nullopt, std::nullopt);
    // Run before each case, because the case before it may have cleared some parts. One non-zero
    // value per matrix is enough to make AllZero false, as construction left the rest at zero.
    const auto fill = [&] {
        block.objective = 5;
        block.fullResidual.Fill(1);
        block.reducedResidual.Fill(2);
        // Six rows in blocks of 3 give 2 x 2 = 4 stored blocks, the count checked after clearing.
        std::get<0>(block.fullDResidual)._v[0] = 3;
        std::get<3>(block.reducedDResidual)(1, 0) = 4;
    };
    struct Case {
        bool obj, res, dres;
    };
    for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true},
                          Case{true, true, true}}) {
        fill();
        AssemblyParams request;
        request.assemObj = c.obj;
        request.assemRes = c.res;
        request.assemDRes = c.dres;
        block.SetZero(request);
        EXPECT_EQ(block.objective, c.obj ? 0 : 5);
        EXPECT_EQ(AllZero(Entries(block.fullResidual)), c.res);
        // One flag governs both forms: assemRes clears the full and the reduced residual,
        // assemDRes both matrices.
        EXPECT_EQ(AllZero(Entries(block.reducedResidual)), c.res);
        EXPECT_EQ(AllZero(Values(block.fullDResidual)), c.dres);
        EXPECT_EQ(AllZero(Values(block.reducedDResidual)), c.dres);
        // patterns stay
        EXPECT_EQ(std::get<0>(block.fullDResidual).NumNonZeroBlocks(), 4);
        EXPECT_EQ(std::get<3>(block.reducedDResidual).Rows(), 2);
    }
}

TEST(ActorSnle, FormSwitchesDestroyThePreconditionersMadeForTheOtherForm) {
    int destroyed = 0;
    ActorSnle block(Ones(BlockKind::Csr, 5), PreconditionerType::ILU0);
    // without a reduced form, DisableReduced keeps the full preconditioner
    block.fullPreconditioner = std::make_unique<TracedPrec>(destroyed);
    block.DisableReduced();
    EXPECT_NE(block.fullPreconditioner, nullptr);
    EXPECT_EQ(destroyed, 0);

    // Set with no reduced form in use, so that EnableReduced finds an object in both places and
    // destroys both, which brings the count to 2.
    block.reducedPreconditioner = std::make_unique<TracedPrec>(destroyed);
    block.reducedPreconditionerType = PreconditionerType::SymInverse;
    block.EnableReduced(Ones(BlockKind::Dense, 3));
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(block.fullPreconditioner, nullptr);
    EXPECT_EQ(block.reducedPreconditioner, nullptr);
    EXPECT_TRUE(block.UseReduced());
    EXPECT_EQ(block.reducedResidual.Rows(), 3);
    // The requested types outlive the objects, so the choice of kind is not lost when the form
    // changes.
    EXPECT_EQ(block.fullPreconditionerType, PreconditionerType::ILU0);
    EXPECT_EQ(block.reducedPreconditionerType, PreconditionerType::SymInverse);

    block.fullPreconditioner = std::make_unique<TracedPrec>(destroyed);
    block.reducedPreconditioner = std::make_unique<TracedPrec>(destroyed);
    block.DisableReduced();
    // Two more on top of the earlier two. Leaving the reduced form drops the full preconditioner
    // as well, unlike the first DisableReduced call, which had no reduced form to leave.
    EXPECT_EQ(destroyed, 4);
    EXPECT_FALSE(block.UseReduced());
    EXPECT_EQ(block.reducedResidual.Rows(), 0);
    EXPECT_EQ(block.reducedDResidual.index(), 0u);
    EXPECT_EQ(NumRows(block.reducedDResidual), 0);
    EXPECT_EQ(block.fullPreconditionerType, PreconditionerType::ILU0);
}

TEST(ActorSnle, MovingMovesThePreconditionersAndEmptiesTheSource) {
    int destroyed = 0;
    CActorSnle source(Ones(BlockKind::Bsr4, 8), Ones(BlockKind::Dense, 2), PreconditionerType::ILU0, std::nullopt);
    source.objective = 2;
    source.useInSolver = false;
    source.fullResidual.Fill(1);
    source.fullPreconditioner = std::make_unique<TracedPrec>(destroyed);
    ActorPreconditioner<float>* const prec = source.fullPreconditioner.get();

    CActorSnle moved(std::move(source));
    EXPECT_EQ(moved.fullPreconditioner.get(), prec);
    EXPECT_EQ(source.fullPreconditioner, nullptr);
    EXPECT_EQ(source.fullResidual.Rows(), 0);
    EXPECT_EQ(moved.fullResidual.Rows(), 8);
    EXPECT_EQ(moved.fullDResidual.index(), 1u);
    EXPECT_EQ(moved.objective, 2);
    EXPECT_FALSE(moved.useInSolver);
    EXPECT_TRUE(moved.UseReduced());
    EXPECT_EQ(moved.fullPreconditionerType, PreconditionerType::ILU0);

    // assignment destroys the target's own preconditioner
    CActorSnle target(Ones(BlockKind::Dense, 6), PreconditionerType::SymInverse);
    target.fullPreconditioner = std::make_unique<TracedPrec>(destroyed);
    target = std::move(moved);
    // Counts the target's own object alone; a total of 2 would mean the moved one was destroyed
    // along the way.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(target.fullPreconditioner.get(), prec);
    EXPECT_EQ(moved.fullPreconditioner, nullptr);
    EXPECT_EQ(target.fullDResidual.index(), 1u);
    EXPECT_EQ(target.fullPreconditionerType, PreconditionerType::ILU0);
    // Eight ones replace the target's six zeros: they were filled into source and passed through
    // two moves.
    EXPECT_EQ(Entries(target.fullResidual), std::vector<float>(8, 1.0f));
}

TEST(InteractionSnle, SetZeroKeepsTheEntriesAndClearsTheRequestedValues) {
    InteractionSnle block;
    Matrix<float, -1, 1> piece;
    piece.Resize(3);
    piece.Fill(2);
    block.residuals.emplace_back(4, piece);
    block.dresiduals.emplace_back(0, 3, Ones(BlockKind::Dense, 3), std::nullopt);
    block.objective = 1;
    AssemblyParams request;
    request.assemRes = true;
    request.assemDRes = true;
    block.SetZero(request);
    // assemObj was left at its default, which does not ask for the objective, so the 1 stays.
    EXPECT_EQ(block.objective, 1);
    ASSERT_EQ(block.residuals.size(), 1u);
    // Clearing keeps the entry, its leading 4 and its length of 3; only the values become 0, so
    // the list need not be rebuilt.
    EXPECT_EQ(block.residuals[0].first, 4);
    EXPECT_EQ(Entries(block.residuals[0].second), std::vector<float>(3, 0.0f));
    ASSERT_EQ(block.dresiduals.size(), 1u);
    EXPECT_TRUE(AllZero(Values(block.dresiduals[0].matrix)));
    EXPECT_EQ(NumRows(block.dresiduals[0].matrix), 3);
}

}  // namespace actor_snle_test
}  // namespace tavik
