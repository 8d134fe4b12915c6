// The per-actor kinds that keep a block-sparse copy of their actor's block: coloured SSOR and
// multigrid over block-sparse 3 actors and ILU0 over block-sparse 4 actors, against the same
// preconditioners made from the whole assembled actor block, refreshed in place, and applied by
// worker ranges.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_prec.h>
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/relaxed_ilu_prec.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <memory>
#include <string>
#include <vector>

#include "actor_prec_fixture.h"
#include "island_test_support.h"
#include "support/assert_capture.h"

namespace tavik {
namespace actor_block_sparse_kinds_test {

using namespace actor_prec_fixture;

// A symmetric matrix of blocks x blocks B x B blocks, stored only on the block tridiagonal,
// every stored block non-zero, its diagonal shifted; exact in T.
template <typename T>
EigenDense BlockTridiagonal(int blocks, int B, uint32_t seed, double shift) {
    const int n = blocks * B;
    EigenDense e = test::SymmetricFromLower(test::RandomDense<T>(n, n, seed));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::abs(i / B - j / B) > 1) e(i, j) = 0;
    e.diagonal().array() += shift;
    return e;
}

// Actor 0: block-sparse 3, 12 rows; actor 1: block-sparse 4, 16 rows. Couplings: a scalar
// tridiagonal over both actors (its entries fall in their patterns, except the pair between the
// actors, which no actor sees) and a block-sparse 3 one inside actor 0.
template <typename T>
test::IslandBuilder<T> Island(uint32_t seed, double shift) {
    test::IslandBuilder<T> island;
    island.AddActor(BlockTridiagonal<T>(4, 3, seed, shift), BlockKind::Bsr3);
    island.AddActor(BlockTridiagonal<T>(4, 4, seed + 1, shift), BlockKind::Bsr4);
    EigenDense chain = BlockTridiagonal<T>(28, 1, seed + 2, 0.0);
    island.AddCoupling(0, 0, chain, BlockKind::Csr);
    island.AddCoupling(3, 3, BlockTridiagonal<T>(2, 3, seed + 3, 1.0), BlockKind::Bsr3);
    return island;
}

constexpr int kOffsets[] = {0, 12};
constexpr int kRows[] = {12, 16};

// The actor's square of the dense island in the actor's own block form: the oracle's input.
template <typename T, int B>
BlockSparseMatrix<T, B> Assembled(const test::IslandBuilder<T>& island, int actor) {
    const EigenDense square = island.Dense().block(kOffsets[actor], kOffsets[actor], kRows[actor], kRows[actor]);
    return std::get<B == 3 ? 0 : 1>(test::BlockFromDense<T>(B == 3 ? BlockKind::Bsr3 : BlockKind::Bsr4, square));
}

template <typename T>
std::unique_ptr<ActorPreconditioner<T>> Create(Type type, const IslandOperators<T>& ops, int actor) {
    const auto& [offset, matrix] = ops.GetActorMatrices()[actor];
    return CreateActorPreconditioner<T>(type, offset, matrix, ops.GetInteractionMatrices());
}

template <typename T>
double Tolerance() {
    return std::is_same_v<T, float> ? 2e-5 : 1e-12;
}

template <typename T>
double RelativeError(const Vec<T>& got, const Eigen::VectorXd& expected) {
    return (got.template cast<double>() - expected).template lpNorm<Eigen::Infinity>() /
           expected.template lpNorm<Eigen::Infinity>();
}

template <typename T>
void CheckAgainstWholeBlock() {
    TaskScheduler scheduler(3);
    const test::IslandBuilder<T> builder = Island<T>(11, 8.0);
    const IslandOperators<T> ops = builder.Build();
    const std::unique_ptr<ActorPreconditioner<T>> ssor = Create(Type::ColoredSSOR, ops, 0);
    const std::unique_ptr<ActorPreconditioner<T>> ilu = Create(Type::ILU0, ops, 1);
    const std::unique_ptr<ActorPreconditioner<T>> amg = Create(Type::AMG, ops, 0);
    ASSERT_NE((dynamic_cast<ColoredSSORActorPrec<T, 3>*>(ssor.get())), nullptr);
    ASSERT_NE((dynamic_cast<ILU0ActorPrec<T, 4>*>(ilu.get())), nullptr);
    const auto* amgKind = dynamic_cast<AMGActorPrec<T, 3>*>(amg.get());
    ASSERT_NE(amgKind, nullptr);
    EXPECT_EQ(ssor->GetType(), Type::ColoredSSOR);
    EXPECT_EQ(ilu->GetType(), Type::ILU0);
    EXPECT_EQ(amg->GetType(), Type::AMG);

    const BlockSparseMatrix<T, 3> square3 = Assembled<T, 3>(builder, 0);
    const BlockSparseMatrix<T, 4> square4 = Assembled<T, 4>(builder, 1);
    const krylov::ColoredSSORPrec<BlockSparseMatrix<T, 3>> wholeSsor(square3, T(1));
    const krylov::RelaxedILUPrec<BlockSparseMatrix<T, 4>> wholeIlu(square4, 0, T(0));
    const Vec<T> x3 = test::RandomDense<T>(12, 1, 5).template cast<T>();
    const Vec<T> x4 = test::RandomDense<T>(16, 1, 6).template cast<T>();
    EXPECT_LE(RelativeError<T>(Apply(*ssor, x3), Apply(wholeSsor, x3).template cast<double>()), Tolerance<T>());
    EXPECT_LE(RelativeError<T>(Apply(*ilu, x4), Apply(wholeIlu, x4).template cast<double>()), Tolerance<T>());

    // the multigrid of the copy is the one of the assembled block, with the default options
    const krylov::AMGPrec<T, 3> wholeAmg(square3);
    const krylov::AMGOptions<T> defaults{};
    EXPECT_EQ(amgKind->Multigrid().Options().smoother, defaults.smoother);
    EXPECT_EQ(amgKind->Multigrid().Options().relaxationFactor, defaults.relaxationFactor);
    EXPECT_EQ(amgKind->Multigrid().FinestMatrix()._v.data(), amgKind->Copy()._v.data());
    ASSERT_EQ(amgKind->Multigrid().Levels().size(), wholeAmg.Levels().size());
    EXPECT_LE(RelativeError<T>(Apply(*amg, x3), Apply(wholeAmg, x3).template cast<double>()), Tolerance<T>());

    // no fill on a block tridiagonal pattern: ILU0 is the exact block LU of the actor's square
    const EigenDense dense4 = builder.Dense().block(12, 12, 16, 16);
    const Eigen::VectorXd exact = dense4.partialPivLu().solve(x4.template cast<double>());
    EXPECT_LE(RelativeError<T>(Apply(*ilu, x4), exact), Tolerance<T>());
}

TEST(BlockSparseActorKinds, EqualThePreconditionerOfTheWholeAssembledActorBlock) {
    CheckAgainstWholeBlock<float>();
    CheckAgainstWholeBlock<double>();
}

template <typename T>
void CheckRefresh() {
    TaskScheduler scheduler(2);
    const test::IslandBuilder<T> first = Island<T>(21, 8.0);
    const test::IslandBuilder<T> second = Island<T>(31, 9.0);
    const IslandOperators<T> before = first.Build();
    const IslandOperators<T> after = second.Build();
    const Vec<T> x3 = test::RandomDense<T>(12, 1, 7).template cast<T>();
    const Vec<T> x4 = test::RandomDense<T>(16, 1, 8).template cast<T>();
    const std::pair<Type, int> kinds[] = {{Type::ColoredSSOR, 0}, {Type::ILU0, 1}, {Type::AMG, 0}};
    for (const auto& [type, actor] : kinds) {
        const std::unique_ptr<ActorPreconditioner<T>> kept = Create(type, before, actor);
        const std::unique_ptr<ActorPreconditioner<T>> fresh = Create(type, after, actor);
        const auto& [offset, matrix] = after.GetActorMatrices()[actor];
        kept->Update(ActorPseudoMatrix<T>{offset, matrix, after.GetInteractionMatrices()});
        const Vec<T>& x = actor == 0 ? x3 : x4;
        EXPECT_EQ(Apply(*kept, x), Apply(*fresh, x)) << int(type);
    }
}

TEST(BlockSparseActorKinds, UpdateWithNewValuesEqualsAFreshObject) {
    CheckRefresh<float>();
    CheckRefresh<double>();
}

TEST(BlockSparseActorKinds, UpdateFromAnotherFormIsRefusedAndChangesNothing) {
    const test::IslandBuilder<float> builder = Island<float>(41, 8.0);
    const IslandOperators<float> ops = builder.Build();
    const struct {
        Type type;
        int actor;
        int otherActor;
        std::string message;
    } cases[] = {
        {Type::ColoredSSOR, 0, 1, "Actor matrix type not supported for colored SSOR actor preconditioner."},
        {Type::ILU0, 1, 0, "Actor matrix type not supported for ILU0 actor preconditioner."},
        {Type::AMG, 0, 1, "Actor matrix type not supported for AMG actor preconditioner."},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<ActorPreconditioner<float>> prec = Create(c.type, ops, c.actor);
        const Vec<float> x = test::RandomDense<float>(kRows[c.actor], 1, 9).cast<float>();
        const Vec<float> before = Apply(*prec, x);
        test::AssertCapture capture;
        const auto& [offset, other] = ops.GetActorMatrices()[c.otherActor];
        prec->Update(ActorPseudoMatrix<float>{offset, other, ops.GetInteractionMatrices()});
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].expression, "std::holds_alternative<BSpMatrixView>(actorMatrix.actorMatrix)");
        EXPECT_EQ(Apply(*prec, x), before);
    }
}

// The actor's kind beside block Jacobi on the other actor, applied by several worker splits; the
// last split leaves workers without a row of the kind, which still take part in its barriers.
// tolerance 0 asks for the whole solve's bits.
void ExpectWorkersGiveTheWholeSolve(ActorPreconditioner<float>& kind, ActorPreconditioner<float>& other, uint32_t seed,
                                    double tolerance) {
    const PerActorPrec<float> prec({{0, 12, &kind}, {12, 16, &other}});
    EXPECT_TRUE(prec.HasConcurrentForm());
    const Vec<float> x = test::RandomDense<float>(28, 1, seed).cast<float>();
    const Vec<float> whole = Apply(prec, x);
    for (const std::vector<int>& bounds : {std::vector<int>{0, 28}, {0, 6, 12, 28}, {0, 3, 9, 12, 20, 28}}) {
        Vec<float> out = Vec<float>::Constant(28, -7.0f);
        SolveByWorkers(prec, x, out, bounds);
        if (tolerance == 0.0) {
            EXPECT_EQ(out, whole) << isize(bounds) - 1 << " workers";
        } else {
            EXPECT_LE(RelativeError<float>(out, whole.cast<double>()), tolerance) << isize(bounds) - 1 << " workers";
        }
    }
}

TEST(BlockSparseActorKinds, ColoredSsorByWorkersGivesTheWholeSolveAndIluRefusesWorkers) {
    const test::IslandBuilder<float> builder = Island<float>(51, 8.0);
    const IslandOperators<float> ops = builder.Build();
    const std::unique_ptr<ActorPreconditioner<float>> ssor = Create(Type::ColoredSSOR, ops, 0);
    const std::unique_ptr<ActorPreconditioner<float>> jacobi = Create(Type::BlockJacobi, ops, 1);
    ExpectWorkersGiveTheWholeSolve(*ssor, *jacobi, 10, 0.0);

    const Vec<float> x = test::RandomDense<float>(28, 1, 10).cast<float>();
    const std::unique_ptr<ActorPreconditioner<float>> ilu = Create(Type::ILU0, ops, 1);
    EXPECT_FALSE(PerActorPrec<float>({{0, 12, ssor.get()}, {12, 16, ilu.get()}}).HasConcurrentForm());
    Vec<float> out = Vec<float>::Constant(16, 3.0f);
    ParallelWorkerInfo info;
    info.rBegin = 0;
    info.rEnd = 16;
    test::AssertCapture capture;
    ilu->ConcurrentSolve(In<float>(x.data() + 12, 16), Out<float>(out.data(), 16), info);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"ConcurrentSolve not supported for incomplete LU preconditioner."});
    EXPECT_EQ(out, Vec<float>::Constant(16, 3.0f));
}

TEST(BlockSparseActorKinds, AmgByWorkersGivesTheWholeSolve) {
    const test::IslandBuilder<float> builder = Island<float>(61, 8.0);
    const IslandOperators<float> ops = builder.Build();
    const std::unique_ptr<ActorPreconditioner<float>> amg = Create(Type::AMG, ops, 0);
    const std::unique_ptr<ActorPreconditioner<float>> jacobi = Create(Type::BlockJacobi, ops, 1);
    // the same arithmetic per row whichever worker owns it: rounding at most
    ExpectWorkersGiveTheWholeSolve(*amg, *jacobi, 12, 1e-6);
}

}  // namespace actor_block_sparse_kinds_test
}  // namespace tavik
