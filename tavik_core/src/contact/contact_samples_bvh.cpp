/*
 * Holds a sphere tree over a private copy of the contact samples and lets it follow the samples as
 * they move. Build makes the points, the element source and the tree as one block, which copies of
 * the object may share as long as it has not been refitted. Refit first gives a shared object its
 * own block, then overwrites the points and recomputes every sphere from the leaves up without
 * changing the tree's shape. Axis-aligned boxes, one per node, are kept beside the tree to place
 * the sphere centres.
 */
#include <tavik_core/contact/contact_samples_bvh.h>

#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tavik {

namespace contact_samples_bvh {
namespace {

using V3 = NdArray<float, 3>;
using Box = NdArray<float, 6>;

// rounding of the radius must not leave a point outside
constexpr float kRadiusSlack = 1.0f + 1e-6f;

// A box stores its low corner in entries 0 to 2 and its high corner in 3 to 5, so {0, 0, 0, 2, 4,
// 6} has its centre at (1, 2, 3).
V3 Centre(const Box& b) { return {0.5f * (b[0] + b[3]), 0.5f * (b[1] + b[4]), 0.5f * (b[2] + b[5])}; }

float Distance(const V3& a, const V3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

}  // namespace
}  // namespace contact_samples_bvh

template <typename Bv>
struct ContactSamplesBvh<Bv>::Built {
    // Declaration order matters: the object is made from a span over points and the tree from a
    // pointer to the object, so destruction in reverse order takes the tree first and the points
    // last.
    DynamicArray<NdArray<float, 3>> points;
    std::unique_ptr<PointSetBvhObject<Bv>> object;
    std::unique_ptr<BvhTree<Bv>> tree;
    bool refitted = false;            // its spheres come from a refit, not from the build
    std::atomic<bool> shared{false};  // held by a copy too: read only from then on
};

template <typename Bv>
ContactSamplesBvh<Bv>::ContactSamplesBvh(Span<const NdArray<float, 3>> points) {
    Build(points);
}

template <typename Bv>
ContactSamplesBvh<Bv>::ContactSamplesBvh(const ContactSamplesBvh& other) {
    *this = other;
}

// A block is shared only while it is unrefitted. A refitted tree keeps the splits of its older
// points, so the copy builds a new one from the current points, and its shape may differ from the
// source's.
template <typename Bv>
ContactSamplesBvh<Bv>& ContactSamplesBvh<Bv>::operator=(const ContactSamplesBvh& other) {
    if (this == &other) return *this;
    if (other._built == nullptr) {
        _built.reset();
        _boxes.clear();
    } else if (!other._built->refitted) {
        // the tree as built from these points, as a build of this copy would make it
        other._built->shared.store(true, std::memory_order_relaxed);
        // _boxes may stay stale here: the shared flag makes the next Refit call Build, which sizes
        // them before they are used.
        _built = other._built;
    } else {
        const DynamicArray<NdArray<float, 3>>& points = other._built->points;
        Build(Span<const NdArray<float, 3>>(points.data(), points.size()));
    }
    return *this;
}

template <typename Bv>
ContactSamplesBvh<Bv>::~ContactSamplesBvh() = default;

template <typename Bv>
int ContactSamplesBvh<Bv>::NumSamplePoints() const {
    return _built != nullptr ? static_cast<int>(_built->points.size()) : 0;
}

// Needs a build from at least one point; otherwise there is no tree to refer to.
template <typename Bv>
const BvhTree<Bv>& ContactSamplesBvh<Bv>::GetTree() const {
    return *_built->tree;
}

// Each Build uses these same parameters, which is what lets a copy share a tree in place of
// building its own.
template <typename Bv>
BvhTreeParams ContactSamplesBvh<Bv>::TreeParams() {
    BvhTreeParams params;
    params.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_Mean;
    params.maxLeafSize = 4;
    return params;
}

template <typename Bv>
void ContactSamplesBvh<Bv>::Build(Span<const NdArray<float, 3>> points) {
    auto built = std::make_shared<Built>();
    built->points.resize(points.size());
    // The points are copied before the object is made, so that it refers to storage owned by the
    // same block and not to the caller's array.
    std::copy(points.begin(), points.end(), built->points.begin());
    built->object =
        std::make_unique<PointSetBvhObject<Bv>>(Span<const NdArray<float, 3>>(built->points.data(), built->points.size()));
    TAVIK_ASSERT(!built->points.empty(), "A contact samples' tree needs at least one sample.");
    if (!built->points.empty()) built->tree = std::make_unique<BvhTree<Bv>>(built->object.get(), TreeParams());
    _boxes.resize(built->tree != nullptr ? size_t(built->tree->GetNodeCount()) : 0);
    // The old block is replaced last. Refit passes a span over the old block's points, which must
    // stay alive until they have been copied.
    _built = std::move(built);
}

// The points must match the built ones in number and order, since leaves refer to them by index.
// On a mismatch the tree stays as it was.
template <typename Bv>
void ContactSamplesBvh<Bv>::Refit(Span<const NdArray<float, 3>> points) {
    const size_t numPoints = _built != nullptr ? _built->points.size() : 0;
    TAVIK_CHECK(points.size() == numPoints, "Refitting a contact samples' tree to another number of samples.");
    if (points.size() != numPoints || _built == nullptr || _built->tree == nullptr) return;
    // a shared tree is left to the others: this one builds its own from the same points first
    if (_built->shared.load(std::memory_order_relaxed)) {
        const DynamicArray<NdArray<float, 3>>& built = _built->points;
        // Building from the old points rather than the new ones gives the same splits an unshared
        // tree would have kept, so the result of a refit does not depend on whether a copy was
        // made.
        Build(Span<const NdArray<float, 3>>(built.data(), built.size()));
    }
    _built->refitted = true;
    // These references are taken only now, because the Build above replaces the block they point
    // into.
    DynamicArray<NdArray<float, 3>>& x = _built->points;
    BvhTree<Bv>& tree = *_built->tree;
    std::copy(points.begin(), points.end(), x.begin());
    using namespace contact_samples_bvh;
    // pre-order: every child comes after its parent, so a backward sweep meets children first
    for (int i = tree.GetNodeCount() - 1; i >= 0; --i) {
        auto& node = tree.GetNode(i);
        Box& box = _boxes[size_t(i)];
        Sphere& sphere = node.bv;
        if (node.isLeaf) {
            const Span<const int> elements = tree.GetElements(node);
            if (elements.empty()) continue;
            const V3& first = x[size_t(elements[0])];
            box = {first[0], first[1], first[2], first[0], first[1], first[2]};
            for (const int e : elements)
                for (size_t k = 0; k < 3; ++k) {
                    box[k] = std::min(box[k], x[size_t(e)][k]);
                    box[k + 3] = std::max(box[k + 3], x[size_t(e)][k]);
                }
            // The box centre is not the centre of the smallest sphere, but it is cheap, and the
            // radius is then measured to the farthest point itself. Squared distances are compared
            // so that one root per leaf is enough.
            sphere.center = Centre(box);
            float farthest = 0;
            for (const int e : elements) {
                const V3& p = x[size_t(e)];
                const float dx = p[0] - sphere.center[0], dy = p[1] - sphere.center[1], dz = p[2] - sphere.center[2];
                farthest = std::max(farthest, (dx * dx + dy * dy) + dz * dz);
            }
            sphere.radius = std::sqrt(farthest) * kRadiusSlack;
            continue;
        }
        const Box& a = _boxes[size_t(node.left)];
        const Box& b = _boxes[size_t(node.right)];
        for (size_t k = 0; k < 3; ++k) {
            box[k] = std::min(a[k], b[k]);
            box[k + 3] = std::max(a[k + 3], b[k + 3]);
        }
        sphere.center = Centre(box);
        const Sphere& l = tree.GetNode(node.left).bv;
        const Sphere& r = tree.GetNode(node.right).bv;
        // Two radii both enclose the node: one reaches around the child spheres, the other to the
        // box corners. Leaves {(0,0,0), (0,2,0)} and {(4,0,0), (4,2,0)} have radius 1 and lie 2
        // from the centre (2,1,0), which gives 3, while half the diagonal is about 2.24, so the
        // smaller one is taken.
        const float around = std::max(Distance(sphere.center, l.center) + l.radius, Distance(sphere.center, r.center) + r.radius);
        const float halfDiagonal = 0.5f * Distance({box[0], box[1], box[2]}, {box[3], box[4], box[5]});
        sphere.radius = std::min(around, halfDiagonal) * kRadiusSlack;
    }
}

// The member bodies are in this source file, so a bounding volume is usable elsewhere only if
// instantiated here. Refit binds node.bv to a Sphere, so another volume would need its own Refit
// as well.
template class ContactSamplesBvh<Sphere>;

}  // namespace tavik
