/*
 * Puts the claim and complete cycle of WorkState under real contention. The main thread first
 * flattens each sub-task into a list of its nodes, which the workers then only read. The workers
 * share the WorkState, a claim counter per sub-task and a busy flag per node, and the totals are
 * checked once every thread has joined.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/utils/assembly.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/tet_grid_elasticity.h"

namespace tavik {
namespace work_state_threads_test {

// Eight threads claim the sub-tasks of a tet grid and hold each for a random while: every sub-task is claimed once, and
// no node is ever inside two claimed sub-tasks at once.
TEST(WorkStateThreadsTest, EightWorkersNeverShareANode) {
    const test::TetGrid grid = test::MakeTetGrid(6);
    const NodalBasedStructure structure(Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size()));
    const int S = structure.subTaskToElem.NumNodes();
    // With a single colour no sub-task would have to wait for another, and the clash count would
    // prove little.
    ASSERT_GT(structure.colorToSubTask.NumNodes(), 1);
    std::vector<std::vector<int>> nodesOf(static_cast<size_t>(S));
    for (int s = 0; s < S; ++s) {
        // The set drops nodes shared by elements of the same sub-task: a repeated node would find
        // its own flag already raised and count as a clash.
        std::set<int> nodes;
        for (const int e : structure.subTaskToElem.NodeTargets(s))
            for (const int v : structure.elemToNode.NodeTargets(e)) nodes.insert(v);
        nodesOf[static_cast<size_t>(s)].assign(nodes.begin(), nodes.end());
    }
    WorkState state(structure);
    std::vector<std::atomic<int>> claims(static_cast<size_t>(S));
    std::vector<std::atomic<int>> busy(grid.nodes.size());
    std::atomic<int> clashes{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 random(1234u + static_cast<unsigned>(w));
            std::uniform_int_distribution<int> pause(0, 200);
            std::vector<uint64_t> local(static_cast<size_t>(state.NumWords()), 0);
            for (int s = state.Acquire(local); s != -1; s = state.Acquire(local)) {
                claims[static_cast<size_t>(s)].fetch_add(1);
                // exchange returns the old flag, so a 1 means another worker still holds a
                // sub-task with this node.
                for (const int v : nodesOf[static_cast<size_t>(s)])
                    if (busy[static_cast<size_t>(v)].exchange(1) != 0) clashes.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                // The flags must drop before Complete, which may release a waiting sub-task on the
                // same nodes to another worker.
                for (const int v : nodesOf[static_cast<size_t>(s)]) busy[static_cast<size_t>(v)].store(0);
                state.Complete(s, local);
            }
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(clashes.load(), 0);
    for (int s = 0; s < S; ++s) EXPECT_EQ(claims[static_cast<size_t>(s)].load(), 1) << "sub-task " << s;
}

}  // namespace work_state_threads_test
}  // namespace tavik
