/*
 * Checks colourings that give linked nodes different colours, the bucket queue behind the removal
 * order, and the grouping of indices by assigned value. The smallest-last tests replay the removal
 * through PriorityQueue and compare it with a known sequence, then compare the colours, which are
 * handed out in the reverse of that sequence. Bad input is tested with an AssertCapture set up
 * before the call, so that a failed check is counted and the result can still be examined.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/graph_coloring.h>

#include <random>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace graph_coloring_test {

using IntGraph = Graph<int, int, DynamicArray>;

IntGraph FromNodes(const std::vector<std::vector<int>>& nodes) { return GraphFromRangeOfRanges(nodes); }
std::vector<int> Values(const DynamicArray<int>& a) { return {a.begin(), a.end()}; }
std::vector<std::vector<int>> Nodes(const IntGraph& g) {
    std::vector<std::vector<int>> nodes;
    for (int i = 0; i < g.NumNodes(); ++i) nodes.emplace_back(g.NodeTargets(i).begin(), g.NodeTargets(i).end());
    return nodes;
}

// The order in which SmallestLastColoring removes the nodes, replayed through the queue.
std::vector<int> RemovalSequence(const IntGraph& g) {
    const int n = g.NumNodes();
    // A key starts as the length of the node's target list, so a target listed twice counts twice.
    PriorityQueue queue(n, [&](int i) { return int(g.NodeTargets(i).size()); });
    std::vector<bool> queued(n, true);
    std::vector<int> sequence;
    for (int i = 0; i < n; ++i) {
        const int v = queue.Pop();
        sequence.push_back(v);
        queued[v] = false;
        // Only nodes still in the queue may have their key lowered; clearing the flag first also
        // makes a self-link have no effect.
        for (int t : g.NodeTargets(v))
            if (queued[t]) queue.DecreaseKey(t);
    }
    return sequence;
}

// The removal list is in the order of popping, while the colours are indexed by node.
struct ColouringCase {
    const char* name;
    std::vector<std::vector<int>> nodes;
    std::vector<int> removal;
    std::vector<int> colours;
};

TEST(SmallestLastColoringTest, ColoursTheSmallGraphsInSmallestLastOrder) {
    // In the path the keys start at 1, 2, 1. Node 0 pops first and lowers node 1 to key 1, then 2
    // pops before 1. Colouring backwards gives node 1 colour 0, then 2 and 0 each see only that
    // and take 1: {1, 0, 1}.
    const ColouringCase cases[] = {
        {"path", {{1}, {0, 2}, {1}}, {0, 2, 1}, {1, 0, 1}},
        {"4-cycle", {{1, 3}, {0, 2}, {1, 3}, {0, 2}}, {0, 1, 3, 2}, {0, 1, 0, 1}},
        {"star", {{1, 2, 3}, {0}, {0}, {0}}, {1, 2, 3, 0}, {0, 1, 1, 1}},
        {"complete 4", {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}}, {0, 1, 2, 3}, {3, 2, 1, 0}},
        {"isolated and self-linked", {{}, {1}}, {0, 1}, {0, 0}},
    };
    for (const ColouringCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IntGraph g = FromNodes(c.nodes);
        EXPECT_EQ(RemovalSequence(g), c.removal);
        EXPECT_EQ(Values(SmallestLastColoring(g)), c.colours);
    }
}

TEST(SmallestLastColoringTest, EmptyGraphGivesNoColoursAndAnEmptyQueue) {
    EXPECT_TRUE(SmallestLastColoring(IntGraph()).empty());
    const PriorityQueue queue(0, [](int) { return 0; });
    // With no keys to narrow it, the range stays inverted, with the minimum at the largest int and
    // the maximum at the smallest.
    EXPECT_EQ(queue.minKey, 2147483647);
    EXPECT_EQ(queue.maxKey, -2147483647 - 1);
    EXPECT_TRUE(queue.bucketStart.empty() && queue.items.empty() && queue.key.empty());
}

TEST(SmallestLastColoringTest, NoLinkedNodesShareAColourInARandomSymmetricGraph) {
    std::mt19937 rng(7);
    const int n = 300;
    std::vector<std::vector<int>> nodes(n);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int e = 0; e < 1500; ++e) {
        const int a = pick(rng), b = pick(rng);
        // A self-link would make the comparison of linked colours below fail, since a node has the
        // same colour as itself.
        if (a == b) continue;
        nodes[a].push_back(b);
        nodes[b].push_back(a);
    }
    const IntGraph g = FromNodes(nodes);
    const std::vector<int> colours = Values(SmallestLastColoring(g));
    int largestDegree = 0;
    for (int v = 0; v < n; ++v) {
        largestDegree = std::max<int>(largestDegree, int(nodes[v].size()));
        for (int t : nodes[v]) EXPECT_NE(colours[v], colours[t]) << v << " " << t;
    }
    // A node has at most largestDegree neighbours, so one of the colours 0 to largestDegree is
    // free for it. Repeated links only loosen this bound.
    for (int c : colours) EXPECT_TRUE(c >= 0 && c <= largestDegree);
}

TEST(SmallestLastColoringTest, ANodeListedTwiceDropsTwice) {
    // node 1 lists node 0 twice, and node 0 lists node 1 twice: both keys start at 2
    const IntGraph g = FromNodes({{1, 1}, {0, 0}});
    PriorityQueue queue(2, [&](int i) { return int(g.NodeTargets(i).size()); });
    EXPECT_EQ(queue.Pop(), 0);
    // One decrease for each time node 0 lists node 1 takes the key from 2 to 0, as the removal
    // loop does.
    queue.DecreaseKey(1);
    queue.DecreaseKey(1);
    EXPECT_EQ(queue.Key(1), 0);
    EXPECT_EQ(queue.minKey, 0);
    EXPECT_EQ(queue.Pop(), 1);
    EXPECT_EQ(Values(SmallestLastColoring(g)), (std::vector<int>{1, 0}));
}

TEST(SmallestLastColoringTest, AKeyNeverDropsBelowZero) {
    // only a graph that lists a link from one end drives a key below zero
    PriorityQueue queue(2, [](int i) { return i; });
    test::AssertCapture capture;
    queue.DecreaseKey(0);
    EXPECT_EQ(queue.Key(0), 0);
    EXPECT_EQ(capture.Reports().size(), 1u);
    // The refused decrease must leave the queue usable, with both nodes still popping in key
    // order.
    EXPECT_EQ(queue.Pop(), 0);
    EXPECT_EQ(queue.Pop(), 1);
}

TEST(OrderedColoringTest, TakesTheLowestColourFreeAmongColouredTargets) {
    const IntGraph g = FromNodes({{1, 2}, {0, 2}, {0, 1}, {}});
    const int order[] = {3, 2, 0, 1};
    // Node 3 takes 0, and so does 2, whose targets have no colour yet. Node 0 then sees 2 and
    // takes 1, and node 1 sees both 0 and 1 and takes 2.
    EXPECT_EQ(Values(OrderedColoring(g, Span<int const>(order, 4))), (std::vector<int>{1, 2, 0, 0}));
}

TEST(GraphFromAssignmentsTest, GroupsIndicesByValue) {
    DynamicArray<int> values;
    for (int v : {2, 0, 2}) values.emplace_back(v);
    const IntGraph g = GraphFromAssignments(values);
    // The number of groups is the largest value plus one, so the unused value 1 still has an empty
    // node.
    EXPECT_EQ(Nodes(g), (std::vector<std::vector<int>>{{1}, {}, {0, 2}}));
    const IntGraph none = GraphFromAssignments(DynamicArray<int>());
    EXPECT_EQ(Values(none.GetOffsets()), std::vector<int>{0});
    EXPECT_EQ(none.NumTargets(), 0);
    const IntGraph halved = GraphFromAssignments(values, [](int v) { return v / 2; });
    EXPECT_EQ(Nodes(halved), (std::vector<std::vector<int>>{{1}, {0, 2}}));
}

TEST(GraphFromAssignmentsTest, NegativeValuesAreAFailedCheckAndLeftOut) {
    DynamicArray<int> values;
    for (int v : {1, -3, 0}) values.emplace_back(v);
    test::AssertCapture capture;
    const IntGraph g = GraphFromAssignments(values);
    // Index 1 holds -3 and appears in no group; the others keep their original indices.
    EXPECT_EQ(Nodes(g), (std::vector<std::vector<int>>{{2}, {0}}));
    EXPECT_EQ(capture.Reports().size(), 1u);
}

}  // namespace graph_coloring_test
}  // namespace tavik
