/*
 * Checks the offsets-and-targets graph and the algorithms built on it. Graphs are written as
 * nested lists, packed by GraphFromRangeOfRanges or GraphBuilder, and unpacked again by Nodes for
 * comparison. The later tests follow the order in which the algorithms feed each other: Traverse
 * composes element and node links into an adjacency, GreedyDecompose splits its nodes into groups,
 * and AggregateElements lets the groups claim elements. Small cases fix the exact order of the
 * results, while larger ones check properties such as each node being in exactly one group.
 */
#include <gtest/gtest.h>
#include <tavik/nd_array.h>
#include <tavik_core/utils/graph.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "support/assert_capture.h"
#include "support/counting_allocator.h"

namespace tavik {
namespace graph_test {

using IntGraph = Graph<int, int, DynamicArray>;
using GraphView = Graph<int const, int const, details::SpanCI>;

std::vector<int> Offsets(const IntGraph& g) { return {g.GetOffsets().begin(), g.GetOffsets().end()}; }
std::vector<int> Targets(const IntGraph& g) { return {g.GetTargets().begin(), g.GetTargets().end()}; }

// node lists as nested vectors, the shape every expectation below is written in
std::vector<std::vector<int>> Nodes(const IntGraph& g) {
    std::vector<std::vector<int>> nodes;
    for (int i = 0; i < g.NumNodes(); ++i) nodes.emplace_back(g.NodeTargets(i).begin(), g.NodeTargets(i).end());
    return nodes;
}

IntGraph FromNodes(const std::vector<std::vector<int>>& nodes) { return GraphFromRangeOfRanges(nodes); }

// symmetric adjacency of an undirected edge list over n nodes
IntGraph Undirected(int n, const std::vector<std::pair<int, int>>& edges, bool withDiagonal = false) {
    std::vector<std::vector<int>> nodes(n);
    for (auto [a, b] : edges) {
        // An edge from a node to itself lands twice in the same list, and repeated edges stay
        // repeated.
        nodes[a].push_back(b);
        nodes[b].push_back(a);
    }
    if (withDiagonal)
        for (int i = 0; i < n; ++i) nodes[i].push_back(i);
    for (auto& node : nodes) std::sort(node.begin(), node.end());
    return FromNodes(nodes);
}

TEST(GraphTest, EmptyGraphsHaveNoNodesAndSortToThemselves) {
    IntGraph none;
    EXPECT_EQ(none.NumNodes(), 0);
    EXPECT_EQ(none.NumTargets(), 0);
    // SortTargets is called on an rvalue and returns the sorted graph. A graph with no offsets at
    // all and one with a single zero offset both have no nodes, and sorting must not turn one form
    // into the other.
    IntGraph sorted = std::move(none).SortTargets(std::less<int>());
    EXPECT_TRUE(Offsets(sorted).empty());

    DynamicArray<int> zero(1);
    IntGraph single(std::move(zero), DynamicArray<int>());
    EXPECT_EQ(single.NumNodes(), 0);
    IntGraph sortedSingle = std::move(single).SortTargets(std::less<int>());
    EXPECT_EQ(Offsets(sortedSingle), std::vector<int>{0});
}

TEST(GraphTest, SortTargetsSortsEveryNodeAndKeepsOffsetsAndAllocators) {
    // The allocators are declared outside the inner scope, so the arrays that point to them are
    // destroyed first.
    test::CountingAllocator offsetsAllocator, targetsAllocator;
    {
        DynamicArray<int> offsets(&offsetsAllocator);
        DynamicArray<int> targets(&targetsAllocator);
        for (int o : {0, 3, 3, 7}) offsets.emplace_back(o);
        for (int t : {5, 1, 3, 9, 2, 2, 0}) targets.emplace_back(t);
        IntGraph sorted = IntGraph(std::move(offsets), std::move(targets)).SortTargets(std::less<int>());
        EXPECT_EQ(Offsets(sorted), (std::vector<int>{0, 3, 3, 7}));
        // The offsets cut the targets into {5, 1, 3}, {} and {9, 2, 2, 0}. Each part is sorted on
        // its own, so the 0 of the last node does not move to the front.
        EXPECT_EQ(Targets(sorted), (std::vector<int>{1, 3, 5, 0, 2, 2, 9}));
        EXPECT_EQ(sorted.GetOffsets().get_allocator(), &offsetsAllocator);
        EXPECT_EQ(sorted.GetTargets().get_allocator(), &targetsAllocator);
    }
}

TEST(GraphTest, SortTargetsGivesTheSameResultWithWorkerThreads) {
    std::mt19937 random(7);
    std::vector<std::vector<int>> nodes(3000);
    for (auto& node : nodes) {
        node.resize(random() % 20);
        for (int& t : node) t = int(random() % 1000);
    }
    auto expected = nodes;
    // Equal ints cannot be told apart, so a serial std::sort gives the one correct answer whatever
    // order the workers finish in.
    for (auto& node : expected) std::sort(node.begin(), node.end());
    for (int workers : {1, 2, 8}) {
        // The scheduler is not passed to the sort; it only has to be alive while the sort runs.
        TaskScheduler scheduler(workers);
        IntGraph sorted = FromNodes(nodes).SortTargets(std::less<int>());
        EXPECT_EQ(Nodes(sorted), expected) << workers << " workers";
    }
}

TEST(GraphTest, GraphFromRangeOfRangesKeepsOrderAndDuplicates) {
    // A range with no nodes still gives the one closing offset, unlike a default-constructed
    // graph.
    EXPECT_EQ(Offsets(GraphFromRangeOfRanges(std::vector<NdArray<int, 3>>{})), std::vector<int>{0});
    const std::vector<NdArray<int, 3>> triangles = {{0, 1, 2}, {2, 1, 3}, {4, 4, 0}};
    const IntGraph g = GraphFromRangeOfRanges(Span<const NdArray<int, 3>>(triangles));
    EXPECT_EQ(Offsets(g), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(Targets(g), (std::vector<int>{0, 1, 2, 2, 1, 3, 4, 4, 0}));
}

TEST(GraphTest, BuilderAppendsNodesAndTargets) {
    GraphBuilder<int, int> empty(0, 0);
    EXPECT_EQ(Offsets(IntGraph(std::move(empty))), std::vector<int>{0});

    GraphBuilder<int, int> builder(4, 4);
    const int values[] = {7, 8};
    // The return value is the number of nodes so far, not the index of the new one: {7, 8} becomes
    // node 0 and the call returns 1.
    EXPECT_EQ(builder.append(values, values + 2), 1);
    EXPECT_EQ(builder.append(values, values), 2);
    // AddTarget appends to the node opened last, so AddNode has to come first. A node followed at
    // once by another AddNode, or by the end, stays empty.
    builder.AddNode();
    builder.AddTarget(3);
    builder.AddTarget(1);
    builder.AddTarget(3);
    builder.AddNode();
    builder.AddNode();
    const IntGraph g(std::move(builder));
    EXPECT_EQ(Nodes(g), (std::vector<std::vector<int>>{{7, 8}, {}, {3, 1, 3}, {}, {}}));
    // Building the graph takes the builder's arrays and leaves the builder empty but still
    // readable.
    EXPECT_EQ(builder.NumTargets(), 0);
}

TEST(GraphTest, ResetTakesTheOtherGraphsArrays) {
    IntGraph a = FromNodes({{1, 2}, {0}});
    IntGraph b = FromNodes({{5}});
    b.Reset(std::move(a));
    EXPECT_EQ(Nodes(b), (std::vector<std::vector<int>>{{1, 2}, {0}}));
    // The arrays are moved, not copied, so the source ends with null data and no nodes, and the
    // old {5} of b is gone.
    EXPECT_EQ(a.NumNodes(), 0);
    EXPECT_EQ(a.GetOffsets().data(), nullptr);
    EXPECT_EQ(a.GetTargets().data(), nullptr);
}

TEST(GraphTest, ViewsReadTheOwningArrays) {
    const IntGraph g = FromNodes({{1, 2}, {}, {0}});
    const GraphView view(g);
    EXPECT_EQ(view.NumNodes(), 3);
    EXPECT_EQ(view.NumTargets(), 3);
    // Equal pointers show that a view copies nothing, so the owning graph has to outlive it.
    EXPECT_EQ(view.GetTargets().data(), g.GetTargets().data());
    const Graph<int const, int const, Span> span(g);
    EXPECT_EQ(span.NodeTargets(0)[1], 2);
}

TEST(GraphTest, WideOffsetsAndOtherTargetTypes) {
    DynamicArray<unsigned long> offsets;
    offsets = std::vector<unsigned long>{0, 2, 2, 3};
    DynamicArray<int> targets;
    targets = std::vector<int>{4, 1, 7};
    const Graph<int, unsigned long, DynamicArray> wide(std::move(offsets), std::move(targets));
    EXPECT_EQ(wide.NumNodes(), 3);
    const Graph<int const, unsigned long const, Span> view(wide);
    EXPECT_EQ(view.NodeTargets(2)[0], 7);
    EXPECT_TRUE(view.NodeTargets(1).empty());

    // This type has no comparison or arithmetic, which building and reading a graph do not need.
    struct Range {
        int first, last;
    };
    GraphBuilder<Range, int> builder(2, 2);
    builder.AddNode();
    builder.AddTarget({1, 4});
    builder.AddNode();
    builder.AddTarget({5, 9});
    const Graph<Range, int, DynamicArray> ranges(std::move(builder));
    EXPECT_EQ(ranges.NodeTargets(1)[0].last, 9);
}

TEST(TraverseTest, ComposesDistinctTargetsInOrderOfFirstReach) {
    struct Case {
        std::vector<std::vector<int>> a, b, expected;
    };
    // In the third case node 0 reaches 3 and 2 through b's node 0, then 2, 3, 3, 4 through b's
    // node 1. Only 4 is new there, so the result is {3, 2, 4}, neither sorted nor repeated.
    const Case cases[] = {
        {{}, {{1}}, {}},
        {{{0, 1}, {}}, {{}, {}}, {{}, {}}},
        // 3 reached from both targets of node 0 stands once, at its first place
        {{{0, 1}, {1}}, {{3, 2}, {2, 3, 3, 4}}, {{3, 2, 4}, {2, 3, 4}}},
        // element-to-node composed with node-to-element: each element is among its neighbours
        {{{0, 1}, {1, 2}}, {{0}, {1, 0}, {1}}, {{0, 1}, {1, 0}}},
    };
    for (const Case& c : cases) {
        const IntGraph a = FromNodes(c.a);
        const IntGraph b = FromNodes(c.b);
        EXPECT_EQ(Nodes(Traverse(a, b)), c.expected);
        EXPECT_EQ(Nodes(Traverse(GraphView(a), GraphView(b))), c.expected);
        EXPECT_EQ(Offsets(Traverse(a, FromNodes(c.b))).size(), c.expected.size() + 1);
    }
    // The result has one offset more than the first graph has nodes, even where that graph is
    // default-constructed and has no offsets itself.
    EXPECT_EQ(Offsets(Traverse(IntGraph(), FromNodes({{1}}))), std::vector<int>{0});
}

TEST(TraverseTest, TargetsOutsideTheSecondGraphAreFailedChecksAndSkipped) {
    const IntGraph b = FromNodes({{5}, {-1, 2}});
    test::AssertCapture capture;
    // node 0 reaches past b's last node and below its first; node 1 reaches a negative target of b
    const IntGraph c = Traverse(FromNodes({{2, 0, -1}, {1}}), b);
    // The 5 is kept although b has only two nodes: targets of b are refused when negative, not
    // when they exceed its node count.
    EXPECT_EQ(Nodes(c), (std::vector<std::vector<int>>{{5}, {2}}));
    // Two reports come from node 0, for 2 and -1, and one from the -1 that b's node 1 lists.
    EXPECT_EQ(capture.Reports().size(), 3u);
}

TEST(GreedyColoringTest, ColoursSmallExamples) {
    struct Case {
        IntGraph graph;
        std::vector<std::vector<int>> expected;
    };
    // Each node of the result is a colour that lists the graph's nodes in it. The path's middle
    // node holds the first colour and the two ends share the second. Adding the diagonal changes
    // nothing, as a self-link is no conflict, and four fully linked nodes need four colours.
    Case cases[] = {
        {IntGraph(), {}},
        {FromNodes({{}, {}, {}}), {{0, 1, 2}}},
        {Undirected(3, {{0, 1}, {1, 2}}), {{1}, {0, 2}}},
        {Undirected(3, {{0, 1}, {1, 2}}, true), {{1}, {0, 2}}},
        {Undirected(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}), {{0}, {1}, {2}, {3}}},
    };
    for (const Case& c : cases) {
        const IntGraph colours = GreedyColoring(GraphView(c.graph));
        EXPECT_EQ(Nodes(colours), c.expected);
    }
    EXPECT_EQ(Offsets(GreedyColoring(GraphView(IntGraph()))), std::vector<int>{0});
}

TEST(GreedyColoringTest, NoColourHoldsAdjacentNodesOfARandomSymmetricPattern) {
    std::mt19937 random(11);
    std::vector<std::pair<int, int>> edges;
    const int n = 200;
    for (int e = 0; e < 800; ++e) edges.emplace_back(int(random() % n), int(random() % n));
    const IntGraph g = Undirected(n, edges, true);
    int maxDegree = 0;
    // The degree counts the diagonal and repeated edges too, so the bound of maxDegree + 1 colours
    // is loose but still holds.
    for (int i = 0; i < n; ++i) maxDegree = std::max(maxDegree, isize(g.NodeTargets(i)));

    const IntGraph colours = GreedyColoring(GraphView(g));
    EXPECT_LE(colours.NumNodes(), maxDegree + 1);
    // The -1 marks a node not yet seen, which reveals both a node in two colours and, after the
    // loop, a node in none.
    std::vector<int> colourOf(n, -1);
    for (int c = 0; c < colours.NumNodes(); ++c) {
        EXPECT_FALSE(colours.NodeTargets(c).empty());
        EXPECT_TRUE(std::is_sorted(colours.NodeTargets(c).begin(), colours.NodeTargets(c).end()));
        for (int v : colours.NodeTargets(c)) {
            EXPECT_EQ(colourOf[v], -1) << "node " << v << " in two colours";
            colourOf[v] = c;
        }
    }
    for (int v = 0; v < n; ++v) {
        ASSERT_NE(colourOf[v], -1);
        for (int t : g.NodeTargets(v)) {
            // The pattern has a diagonal, so every node lists itself and would otherwise be
            // compared with its own colour.
            if (t == v) continue;
            EXPECT_NE(colourOf[v], colourOf[t]) << v << " and " << t;
        }
    }
}

TEST(GreedyDecomposeTest, GroupsSmallExamples) {
    const IntGraph path = Undirected(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
    std::vector<std::pair<int, int>> star;
    for (int i = 1; i <= 10; ++i) star.emplace_back(0, i);
    struct Case {
        // The table points at graphs declared outside it, so several cases can share the path
        // without copying it.
        const IntGraph* graph;
        int maxGroupSize;
        std::vector<std::vector<int>> expected;
    };
    const IntGraph starGraph = Undirected(11, star);
    const IntGraph noEdges = FromNodes({{}, {}, {}});
    // The size is not a hard cap: the star with a limit of 3 comes out as one group of 11, since
    // the hub brings all its neighbours. On the path a limit of 2 leaves node 4 in a group of its
    // own, and nodes without links are never joined.
    const Case cases[] = {
        {&path, 2, {{0, 1}, {2, 3}, {4}}},
        {&path, 5, {{0, 1, 2, 3, 4}}},
        {&path, 9, {{0, 1, 2, 3, 4}}},
        {&path, 1, {{0}, {1}, {2}, {3}, {4}}},
        {&starGraph, 3, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
        {&noEdges, 4, {{0}, {1}, {2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Nodes(GreedyDecompose(*c.graph, c.maxGroupSize)), c.expected);
}

TEST(AggregateElementsTest, GroupsClaimTheElementsOfTheirNodes) {
    // the path's four segments: node 0 uses segment 0, node 1 segments 0 and 1, ...
    const IntGraph nodeToSegments = FromNodes({{0}, {0, 1}, {1, 2}, {2, 3}, {3}});
    const IntGraph groups = FromNodes({{0, 1}, {2, 3}, {4}});
    // The first group claims segments 0 and 1. The second reaches 1, 2 and 3 but gets only 2 and
    // 3. Nothing is left for {4}, so it gives no aggregate, and three groups become two.
    EXPECT_EQ(Nodes(AggregateElements(groups, nodeToSegments, 4)), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));

    // the group of five members claims first although it comes second
    const IntGraph nodeToElements = FromNodes({{0}, {0}, {1}, {1}, {1}, {1}, {1}});
    const IntGraph mixed = FromNodes({{0, 1}, {2, 3, 4, 5, 6}});
    // Aggregates come out in the order of claiming, so element 1 of the larger group stands before
    // element 0.
    EXPECT_EQ(Nodes(AggregateElements(mixed, nodeToElements, 2)), (std::vector<std::vector<int>>{{1}, {0}}));
    const IntGraph overlapping = FromNodes({{0, 2}, {3, 4, 5, 6, 1}});
    // The larger group reaches element 1 through node 3 and element 0 through node 1, and keeps
    // that order. The group {0, 2} then finds both taken and disappears.
    EXPECT_EQ(Nodes(AggregateElements(overlapping, nodeToElements, 2)), (std::vector<std::vector<int>>{{1, 0}}));
}

TEST(AggregateElementsTest, EveryReachedElementIsInExactlyOneAggregate) {
    // a 12 x 12 grid of quads: decompose its node adjacency, then aggregate the quads
    const int n = 13;
    // With 13 nodes on a side there are 12 * 12 = 144 quads; the first lists nodes 0, 1, 13 and
    // 14.
    std::vector<std::vector<int>> quads;
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j)
            quads.push_back({i * n + j, i * n + j + 1, (i + 1) * n + j, (i + 1) * n + j + 1});
    std::vector<std::vector<int>> nodeToQuads(n * n);
    for (int q = 0; q < isize(quads); ++q)
        for (int v : quads[q]) nodeToQuads[v].push_back(q);
    const IntGraph elemToNode = FromNodes(quads);
    const IntGraph nodeToElem = FromNodes(nodeToQuads);
    // Going from node to quad to node links all nodes that share a quad, including each node with
    // itself: 4 targets at a corner of the grid and 9 inside it.
    const IntGraph adjacency = Traverse(nodeToElem, elemToNode);
    for (int maxGroupSize : {1, 6, 32, 128}) {
        const IntGraph groups = GreedyDecompose(adjacency, maxGroupSize);
        std::vector<int> seen(n * n, 0);
        for (int g = 0; g < groups.NumNodes(); ++g)
            for (int v : groups.NodeTargets(g)) ++seen[v];
        // The groups must split the nodes without gaps or overlaps, which the claim on the quads
        // below depends on.
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
        const IntGraph aggregates = AggregateElements(groups, nodeToElem, isize(quads));
        // A group whose quads are all claimed by others leaves no aggregate, so there may be fewer
        // aggregates than groups but never more.
        EXPECT_LE(aggregates.NumNodes(), groups.NumNodes());
        std::vector<int> claimed(quads.size(), 0);
        for (int a = 0; a < aggregates.NumNodes(); ++a) {
            EXPECT_FALSE(aggregates.NodeTargets(a).empty());
            for (int q : aggregates.NodeTargets(a)) ++claimed[q];
        }
        // Every quad has nodes and every node is in a group, so each quad is reached at least
        // once, and claiming must give it to one aggregate only.
        EXPECT_TRUE(std::all_of(claimed.begin(), claimed.end(), [](int c) { return c == 1; })) << maxGroupSize;
    }
}

}  // namespace graph_test
}  // namespace tavik
