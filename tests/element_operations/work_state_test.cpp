#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/utils/assembly.h>

#include <vector>

namespace tavik {
namespace work_state_test {

using IntGraph = Graph<int, int, DynamicArray>;

// `count` elements that share no node: one sub-task each, all ready at once.
NodalBasedStructure Disjoint(int count) {
    GraphBuilder<int, int> builder(count, 2 * count);
    for (int e = 0; e < count; ++e) {
        const int nodes[2] = {2 * e, 2 * e + 1};
        builder.append(nodes, nodes + 2);
    }
    return NodalBasedStructure(IntGraph(std::move(builder)), IntGraph());
}

// A chain of segments 0-1, 1-2, ...: neighbouring sub-tasks wait for each other.
NodalBasedStructure Chain(int count) {
    GraphBuilder<int, int> builder(count, 2 * count);
    for (int e = 0; e < count; ++e) {
        const int nodes[2] = {e, e + 1};
        builder.append(nodes, nodes + 2);
    }
    return NodalBasedStructure(IntGraph(std::move(builder)), IntGraph());
}

// Claims everything on one thread, completing each claim at once; the order of the claims.
std::vector<int> DrainInOneTask(WorkState& state) {
    std::vector<uint64_t> local(static_cast<size_t>(state.NumWords()), 0);
    std::vector<int> order;
    for (int s = state.Acquire(local); s != -1; s = state.Acquire(local)) {
        order.push_back(s);
        state.Complete(s, local);
    }
    return order;
}

TEST(WorkStateTest, EverySubTaskIsClaimedOnceThenMinusOne) {
    for (const int count : {0, 1, 63, 64, 65, 130}) {
        SCOPED_TRACE(count);
        const NodalBasedStructure structure = Disjoint(count);
        WorkState state(structure);
        EXPECT_EQ(state.NumWords(), (count + 63) / 64);
        std::vector<int> expected(static_cast<size_t>(count));
        for (int s = 0; s < count; ++s) expected[static_cast<size_t>(s)] = s;
        EXPECT_EQ(DrainInOneTask(state), expected);
        EXPECT_EQ(state.Acquire({}), -1);
    }
}

TEST(WorkStateTest, ADependentWaitsForItsPredecessors) {
    const NodalBasedStructure structure = Chain(200);
    ASSERT_GT(structure.colorToSubTask.NumNodes(), 1);
    WorkState state(structure);
    std::vector<uint64_t> local(static_cast<size_t>(state.NumWords()), 0);
    // claim every initially ready sub-task without completing any: nothing else may be handed out
    std::vector<int> held;
    const int numReady = structure.colorToSubTask.NodeTargets(0).size();
    for (int i = 0; i < numReady; ++i) held.push_back(state.Acquire(local));
    for (const int s : held) EXPECT_EQ(structure.subTaskColors[s], 0);
    // completing them makes the rest claimable, each exactly once
    for (const int s : held) state.Complete(s, local);
    std::vector<int> rest = DrainInOneTask(state);
    EXPECT_EQ(static_cast<int>(held.size() + rest.size()), structure.subTaskToElem.NumNodes());
}

TEST(WorkStateTest, ALocalCandidateClaimedElsewhereIsSkipped) {
    const NodalBasedStructure structure = Chain(200);
    WorkState state(structure);
    std::vector<uint64_t> mine(static_cast<size_t>(state.NumWords()), 0);
    std::vector<int> order = DrainInOneTask(state);
    ASSERT_EQ(static_cast<int>(order.size()), structure.subTaskToElem.NumNodes());
    // a stale candidate bit of an already claimed sub-task is dropped, and -1 follows
    WorkState second(structure);
    std::vector<uint64_t> stale(static_cast<size_t>(second.NumWords()), 0);
    const int first = second.Acquire(mine);
    stale[static_cast<size_t>(first / 64)] |= uint64_t(1) << (first % 64);
    second.Complete(first, mine);
    const int next = second.Acquire(stale);
    EXPECT_NE(next, first);
    EXPECT_EQ(stale[static_cast<size_t>(first / 64)] >> (first % 64) & 1, 0u);
}

TEST(WorkStateTest, AbortEndsEveryAcquire) {
    const NodalBasedStructure structure = Chain(200);
    WorkState state(structure);
    std::vector<uint64_t> local(static_cast<size_t>(state.NumWords()), 0);
    ASSERT_NE(state.Acquire(local), -1);
    // the claimed sub-task never completes: without the abort the next call would spin for ever
    state.Abort();
    EXPECT_EQ(state.Acquire(local), -1);
    EXPECT_EQ(state.AcquireAny(), -1);
}

}  // namespace work_state_test
}  // namespace tavik
