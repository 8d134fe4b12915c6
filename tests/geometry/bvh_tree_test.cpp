/*
 * Tests the bounding volume tree over points, triangles and tetrahedra by working out its answers
 * a slower way and comparing. A shared walker checks the structure of built and refitted trees, a
 * plain recursive build serves as the model for builds on several workers, and loops over the
 * elements give the expected results of overlap queries, tree-against-tree intersection and
 * closest-element search. Inputs come from seeded generators, so a failing run repeats. Objects
 * and their coordinates are declared before the trees that read them and so outlive them.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/task_scheduler.h>

#include "support/assert_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace tavik {
namespace bvh_tree_test {

using V3 = NdArray<float, 3>;
using Vec4 = Simd<float, 4>;

// Default parameters ask for area-weighted splitting, which a point set object reports as
// unsupported, so trees over points are built with these instead.
BvhTreeParams MeanParams() {
    BvhTreeParams p;
    p.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_Mean;
    return p;
}

// The same seed gives the same points, and braces draw x, y and z in that order. The standard
// fixes the engine's sequence but not the distribution's arithmetic, so coordinates may differ
// between standard libraries and no expectation should rest on a particular one.
std::vector<V3> RandomPoints(int n, unsigned seed, float lo = -5, float hi = 5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<V3> points;
    for (int i = 0; i < n; ++i) points.push_back({u(rng), u(rng), u(rng)});
    return points;
}

// Shared faces count as enclosed, so a leaf holding one box may equal it. The comparison is
// negated as a whole so that a NaN bound makes the answer false rather than slipping through.
bool Encloses(const Aabb& outer, const Aabb& inner) {
    for (int k = 0; k < 3; ++k)
        if (!(outer.min[k] <= inner.min[k] && inner.max[k] <= outer.max[k])) return false;
    return true;
}
// The inner sphere fits when centre distance plus its radius stays within the outer radius. Merged
// radii carry rounding, hence the slack: an outer radius of 5 admits about 5.000051. The absolute
// part keeps some slack when the outer radius is 0.
bool Encloses(const Sphere& outer, const Sphere& inner) {
    const float d = std::hypot(outer.center[0] - inner.center[0], outer.center[1] - inner.center[1], outer.center[2] - inner.center[2]);
    return d + inner.radius <= outer.radius * (1 + 1e-5f) + 1e-6f;
}

// the structural invariants every built tree keeps, and every volume enclosing its elements
template <typename Bv>
void CheckTree(const BvhTree<Bv>& tree, int numElements) {
    // Sorted, the element list has to read 0, 1, 2 and so on; a lost or doubled element shifts a
    // later entry and fails here.
    std::vector<int> all(tree.GetElementIndices().begin(), tree.GetElementIndices().end());
    std::sort(all.begin(), all.end());
    for (int i = 0; i < numElements; ++i) ASSERT_EQ(all[size_t(i)], i);
    // A node missing from the levels keeps depth -1, which the parent-to-left-child comparison
    // below then catches.
    std::vector<int> depth(size_t(tree.GetNodeCount()), -1);
    for (size_t d = 0; d < tree.GetLevels().size(); ++d) {
        ASSERT_FALSE(tree.GetLevels()[d].empty());
        for (int n : tree.GetLevels()[d]) depth[size_t(n)] = int(d);
    }
    int next = 0;  // pre-order numbering
    // Held in a std::function so that the lambda can call itself. The fatal assertion inside
    // returns from the current call alone, so the callers further up go on walking.
    std::function<void(int)> walk = [&](int i) {
        ASSERT_EQ(i, next++);
        const auto& node = tree.GetNode(i);
        // Inner nodes are checked against their elements too, not just against their children. The
        // element volumes are asked of the object at this moment, so the check also holds a
        // refitted tree to the moved coordinates.
        for (int e : tree.GetElements(node)) EXPECT_TRUE(Encloses(node.bv, tree.GetObject()->GetBv(e)));
        if (node.isLeaf) {
            const auto el = tree.GetElements(node);
            EXPECT_TRUE(std::is_sorted(el.begin(), el.end()));
            return;
        }
        const auto &l = tree.GetNode(node.left), &r = tree.GetNode(node.right);
        EXPECT_EQ(l.parent, i);
        EXPECT_EQ(depth[size_t(node.left)], depth[size_t(i)] + 1);
        // The children cut the parent's range in two without gap or overlap: a parent over [0, 9)
        // split at 4 has [0, 4) on the left and [4, 9) on the right.
        EXPECT_EQ(l.elementBegin, node.elementBegin);
        EXPECT_EQ(l.elementEnd, r.elementBegin);
        EXPECT_EQ(r.elementEnd, node.elementEnd);
        walk(node.left);
        walk(node.right);
    };
    walk(0);
    // The walk counts the nodes it reaches from the root, so a node that no parent points to makes
    // the totals differ.
    EXPECT_EQ(next, tree.GetNodeCount());
}

TEST(BvhTree, SizesAndPartitionRules) {
    // one element: a root leaf
    const std::vector<V3> one{{1, 2, 3}};
    const PointSetBvhObject<Aabb> single(one);
    const BvhTree<Aabb> t1(&single, MeanParams());
    EXPECT_EQ(t1.GetNodeCount(), 1);
    EXPECT_EQ(t1.GetLeaves(), (std::vector<int>{0}));
    EXPECT_EQ(t1.GetLevels(), (std::vector<std::vector<int>>{{0}}));
    // Eight elements still fit one leaf, nine do not. A split leaves neither side empty, so both
    // sides of nine hold at most eight and the tree stops at a root and two leaves.
    for (int n : {8, 9}) {
        const std::vector<V3> points = RandomPoints(n, 3u);
        const PointSetBvhObject<Aabb> object(points);
        const BvhTree<Aabb> tree(&object, MeanParams());
        EXPECT_EQ(tree.GetNodeCount(), n == 8 ? 1 : 3);
        CheckTree(tree, n);
    }
    // all keys equal on the split axis (x, the largest extent): halved by position
    std::vector<V3> column;
    for (int i = 0; i < 12; ++i) column.push_back({0, float(i % 3) * 0.01f, 0});
    column[0][0] = 1, column[1][0] = -1;  // x spans the box but the mean is 0, the key of the other ten
    const PointSetBvhObject<Sphere> colObject(column);
    // The 1 and -1 cancel exactly in float, so the mean is exactly 0 and rounding cannot tip the
    // ten points whose key equals it to the left.
    const BvhTree<Sphere> colTree(&colObject, MeanParams());
    const auto& root = colTree.GetNode(0);
    // keys below the mean: only element 1 (x = -1); equal keys go right
    EXPECT_EQ(colTree.GetNode(root.left).elementEnd, 1);
    EXPECT_EQ(std::vector<int>(colTree.GetElements(colTree.GetNode(root.left)).begin(), colTree.GetElements(colTree.GetNode(root.left)).end()),
              (std::vector<int>{1}));
    // identical points: no key below the mean, so the split falls back to half by position
    const std::vector<V3> same(20, V3{1, 1, 1});
    const PointSetBvhObject<Aabb> sameObject(same);
    const BvhTree<Aabb> sameTree(&sameObject, MeanParams());
    // The halves of 10 are still above the leaf size, so the fallback has to work again further
    // down, to 5 and 5.
    EXPECT_EQ(sameTree.GetNode(sameTree.GetNode(0).left).elementEnd, 10);
    CheckTree(sameTree, 20);
}

TEST(BvhTree, MaxDepthBoundsTheTree) {
    const std::vector<V3> points = RandomPoints(200, 9u);
    const PointSetBvhObject<Aabb> object(points);
    BvhTreeParams params = MeanParams();
    // The limit counts levels with the root included: three levels hold at most 1, 2 and 4 nodes.
    // With 200 points the four nodes at the bottom become leaves although they hold far more than
    // eight elements between them.
    params.maxDepth = 3;
    const BvhTree<Aabb> tree(&object, params);
    EXPECT_EQ(tree.GetLevels().size(), 3u);
    EXPECT_EQ(tree.GetLeaves().size(), 4u);
    CheckTree(tree, 200);
}

// The box tree as the top-down build makes it, one node after the other through the object's
// volumes, with the standard library's partition by key < split value.
struct ReferenceTree {
    std::vector<BvhTree<Aabb>::Node> nodes;
    // The caller fills the elements with 0 to n-1 before the build, which then reorders them in
    // place. Leaves are listed as they are reached, left to right.
    std::vector<int> elements, leaves;
    std::vector<std::vector<int>> levels;
};

// Builds the subtree over elements [begin, end), which must not be empty, and returns the index of
// its root. The node is appended before its children, which gives the pre-order numbering.
int BuildReference(ReferenceTree& t, const BvhObject<Aabb>& object, bool areaWeighted, int parent, int begin, int end,
                   int depth) {
    // The index is kept rather than a reference, because the recursive calls append to the same
    // vector and may move its nodes.
    const int index = int(t.nodes.size());
    t.nodes.push_back({});
    t.nodes.back().parent = parent;
    t.nodes.back().elementBegin = begin;
    t.nodes.back().elementEnd = end;
    if (t.levels.size() <= size_t(depth)) t.levels.resize(size_t(depth) + 1);
    t.levels[size_t(depth)].push_back(index);
    const auto first = t.elements.begin() + begin, last = t.elements.begin() + end;
    // Depth counts from 0, so a node at depth 19 is on the twentieth level and becomes a leaf
    // whatever its size.
    if (end - begin <= 8 || depth + 1 >= 20) {
        // Starting from the first volume, not from an empty box, also carries that volume's fourth
        // floats into the result, and the later comparison of raw bytes sees them.
        Aabb u = object.GetBv(*first);
        for (auto it = first + 1; it != last; ++it) {
            const Aabb b = object.GetBv(*it);
            for (int k = 0; k < 3; ++k) u.min[k] = std::min(u.min[k], b.min[k]), u.max[k] = std::max(u.max[k], b.max[k]);
        }
        t.nodes[size_t(index)].isLeaf = true;
        t.nodes[size_t(index)].bv = u;
        t.leaves.push_back(index);
        // Sorting stays inside this leaf's range, which no other leaf shares, so the ranges of the
        // nodes above remain true.
        std::sort(first, last);
        return index;
    }
    Aabb u = object.GetBv(*first);
    float weighted[3] = {0, 0, 0}, weightSum = 0;
    // The sums run in the current element order, beginning with the first term itself. Float
    // addition depends on order, so another order could round the split value differently and send
    // an element to the other side.
    for (auto it = first; it != last; ++it) {
        const Aabb b = object.GetBv(*it);
        const float e0 = b.max[0] - b.min[0], e1 = b.max[1] - b.min[1], e2 = b.max[2] - b.min[2];
        // The weight is the surface area of the box: edges 1, 2 and 3 give 2 * (2 + 6 + 3) = 22.
        // Without area weighting the weights are 1 and the split value is the plain mean of the
        // centres.
        const float w = areaWeighted ? 2 * (e0 * e1 + e1 * e2 + e2 * e0) : 1.0f;
        for (int k = 0; k < 3; ++k) {
            const float centre = (b.min[k] + b.max[k]) / 2;
            weighted[k] = it == first ? centre * w : weighted[k] + centre * w;
            u.min[k] = std::min(u.min[k], b.min[k]), u.max[k] = std::max(u.max[k], b.max[k]);
        }
        weightSum = it == first ? w : weightSum + w;
    }
    const float ex = u.max[0] - u.min[0], ey = u.max[1] - u.min[1], ez = u.max[2] - u.min[2];
    // Ties go to the lower axis. Extents (2, 2, 2) choose x and (1, 3, 3) choose y, since z must
    // be strictly larger than both others.
    const int axis = ez > std::max(ex, ey) ? 2 : ey > ex ? 1 : 0;
    const float split = weighted[axis] / weightSum;
    // The partition is not stable, and the order it leaves behind matters: it decides the summing
    // order in the children and which elements go left when a later range is halved by position.
    const auto middle = std::partition(first, last, [&](int e) {
        const Aabb b = object.GetBv(e);
        return (b.min[axis] + b.max[axis]) / 2 < split;
    });
    int leftCount = int(middle - first);
    // An empty side would give a child without elements and a sibling no smaller than its parent.
    // Halving avoids both: 9 elements become 4 and 5. A NaN split value ends here too, as no key
    // compares below it.
    if (leftCount == 0 || leftCount == end - begin) leftCount = (end - begin) / 2;
    t.nodes[size_t(index)].bv = u;
    // The left subtree is finished before the right one begins, so the right child's index is
    // known only then. Each result goes through a local, so the node is looked up after the vector
    // has stopped growing.
    const int left = BuildReference(t, object, areaWeighted, index, begin, begin + leftCount, depth + 1);
    t.nodes[size_t(index)].left = left;
    const int right = BuildReference(t, object, areaWeighted, index, begin + leftCount, end, depth + 1);
    t.nodes[size_t(index)].right = right;
    return index;
}

template <typename Bv>
bool SameBits(const Bv& a, const Bv& b) {
    // Stricter than comparing floats: 0 and -0 differ, and the fourth floats of a box count as
    // well.
    return std::memcmp(&a, &b, sizeof(Bv)) == 0;
}

// Two builds made the same tree: nodes (volumes bit for bit), numbering, elements, leaves, levels.
template <typename Bv>
void ExpectSameTree(const BvhTree<Bv>& tree, const std::vector<typename BvhTree<Bv>::Node>& nodes,
                    const std::vector<int>& elements, const std::vector<int>& leaves,
                    const std::vector<std::vector<int>>& levels) {
    // Fatal, because the loop below indexes both node lists with one counter.
    ASSERT_EQ(tree.GetNodeCount(), int(nodes.size()));
    for (int i = 0; i < tree.GetNodeCount(); ++i) {
        const auto &got = tree.GetNode(i), &want = nodes[size_t(i)];
        ASSERT_EQ(got.isLeaf, want.isLeaf) << "node " << i;
        ASSERT_EQ(got.parent, want.parent) << "node " << i;
        ASSERT_EQ(got.left, want.left) << "node " << i;
        ASSERT_EQ(got.right, want.right) << "node " << i;
        ASSERT_EQ(got.elementBegin, want.elementBegin) << "node " << i;
        ASSERT_EQ(got.elementEnd, want.elementEnd) << "node " << i;
        ASSERT_TRUE(SameBits(got.bv, want.bv)) << "node " << i;
    }
    // Passing both end iterators makes a difference in length fail as well as a difference in
    // values.
    EXPECT_TRUE(std::equal(elements.begin(), elements.end(), tree.GetElementIndices().begin(),
                           tree.GetElementIndices().end()));
    EXPECT_EQ(tree.GetLeaves(), leaves);
    EXPECT_EQ(tree.GetLevels(), levels);
}

template <typename Bv>
std::vector<typename BvhTree<Bv>::Node> NodesOf(const BvhTree<Bv>& tree) {
    std::vector<typename BvhTree<Bv>::Node> nodes;
    for (int i = 0; i < tree.GetNodeCount(); ++i) nodes.push_back(tree.GetNode(i));
    return nodes;
}

// Trees large enough that their subtrees are built on several threads, with clusters of equal
// keys that split by position: the tree of the one-node-after-the-other build at every worker
// count, closest elements included.
TEST(BvhTree, BuildOnWorkersMakesTheOneThreadTree) {
    std::vector<V3> x = RandomPoints(3 * 8000, 31u);
    // a quarter of the triangles on one spot, and points repeated
    for (size_t i = 0; i < x.size() / 4; ++i) x[i] = x[i % 3];
    std::vector<NdArray<int, 3>> tris;
    // Triangles share no vertex index: triangle t owns points 3t to 3t + 2. The first 6000 points
    // repeat three positions, so triangles 0 to 1999 coincide and must be split by position.
    for (int t = 0; t < 8000; ++t) tris.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    const auto mesh = std::make_shared<const TriangularMesh>(x, tris);
    const TriangularMeshBvhObject<Aabb> triangles(mesh, {});
    const PointSetBvhObject<Aabb> points(x);
    const PointSetBvhObject<Sphere> spheres(x);
    const std::vector<V3> probes = RandomPoints(50, 32u, -6, 6);
    for (const bool onPoints : {false, true}) {
        SCOPED_TRACE(onPoints ? "points" : "triangles");
        const BvhObject<Aabb>& object = onPoints ? static_cast<const BvhObject<Aabb>&>(points) : triangles;
        const BvhTreeParams params = onPoints ? MeanParams() : BvhTreeParams{};
        ReferenceTree reference;
        reference.elements.resize(size_t(object.GetNumElements()));
        std::iota(reference.elements.begin(), reference.elements.end(), 0);
        // The flag has to match the parameters chosen above: points use the plain mean, triangles
        // the default area weighting.
        BuildReference(reference, object, !onPoints, -1, 0, object.GetNumElements(), 0);
        // Built while this test has no scheduler, as the source of the expected closest elements.
        const BvhTree<Aabb> alone(&object, params);
        std::vector<int> closest;
        for (const V3& p : probes) closest.push_back(alone.FindClosest(p, nullptr));
        for (const int workers : {0, 1, 3, 7}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers");
            std::unique_ptr<TaskScheduler> scheduler;
            // The scheduler is not handed to the tree; it just has to exist while the tree is
            // built. It is destroyed at the end of the pass, before the next worker count makes
            // its own.
            if (workers > 0) scheduler = std::make_unique<TaskScheduler>(workers);
            const BvhTree<Aabb> tree(&object, params);
            ExpectSameTree(tree, reference.nodes, reference.elements, reference.leaves, reference.levels);
            for (size_t k = 0; k < probes.size(); ++k) EXPECT_EQ(tree.FindClosest(probes[k], nullptr), closest[k]);
        }
    }
    // the sphere tree shares the build: the same at every worker count
    const BvhTree<Sphere> alone(&spheres, MeanParams());
    const std::vector<int> elements(alone.GetElementIndices().begin(), alone.GetElementIndices().end());
    for (const int workers : {1, 7}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers, spheres");
        TaskScheduler scheduler(workers);
        // The reference build handles boxes alone, so here the sphere tree built without a
        // scheduler is the model.
        ExpectSameTree(BvhTree<Sphere>(&spheres, MeanParams()), NodesOf(alone), elements, alone.GetLeaves(),
                       alone.GetLevels());
    }
}

// The overlap function passed in has to decide contact exactly as the tree does, since the results
// are compared without tolerance.
template <typename Bv>
void CheckQueriesAgainstBruteForce(const BvhObject<Bv>& object, const BvhTree<Bv>& tree, const std::vector<Bv>& queries,
                                   bool (*overlap)(const Bv&, const Bv&)) {
    const int n = object.GetNumElements();
    for (const Bv& q : queries) {
        std::vector<int> got, want;
        tree.Query(q, [&](int e) { got.push_back(e); });
        for (int e = 0; e < n; ++e)
            if (overlap(object.GetBv(e), q)) want.push_back(e);
        // The tree reports elements in the order it meets them, so they are sorted first. Being a
        // list and not a set, it also shows an element reported twice.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
    std::set<std::pair<int, int>> got, want;
    // The tree is intersected with itself and pairs are ordered: (a, a) is expected, and an
    // overlap of a and b has to arrive both as (a, b) and as (b, a).
    tree.Intersect(tree, [&](int a, int b) { EXPECT_TRUE(got.insert({a, b}).second) << "pair reported twice"; });
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            if (overlap(object.GetBv(a), object.GetBv(b))) want.insert({a, b});
    EXPECT_EQ(got, want);
}

bool BoxOverlap(const Aabb& a, const Aabb& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.min[k] <= b.max[k] && b.min[k] <= a.max[k])) return false;
    return true;
}
bool SphereOverlap(const Sphere& a, const Sphere& b) {
    // Comparing squares needs no root. Radii 1 and 2 with centres 3 apart give 9 >= 9, so touching
    // counts as overlap.
    const float r = a.radius + b.radius;
    const float dx = a.center[0] - b.center[0], dy = a.center[1] - b.center[1], dz = a.center[2] - b.center[2];
    return r * r >= (dx * dx + dy * dy) + dz * dz;
}

TEST(BvhTree, QueriesAndIntersectionsEqualABruteForce) {
    const auto [x, tris] = UniformSquareTriangularMeshData({12, 9}, {4, 3}, 1);
    auto mesh = std::make_shared<const TriangularMesh>(x, tris);
    const TriangularMeshBvhObject<Aabb> object(mesh, {});
    const BvhTree<Aabb> tree(&object, BvhTreeParams{});
    CheckTree(tree, mesh->GetNumElements());
    std::vector<Aabb> boxes;
    // A box is filled in member order: lower corner, its fourth float, upper corner, its fourth
    // float.
    for (const V3& c : RandomPoints(40, 11u, -2.5f, 2.5f)) boxes.push_back({{c[0] - 0.3f, c[1] - 0.3f, c[2] - 0.3f}, 1, {c[0] + 0.3f, c[1] + 0.3f, c[2] + 0.3f}, 1});
    // touching a triangle's corner exactly: the plane y = 0 at a vertex
    boxes.push_back({{x[5][0], 0, x[5][2]}, 1, {x[5][0] + 1, 1, x[5][2] + 1}, 1});
    CheckQueriesAgainstBruteForce<Aabb>(object, tree, boxes, BoxOverlap);

    const std::vector<V3> points = RandomPoints(150, 12u);
    const PointSetBvhObject<Sphere> spheres(points);
    const BvhTree<Sphere> sphereTree(&spheres, MeanParams());
    CheckTree(sphereTree, 150);
    std::vector<Sphere> balls;
    for (const V3& c : RandomPoints(30, 13u)) balls.push_back({c, 1.5f});
    // a ball whose surface passes exactly through point 0
    balls.push_back({{points[0][0] + 2, points[0][1], points[0][2]}, 2});
    CheckQueriesAgainstBruteForce<Sphere>(spheres, sphereTree, balls, SphereOverlap);
}

TEST(BvhTree, ClosestElementEqualsABruteForce) {
    const auto [x, t] = UniformCubeTetMeshData({4, 3, 3}, {2, 1.5f, 1.5f});
    auto tets = std::make_shared<const TetrahedralMesh>(x, t, nullptr, nullptr);
    const TetrahedralMeshBvhObject<Aabb> tetObject(tets, {});
    const BvhTree<Aabb> tetTree(&tetObject, BvhTreeParams{});
    auto surface = tets->GetBoundaryMesh();
    const TriangularMeshBvhObject<Aabb> triObject(surface, {});
    const BvhTree<Aabb> triTree(&triObject, BvhTreeParams{});
    for (const BvhObject<Aabb>* object : {static_cast<const BvhObject<Aabb>*>(&tetObject), static_cast<const BvhObject<Aabb>*>(&triObject)}) {
        const BvhTree<Aabb>& tree = object == &tetObject ? tetTree : triTree;
        for (const V3& p : RandomPoints(60, 21u, -1, 3)) {
            float want = std::numeric_limits<float>::infinity();
            int wantElement = -1;
            for (int e = 0; e < object->GetNumElements(); ++e) {
                const float d = object->GetDistanceSqr(p, e);
                if (d < want) want = d, wantElement = e;
            }
            float got = -1;
            const int element = tree.FindClosest(p, &got);
            // Exact equality is meant: skipping parts of the tree may save work but must not
            // change the distance.
            EXPECT_EQ(got, want);
            // The element is judged by its distance, not its index, because a point beyond a
            // shared vertex or edge is equally close to several elements.
            EXPECT_EQ(object->GetDistanceSqr(p, element), want);
            // among equal distances the first reached wins; the brute force's earliest is element 0 when it ties
            if (wantElement == 0) {
                EXPECT_EQ(element, 0);
            }
        }
    }
}

TEST(BvhTree, ClosestTiesKeepElementZero) {
    // four points at the same distance from the origin, element 0 among them
    const std::vector<V3> points{{1, 0, 0}, {5, 5, 5}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {3, 3, 3}, {4, 4, 4}, {-4, 4, 4},
                                 {4, -4, 4}, {4, 4, -4}};
    const PointSetBvhObject<Aabb> object(points);
    // Ten points exceed the leaf size of eight, so the tree has to split and the four tied points
    // need not share a leaf.
    const BvhTree<Aabb> tree(&object, MeanParams());
    float d = 0;
    EXPECT_EQ(tree.FindClosest({0, 0, 0}, &d), 0);
    EXPECT_EQ(d, 1.0f);
    // Point 3 is at 0.75 squared = 0.5625, while points 0 and 2 are at 1.0625. The null pointer
    // shows that the distance output may be left out.
    EXPECT_EQ(tree.FindClosest({0, 0.25f, 0}, nullptr), 3);
}

TEST(BvhTree, PointToElementDistances) {
    const Vec4 a = Vec4::Set(0, 0, 0, 0), b = Vec4::Set(1, 0, 0, 0), c = Vec4::Set(0, 1, 0, 0), d = Vec4::Set(0, 0, 1, 0);
    struct Case {
        const char* name;
        Vec4 p;
        float triangle, tetrahedron;  // squared distances to (a, b, c) and (a, b, c, d)
    };
    // For (1, 1, 0) the foot on the plane x + y + z = 1 is (2/3, 2/3, -1/3), below the face; using
    // it would give 1/3 instead of the 0.5 to the edge point (0.5, 0.5, 0). For (1, 1, 1) the foot
    // is inside the face, giving 4/3. The 9 in the first point's fourth lane must not count.
    const Case cases[] = {
        {"inside the triangle's plane and the triangle", Vec4::Set(0.25f, 0.25f, 0, 9), 0, 0},
        {"above the triangle, inside the tetrahedron", Vec4::Set(0.1f, 0.1f, 0.1f, 0), 0.01f, 0},
        {"below the triangle", Vec4::Set(0.25f, 0.25f, -2, 0), 4, 4},
        {"beyond vertex b", Vec4::Set(3, -1, 0, 0), 5, 5},
        {"beyond edge bc: the slanted face's foot lies outside it", Vec4::Set(1, 1, 0, 0), 0.5f, 0.5f},
        {"above the slanted face", Vec4::Set(1, 1, 1, 0), 1.5f, 4.0f / 3},
        {"the tetrahedron's corner d", Vec4::Set(0, 0, 1, 0), 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_NEAR(VDistancePointTriangleSqr(k.p, a, b, c)[0], k.triangle, 1e-6f);
        const Vec4 t = VDistancePointTetrahedronSqr(k.p, a, b, c, d);
        EXPECT_NEAR(t[0], k.tetrahedron, 1e-6f);
        EXPECT_EQ(t[3], t[0]);
    }
}

// The eight-lane search over a list of triangles gives each triangle the one-lane distance bit
// for bit, flat triangles included, and keeps the first of equally close ones, for every list
// length around the lane count.
TEST(BvhTree, EightTrianglesAtATimeEqualOneAtATime) {
    std::vector<V3> x = RandomPoints(40, 41u, -1, 1);
    // flat triangles: a repeated corner, three corners on a line
    x.push_back(x[0]);
    x.push_back({0, 0, 0}), x.push_back({0.5f, 0.5f, 0.5f}), x.push_back({1, 1, 1});
    std::vector<int> connectivity;
    std::mt19937 rng(43);
    for (int t = 0; t < 30; ++t)
        for (int k = 0; k < 3; ++k) connectivity.push_back(int(rng() % 40));
    // Triangle 30 is (0, 40, 1), where point 40 repeats point 0; triangle 31 is (41, 42, 43),
    // three points on a line.
    for (const int corner : {0, 40, 1, 41, 42, 43}) connectivity.push_back(corner);
    // a repeat of triangle 2 late in the list: equally close, never taken over the first
    for (int k = 0; k < 3; ++k) connectivity.push_back(connectivity[size_t(6 + k)]);
    const int numTriangles = int(connectivity.size() / 3);
    const auto lanes = [](const V3& v) { return Vec4::Set(v[0], v[1], v[2], 0); };
    for (const V3& p : RandomPoints(40, 47u, -2, 2)) {
        // Eight is the lane count, so the lengths cover a partly filled block, full blocks, and
        // full blocks with one triangle over; the full list of 33 is four blocks and one.
        for (const int count : {1, 7, 8, 9, 16, 17, numTriangles}) {
            std::vector<int> elements;
            // Stepping by 7 modulo 33 visits 2, 9, 16, 23, 30, 4 and so on without repeats.
            // Triangle 2 comes first and its copy, 32, tenth, so lists of 16 or more hold the tie
            // in different blocks.
            for (int e = 0; e < count; ++e) elements.push_back((e * 7 + 2) % numTriangles);
            int want = -1;
            float wantSqr = std::numeric_limits<float>::infinity();
            for (const int e : elements) {
                const int* t = connectivity.data() + 3 * e;
                const float d = VDistancePointTriangleSqr(lanes(p), lanes(x[size_t(t[0])]), lanes(x[size_t(t[1])]),
                                                          lanes(x[size_t(t[2])]))[0];
                // A NaN would lose the comparison below unnoticed, so flat triangles are held to a
                // real distance here.
                ASSERT_FALSE(std::isnan(d));
                if (d < wantSqr) wantSqr = d, want = e;
            }
            int got = -1;
            float gotSqr = std::numeric_limits<float>::infinity();
            FindClosestTriangle(lanes(p), x, connectivity, elements, got, gotSqr);
            EXPECT_EQ(got, want) << count;
            EXPECT_EQ(gotSqr, wantSqr) << count;
        }
    }
}

TEST(BvhTree, RefitFollowsMovedCoordinates) {
    const auto [x0, tris] = UniformSquareTriangularMeshData({10, 10}, {2, 2}, 2);
    auto mesh = std::make_shared<const TriangularMesh>(x0, tris);
    // The mesh is const, so the wave is written into a copy. It is changed in place, without
    // resizing, and z is computed from the old x before x moves by 1.
    std::vector<V3> x = x0;
    const TriangularMeshBvhObject<Aabb> object(mesh, x);
    BvhTree<Aabb> tree(&object, BvhTreeParams{});
    // a wave: volumes must grow in z and move
    for (V3& p : x) p[2] = std::sin(3 * p[0]) + 0.5f * p[1], p[0] += 1;
    // Node volumes are stored, so moved coordinates reach them through this call. The element
    // ranges and numbering must survive it, which the walker checks next.
    tree.Refit();
    CheckTree(tree, mesh->GetNumElements());
    for (int i = 0; i < tree.GetNodeCount(); ++i) {
        const auto& node = tree.GetNode(i);
        // Boxes can be compared exactly, because minima and maxima come out the same whichever way
        // they are grouped. Spheres further down are checked for enclosure with tolerance instead.
        const Aabb want = tree.ComputeNodeBv(i);
        EXPECT_EQ(node.bv.min, want.min);
        EXPECT_EQ(node.bv.max, want.max);
    }
    EXPECT_TRUE(tree.IsValid());
    // the closest-element walk sees the moved volumes
    for (const V3& p : RandomPoints(60, 33u, -1, 3)) {
        float want = std::numeric_limits<float>::infinity();
        for (int e = 0; e < object.GetNumElements(); ++e) want = std::min(want, object.GetDistanceSqr(p, e));
        float got = -1;
        tree.FindClosest(p, &got);
        EXPECT_EQ(got, want);
    }

    std::vector<V3> points = RandomPoints(100, 31u);
    const PointSetBvhObject<Sphere> sphereObject(points);
    BvhTree<Sphere> sphereTree(&sphereObject, MeanParams());
    for (V3& p : points) p[1] *= 2;
    sphereTree.Refit();
    CheckTree(sphereTree, 100);
    for (int i = 0; i < sphereTree.GetNodeCount(); ++i) {
        const auto& node = sphereTree.GetNode(i);
        // A leaf has no children to compare. For inner nodes this asks more than the walker does:
        // the parent must hold the whole child spheres, not just the elements in them.
        if (node.isLeaf) continue;
        const Sphere& l = sphereTree.GetNode(node.left).bv;
        const Sphere& r = sphereTree.GetNode(node.right).bv;
        EXPECT_TRUE(Encloses(node.bv, l));
        EXPECT_TRUE(Encloses(node.bv, r));
    }
}

TEST(BvhTree, BrokenPreconditionsAreReported) {
    // Made before the objects and trees, because the reports come from their constructors; the
    // expected list follows the order of construction.
    test::AssertCapture capture;
    const std::vector<V3> points = RandomPoints(3, 1u);
    const PointSetBvhObject<Aabb> object(points);
    const BvhTree<Aabb> areaWeighted(&object, BvhTreeParams{});
    const BvhTree<Aabb> null(nullptr, MeanParams());
    const PointSetBvhObject<Aabb> empty(Span<const V3>{});
    const BvhTree<Aabb> none(&empty, MeanParams());
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"PointSetBvhObject does not support area-weighted splitting. Use BvhSplitting::AlgorithmTopDown_Mean instead.",
                                        "Invalid BVH object supplied", "Cannot build BVH tree from empty object."}));
    int calls = 0;
    // A tree over an empty object must still answer: the query visits nothing, and the search on
    // the tree without an object returns -1.
    none.Query(Aabb{}, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(null.FindClosest({0, 0, 0}, nullptr), -1);
    auto mesh = std::make_shared<const TriangularMesh>(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<NdArray<int, 3>>{{0, 1, 2}});
    // The mesh has three vertices and the span two coordinates.
    const TriangularMeshBvhObject<Aabb> wrong(mesh, Span<const V3>(points.data(), 2));
    const TriangularMeshBvhObject<Aabb> nomesh(nullptr, {});
    EXPECT_FALSE(nomesh.IsInitialized());
    // The capture still holds the three earlier messages, so the two from the mesh objects are at
    // 3 and 4.
    const auto messages = capture.Messages();
    EXPECT_EQ(messages[3], "Invalid coordinates");
    EXPECT_EQ(messages[4], "Invalid mesh pointer");
}

}  // namespace bvh_tree_test
}  // namespace tavik
