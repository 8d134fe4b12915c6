// The per-actor preconditioner of an island: the kinds each actor gets, their refresh in place,
// the factory's table, and the island-level application by whole vectors and by worker ranges.
#include <gtest/gtest.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actor_prec_fixture.h"
#include "island_test_support.h"
#include "support/assert_capture.h"
#include "support/block_jacobi_reference.h"
#include "support/log_capture.h"

namespace tavik {
namespace actor_preconditioner_test {

using namespace actor_prec_fixture;

// An island operator over a builder's blocks (the builder outlives it) with one owning slot per
// actor, kept here.
template <typename T>
struct SlottedIsland {
    // The slot count is read from blocks, so blocks must stay declared before slots: members are
    // initialised in declaration order.
    SlottedIsland(const test::IslandBuilder<T>& builder, std::vector<std::optional<Type>> hints = {})
        : blocks(builder.Build()), slots(blocks.GetActorMatrices().size()) {
        // Made last, once slots has its final size, because the operators keep references to its
        // elements and MakePerActorPrec fills them through these. Resizing slots afterwards would
        // leave ops referring to freed storage.
        ops.emplace(test::WithSlots(blocks, slots, std::move(hints)));
    }
    // The same blocks over other slots (kept by the caller).
    IslandOperators<T> WithSlots(std::vector<std::unique_ptr<ActorPreconditioner<T>>>& other) const {
        return test::WithSlots(blocks, other);
    }

    IslandOperators<T> blocks;
    std::vector<std::unique_ptr<ActorPreconditioner<T>>> slots;
    std::optional<IslandOperators<T>> ops;
};

// The island of the tests, its actor diagonals shifted so that every block is well conditioned.
template <typename T>
test::IslandBuilder<T> Island(uint32_t seed) {
    return test::DiagonalCouplingIsland<T>(seed, true, 12.0);
}

// z = P^-1 x with every actor's kind applied to its square of the dense island: the oracle
template <typename T>
Eigen::VectorXd Reference(const test::IslandBuilder<T>& island, const PerActorPrec<T>& prec, const Eigen::VectorXd& x) {
    Eigen::VectorXd z = Eigen::VectorXd::Zero(x.size());
    for (const auto& block : prec.GetActorBlocks()) {
        // The square comes from the assembled island, not from the actor's own matrix, so
        // interaction entries that fall on the actor's diagonal block count in the expected
        // result. For the actor at offset 12 with 24 rows it is rows and columns 12 to 35.
        const EigenDense square = island.Dense().block(block.offset, block.offset, block.numRows, block.numRows);
        const Eigen::VectorXd xa = x.segment(block.offset, block.numRows);
        // GetType cannot tell block sizes 3 and 4 apart, as both report BlockJacobi, hence the
        // casts. The fallback 1 serves scalar Jacobi, and also SymInverse, where B is not used.
        const int B = dynamic_cast<const BlockJacobiActorPrec<T, 4>*>(block.prec)   ? 4
                      : dynamic_cast<const BlockJacobiActorPrec<T, 3>*>(block.prec) ? 3
                                                                                   : 1;
        z.segment(block.offset, block.numRows) = block.prec->GetType() == Type::SymInverse
                                                     ? Eigen::VectorXd(square.inverse() * xa)
                                                     : test::BlockJacobiReference(square, B, xa);
    }
    return z;
}

// 6 x 6 float inverses of diagonally dominant blocks, summed couplings included
template <typename T>
double Tolerance() {
    return std::is_same_v<T, float> ? 1e-5 : 1e-12;
}

// The first pass checks kinds, layout and result against Reference. The second puts the same five
// objects under an island of new values and compares them with newly built ones, which catches an
// Update that leaves old values behind.
template <typename T>
void CheckDefaultsAndRefresh() {
    TaskScheduler scheduler(3);
    const test::IslandBuilder<T> first = Island<T>(1);
    SlottedIsland<T> island(first);
    const PerActorPrec<T> prec = island.ops->MakePerActorPrec();
    // The inner parentheses are needed because the comma in the template arguments would otherwise
    // split the macro's argument in two.
    EXPECT_TRUE((dynamic_cast<BlockJacobiActorPrec<T, 3>*>(island.slots[0].get()) != nullptr));
    EXPECT_TRUE((dynamic_cast<BlockJacobiActorPrec<T, 3>*>(island.slots[1].get()) != nullptr));
    EXPECT_TRUE((dynamic_cast<BlockJacobiActorPrec<T, 4>*>(island.slots[2].get()) != nullptr));
    EXPECT_TRUE((dynamic_cast<BlockJacobiActorPrec<T, 1>*>(island.slots[3].get()) != nullptr));
    EXPECT_NE(dynamic_cast<SymInverseActorPrec<T>*>(island.slots[4].get()), nullptr);
    const std::vector<Type> types = {Type::BlockJacobi, Type::BlockJacobi, Type::BlockJacobi, Type::Jacobi, Type::SymInverse};
    // Each offset is the sum of the rows before it: 12, 12 + 24 = 36, 36 + 24 = 60, 60 + 10 = 70.
    // The last actor's 6 rows bring the island to 76, the length of x below.
    const int offsets[] = {0, 12, 36, 60, 70};
    const int rows[] = {12, 24, 24, 10, 6};
    ASSERT_EQ(prec.GetActorBlocks().size(), 5u);
    for (int a = 0; a < 5; ++a) {
        const auto& block = prec.GetActorBlocks()[a];
        EXPECT_EQ(block.prec, island.slots[a].get());
        EXPECT_EQ(block.prec->GetType(), types[a]);
        EXPECT_EQ(block.offset, offsets[a]);
        EXPECT_EQ(block.numRows, rows[a]);
    }
    EXPECT_EQ(prec.GetType(), Type::PerActor);
    const Vec<T> x = test::RandomDense<T>(76, 1, 3).template cast<T>();
    const Eigen::VectorXd expected = Reference(first, prec, x.template cast<double>());
    EXPECT_LE((Apply(prec, x).template cast<double>() - expected).template lpNorm<Eigen::Infinity>(),
              Tolerance<T>() * expected.template lpNorm<Eigen::Infinity>());

    // new values on the same pattern: the same objects, refreshed as fresh ones would be
    const test::IslandBuilder<T> changed = test::DiagonalCouplingIsland<T>(40, true, 13.0);
    SlottedIsland<T> refreshedIsland(changed);
    std::vector<std::unique_ptr<ActorPreconditioner<T>>> kept(5);
    // Only ownership moves; the objects keep their addresses, so the pointers held by prec stay
    // valid and can be compared below. Once they are refreshed, prec applies the new values too,
    // so its own result has to be checked before this point.
    for (int a = 0; a < 5; ++a) kept[a] = std::move(island.slots[a]);
    const IslandOperators<T> over = refreshedIsland.WithSlots(kept);
    const PerActorPrec<T> again = over.MakePerActorPrec();
    for (int a = 0; a < 5; ++a) EXPECT_EQ(again.GetActorBlocks()[a].prec, prec.GetActorBlocks()[a].prec) << a;
    const PerActorPrec<T> fresh = refreshedIsland.ops->MakePerActorPrec();
    // Exact equality, not a tolerance: a refresh has to end in the same numbers as a new
    // construction.
    EXPECT_EQ(Apply(again, x), Apply(fresh, x));
}

TEST(PerActorPrec, EachActorGetsItsFormsDefaultAndIsRefreshedInPlace) {
    CheckDefaultsAndRefresh<float>();
    CheckDefaultsAndRefresh<double>();
}

// A hint counts while a slot is empty. Once the slot holds an object, its kind stays, and a
// different hint only triggers a report.
TEST(PerActorPrec, HintsChooseTheKindAtCreationOnly) {
    const test::IslandBuilder<float> builder = Island<float>(2);
    // The nullopt leaves actor 1 its default, block Jacobi; the other four get a kind that differs
    // from their form's default.
    SlottedIsland<float> island(builder, {Type::SymInverse, std::nullopt, Type::Jacobi, Type::SymInverse, Type::Jacobi});
    const PerActorPrec<float> prec = island.ops->MakePerActorPrec();
    const std::vector<Type> types = {Type::SymInverse, Type::BlockJacobi, Type::Jacobi, Type::SymInverse, Type::Jacobi};
    for (int a = 0; a < 5; ++a) EXPECT_EQ(island.slots[a]->GetType(), types[a]) << a;

    // a hint that disagrees with the object already there: reported, the object kept and refreshed
    std::vector<std::unique_ptr<ActorPreconditioner<float>>> slots(5);
    for (int a = 0; a < 5; ++a) slots[a] = std::move(island.slots[a]);
    ActorPreconditioner<float>* held = slots[0].get();
    std::vector<typename IslandOperators<float>::PreconditionerSlot> refs(slots.begin(), slots.end());
    // Actor 0 holds a SymInverse object while its hint asks for Jacobi. The other hints are empty
    // and cannot disagree, so exactly one report is expected.
    const IslandOperators<float> hinted(island.blocks.GetActorMatrices(), island.blocks.GetInteractionMatrices(),
                                        std::move(refs), {Type::Jacobi, {}, {}, {}, {}});
    test::AssertCapture capture;
    const PerActorPrec<float> again = hinted.MakePerActorPrec();
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].message, "Inconsistent preconditioner type.");
    // The condition's source text is compared verbatim, so renaming a variable in that check also
    // means changing this string.
    EXPECT_EQ(capture.Reports()[0].expression,
              "!hasTypeHint || *_actorPreconditionerTypeHints[aIndex] == actorPrec->GetType()");
    EXPECT_EQ(slots[0].get(), held);
    EXPECT_EQ(again.GetActorBlocks()[0].prec, held);
}

// Five actors meet four slots. The four that do exist must stay null as well, so a refusal leaves
// no partly filled set behind.
TEST(PerActorPrec, TooFewSlotsAreRefusedBeforeAnyActorIsTouched) {
    const test::IslandBuilder<float> builder = Island<float>(3);
    const IslandOperators<float> blocks = builder.Build();
    std::vector<std::unique_ptr<ActorPreconditioner<float>>> slots(4);
    std::vector<typename IslandOperators<float>::PreconditionerSlot> refs(slots.begin(), slots.end());
    const IslandOperators<float> ops(blocks.GetActorMatrices(), blocks.GetInteractionMatrices(), std::move(refs), {});
    test::AssertCapture capture;
    const PerActorPrec<float> prec = ops.MakePerActorPrec();
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"Actor preconditioners are not set. The per-actor preconditioner cannot be constructed."});
    EXPECT_TRUE(prec.GetActorBlocks().empty());
    for (const auto& slot : slots) EXPECT_EQ(slot, nullptr);
}

// what CreateActorPreconditioner makes for a type over each actor form, and what it reports
struct FactoryCase {
    Type requested;
    int actor;  // of the test island: 0 BSR3, 2 BSR4, 3 CSR, 4 dense
    Type made;
    std::string refusal;
    // Empty in each row of the table, so the test also shows that neither a grant nor a refusal
    // logs a warning.
    std::string warning;
};

// A refused request still yields an object: the actor gets the default kind of its form,
// BlockJacobi for the BSR actors, Jacobi for CSR and SymInverse for dense. AMG on actor 2, for
// example, is refused for its block size of 4 and ends as BlockJacobi.
TEST(CreateActorPreconditioner, FollowsTheTable) {
    const std::vector<FactoryCase> cases = {
        {Type::Jacobi, 0, Type::Jacobi, "", ""},
        {Type::Jacobi, 4, Type::Jacobi, "", ""},
        {Type::BlockJacobi, 2, Type::BlockJacobi, "", ""},
        {Type::SymInverse, 3, Type::SymInverse, "", ""},
        {Type::BlockJacobi, 3, Type::Jacobi, "Per-actor block Jacobi preconditioner is only enabled for block sparse actors.", ""},
        {Type::BlockJacobi, 4, Type::SymInverse, "Per-actor block Jacobi preconditioner is only enabled for block sparse actors.", ""},
        {Type::AMG, 0, Type::AMG, "", ""},
        {Type::AMG, 1, Type::AMG, "", ""},
        {Type::AMG, 2, Type::BlockJacobi,
         "Per-actor AMG preconditioner is only enabled for block sparse actors with block size of 3.", ""},
        {Type::ILU0, 2, Type::ILU0, "", ""},
        {Type::ILU0, 0, Type::BlockJacobi,
         "Per-actor ILU0 preconditioner is only enabled for block sparse actors with block size of 4.", ""},
        {Type::ColoredSSOR, 1, Type::ColoredSSOR, "", ""},
        {Type::ColoredSSOR, 3, Type::Jacobi,
         "Per-actor colored SSOR preconditioner is only enabled for block sparse actors with block size of 3.", ""},
        {Type::LU, 4, Type::SymInverse, "Per-actor preconditioner type (5) not supported.", ""},
        {Type::PerActor, 0, Type::BlockJacobi, "Per-actor preconditioner type (11) not supported.", ""},
    };
    const test::IslandBuilder<float> builder = Island<float>(4);
    const IslandOperators<float> ops = builder.Build();
    for (const FactoryCase& c : cases) {
        // New captures per case, so that a message counts for the case that caused it and not for
        // later ones.
        test::AssertCapture capture;
        test::LogCapture log;
        const auto& [offset, matrix] = ops.GetActorMatrices()[c.actor];
        const std::unique_ptr<ActorPreconditioner<float>> prec =
            CreateActorPreconditioner<float>(c.requested, offset, matrix, ops.GetInteractionMatrices());
        const std::string name = "type " + std::to_string(int(c.requested)) + " actor " + std::to_string(c.actor);
        ASSERT_NE(prec, nullptr) << name;
        EXPECT_EQ(prec->GetType(), c.made) << name;
        // Gives the resulting kind from the type and the matrix alone, and must agree with the
        // factory, fallbacks included. The captures are still active here, so this call must not
        // report the refusal a second time.
        EXPECT_EQ(BuiltActorPreconditionerType(c.requested, matrix), c.made) << name;
        EXPECT_EQ(capture.Messages(), c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal})
            << name;
        EXPECT_EQ(log.Texts(LogChannel::Warning), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << name;
    }
}

// An actor kind that records the ranges it is given; with `barrierKind` it reports ColoredSSOR and
// waits, like the coloured sweeps, until every worker of the solve has called it.
class RecordingPrec final : public ActorPreconditioner<float> {
public:
    explicit RecordingPrec(bool barrierKind) : _barrierKind(barrierKind) {}

    void Solve(InVector, OutVector) const override {}
    void ConcurrentSolve(InVector, OutVector out, const ParallelWorkerInfo& info) const override {
        {
            // The inner scope frees the mutex before the wait. Held through it, the lock would
            // stop the other workers from arriving, and a solve by several workers would run into
            // the timeout.
            std::lock_guard lock(_mutex);
            _ranges.emplace_back(info.rBegin, info.rEnd);
        }
        if (_barrierKind) {
            // The count is never reset, so one object serves a single solve of the barrier kind;
            // in a second one the workers would pass at once.
            _arrivals.fetch_add(1);
            // Turns a worker that is never called into a failed expectation after ten seconds
            // rather than a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (_arrivals.load() < info.numWorkers)
                if (std::chrono::steady_clock::now() > deadline) {
                    _timedOut = true;
                    return;
                }
        }
        // Rows here are local to the actor: the range and out both start at its first row. An
        // empty range such as {6, 6} writes nothing.
        for (int i = info.rBegin; i < info.rEnd; ++i) out(i) = 1.0f;
    }
    void Update(const ActorPseudoMatrix<float>&) override {}
    // The two kinds differ in nothing else that a caller can see before it calls ConcurrentSolve.
    Type GetType() const override { return _barrierKind ? Type::ColoredSSOR : Type::Jacobi; }

    std::vector<std::pair<int, int>> Ranges() const {
        std::lock_guard lock(_mutex);
        return _ranges;
    }
    bool TimedOut() const { return _timedOut; }

private:
    bool _barrierKind;
    // Mutable, like the records below, because ConcurrentSolve is const and is entered by several
    // threads at once.
    mutable std::mutex _mutex;
    mutable std::vector<std::pair<int, int>> _ranges;
    mutable std::atomic<int> _arrivals{0};
    mutable std::atomic<bool> _timedOut{false};
};

ParallelWorkerInfo Range(int begin, int end, int workers = 1) {
    ParallelWorkerInfo info;
    info.rBegin = begin;
    info.rEnd = end;
    info.numWorkers = workers;
    return info;
}

TEST(PerActorPrec, ConcurrentSolveClipsTheRangeToEachActorItMeets) {
    RecordingPrec first(false), second(false);
    const PerActorPrec<float> prec({{0, 12, &first}, {12, 8, &second}});
    Vec<float> x = Vec<float>::Zero(20), out = Vec<float>::Zero(20);
    // from local row 6 of the first actor to beyond it
    prec.ConcurrentSolve(In<float>(x.data(), 20), Out<float>(out.data(), 20), Range(6, 15));
    EXPECT_EQ(first.Ranges(), (std::vector<std::pair<int, int>>{{6, 12}}));
    // Island rows 12 to 14 are what [6, 15) leaves for the second actor; less its offset 12 they
    // become {0, 3}.
    EXPECT_EQ(second.Ranges(), (std::vector<std::pair<int, int>>{{0, 3}}));
    // a range meeting no actor calls nothing
    prec.ConcurrentSolve(In<float>(x.data(), 20), Out<float>(out.data(), 20), Range(20, 24));
    EXPECT_EQ(first.Ranges().size(), 1u);
    EXPECT_EQ(second.Ranges().size(), 1u);
    // an island without actors leaves out alone
    const PerActorPrec<float> empty({});
    Vec<float> untouched = Vec<float>::Constant(4, 3.0f);
    empty.Solve(In<float>(x.data(), 4), Out<float>(untouched.data(), 4));
    empty.ConcurrentSolve(In<float>(x.data(), 4), Out<float>(untouched.data(), 4), Range(0, 4));
    EXPECT_EQ(untouched, Vec<float>::Constant(4, 3.0f));
}

// PerActorPrec borrows the objects: ownership stays with the slots, so a second one can be built
// over them after the first is gone.
TEST(PerActorPrec, DestroyingItLeavesTheActorPreconditionersInTheirSlots) {
    const test::IslandBuilder<float> builder = Island<float>(5);
    SlottedIsland<float> island(builder);
    { const PerActorPrec<float> prec = island.ops->MakePerActorPrec(); }
    const Vec<float> x = test::RandomDense<float>(76, 1, 6).cast<float>();
    const PerActorPrec<float> again = island.ops->MakePerActorPrec();
    EXPECT_EQ(Apply(again, x), Apply(again, x));
    for (const auto& slot : island.slots) EXPECT_NE(slot, nullptr);
}

TEST(PerActorPrec, WorkerRangesTogetherEqualTheWholeSolve) {
    const test::IslandBuilder<float> builder = Island<float>(7);
    SlottedIsland<float> island(builder);
    const PerActorPrec<float> prec = island.ops->MakePerActorPrec();
    const Vec<float> x = test::RandomDense<float>(76, 1, 8).cast<float>();
    const Vec<float> whole = Apply(prec, x);
    for (int workers : {1, 3, 5, 8}) {
        // Differs from the -5 that Apply fills in, so a row skipped by both forms cannot pass as
        // equal.
        Vec<float> out = Vec<float>::Constant(76, -7.0f);
        SolveByWorkers(prec, x, out, GetRowRangesPerWorker(*island.ops, workers));
        EXPECT_EQ(out, whole) << workers << " workers";
    }
}

TEST(PerActorPrec, KindMeetingAtTheBarrierIsCalledByEveryWorker) {
    // worker 2's rows miss the first actor, which still waits for all three workers
    RecordingPrec barrierKind(true), plain(false);
    const PerActorPrec<float> prec({{0, 6, &barrierKind}, {6, 6, &plain}});
    const Vec<float> x = Vec<float>::Zero(12);
    Vec<float> out = Vec<float>::Zero(12);
    // Cut at 4 and 8, the first actor's six rows give {0, 4} to worker 0, {4, 6} to worker 1 and
    // the empty {6, 6} to worker 2. Without that empty call workers 0 and 1 would wait until the
    // deadline.
    SolveByWorkers(prec, x, out, {0, 4, 8, 12});
    EXPECT_FALSE(barrierKind.TimedOut());
    std::vector<std::pair<int, int>> ranges = barrierKind.Ranges();
    // The threads record in arrival order, which can change from run to run.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 4}, {4, 6}, {6, 6}}));
    // Worker 0's rows end at 4, before this actor starts at 6, and a kind without a barrier gets
    // no empty call: only workers 1 and 2 appear.
    EXPECT_EQ(plain.Ranges().size(), 2u);
    EXPECT_EQ(out.head(6), Vec<float>::Ones(6));
}

}  // namespace actor_preconditioner_test
}  // namespace tavik
