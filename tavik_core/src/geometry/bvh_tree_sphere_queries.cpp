// Overlap queries of sphere trees: the broad phase between a body's contact samples and one
// collider volume. Iterative over a stack in a first-in-last-out scratch block, so the common case
// allocates nothing but the output's growth.
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cstddef>

namespace tavik {

namespace {

using Vec4 = Simd<float, 4>;
using V3 = NdArray<float, 3>;

float Clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// |clamp(x, lo, hi) - x|^2 <= r^2
bool BoxOverlap(const V3& x, const V3& lo, const V3& hi, float r) {
    float d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const float d = Clamp(x[k], lo[k], hi[k]) - x[k];
        d2 += d * d;
    }
    return d2 <= r * r;
}

bool Overlaps(const Sphere& node, const Plane& plane) {
    const V3& n = plane.normal;
    const V3& c = node.center;
    // the plane bounds a half-space: a sphere on its negative side overlaps
    return ((n[0] * c[0] + n[1] * c[1]) + n[2] * c[2]) - plane.distance <= node.radius;
}

bool Overlaps(const Sphere& node, const Sphere& query) {
    const float r = query.radius + node.radius;
    const float dx = query.center[0] - node.center[0], dy = query.center[1] - node.center[1], dz = query.center[2] - node.center[2];
    return r * r >= (dx * dx + dy * dy) + dz * dz;
}

bool Overlaps(const Sphere& node, const Aabb& box) { return BoxOverlap(node.center, box.min, box.max, node.radius); }

bool Overlaps(const Sphere& node, const Obb& box) {
    const Vec4& t = box.transform.translation;
    const V3 u{node.center[0] - t[0], node.center[1] - t[1], node.center[2] - t[2]};
    // local = u.x r0 + u.y r1 + u.z r2: the box frame when r0..r2 are the rotation's rows
    const NdArray<Vec4, 3>& r = box.transform.rotation;
    const Vec4 local = (r[0] * Vec4(u[0]) + r[1] * Vec4(u[1])) + r[2] * Vec4(u[2]);
    const V3 h{box.halfExtents[0], box.halfExtents[1], box.halfExtents[2]};
    return BoxOverlap(V3{local[0], local[1], local[2]}, V3{-h[0], -h[1], -h[2]}, h, node.radius);
}

V3 ToGrid(const SdfBv& query, const V3& c) {
    const NdArray<Vec4, 4>& a = query.gridFromWorld;
    const Vec4 p = ((a[0] * Vec4(c[0]) + a[1] * Vec4(c[1])) + a[2] * Vec4(c[2])) + a[3];
    return {p[0], p[1], p[2]};
}

// A trilinear field of node values at most a cell's length apart along each axis (a distance
// field's) changes by at most sqrt 3 times a distance: the field at a sphere's centre, less that
// times its radius, bounds it below inside the sphere. With the radius alone (the bound of an exact
// distance) a tree culled away samples 0.5 mm from a box's grid, inside its 1 mm threshold, that a
// search without the tree found in contact, where the field blends in an edge's side plane.
constexpr float kTrilinearSlope = 1.7320508f;

// sqrt 3 r + margin >= scale * f(p'), f sampled with the Pythagorean rule; false for NaN
bool SdfOverlap(const SdfBv& query, float radius, float value) {
    return kTrilinearSlope * radius + query.margin >= query.sdf->distanceScale * value;
}

bool Overlaps(const Sphere& node, const SdfBv& query) {
    const float f = query.sdf->GetDistanceGrid()->TrilinearSampleOne(ToGrid(query, node.center),
                                                                      TrilinearSamplerOptions<GridExtrapolation::Pythagorean>{});
    return SdfOverlap(query, node.radius, f);
}

// scratch of one query: an inline block in the call's frame, heap blocks past it
template <size_t kInline>
struct Scratch {
    alignas(std::max_align_t) std::byte block[kInline + FiloAllocator::kHeaderBytes];
    FiloAllocator allocator{block, sizeof(block)};
};

}  // namespace

template <typename Bv>
template <bool kLeaves, typename QueryBv>
void BvhTree<Bv>::FindIntersectingElements(const QueryBv& query, DynamicArray<int>& out) const {
    static_assert(kLeaves, "only the leaf-level query exists");
    static_assert(std::is_same_v<Bv, Sphere>, "sphere trees only");
    constexpr bool kSdf = std::is_same_v<QueryBv, SdfBv>;
    constexpr size_t kStart = kSdf ? 16 : 1;  // nodes the traversal may start from
    constexpr size_t kInline = kSdf ? 32768 : 2048;

    out.clear();
    if (nodes.empty()) return;
    const auto appendLeaf = [&](const Node& node) {
        out.append(elementIndices.begin() + node.elementBegin, elementIndices.begin() + node.elementEnd);
    };

    // the start level: the last of the leading levels holding at most kStart nodes
    size_t s = 0;
    while (s + 1 < levels.size() && levels[s + 1].size() <= kStart) ++s;
    // leaves above it are tested one by one
    for (size_t d = 0; d < s; ++d)
        for (int i : levels[d]) {
            const Node& node = nodes[size_t(i)];
            if (node.isLeaf && Overlaps(node.bv, query)) appendLeaf(node);
        }

    Scratch<kInline> scratch;
    DynamicArray<int> stack(&scratch.allocator);
    stack.reserve(levels.size() * (kSdf ? 32 : 2));
    stack.append(levels[s].begin(), levels[s].end());

    if constexpr (!kSdf) {
        // depth first, left before right
        while (!stack.empty()) {
            const Node& node = nodes[size_t(stack.back())];
            if (!Overlaps(node.bv, query)) {
                stack.resize(stack.size() - 1);
            } else if (node.isLeaf) {
                stack.resize(stack.size() - 1);
                appendLeaf(node);
            } else {
                stack.back() = node.right;
                stack.emplace_back(node.left);
            }
        }
    } else {
        const DenseGrid3D<float>& grid = *query.sdf->GetDistanceGrid();
        constexpr int kMaxBatch = 16;
        int batch[kMaxBatch];
        V3 centres[kMaxBatch];
        float values[kMaxBatch];
        const auto push = [&](int child, size_t above) {
            // a child is expanded into its own children while the stack is short, so the next
            // batches fill up
            const Node& c = nodes[size_t(child)];
            if (stack.size() > above || c.isLeaf) {
                stack.emplace_back(child);
            } else {
                stack.emplace_back(c.right);
                stack.emplace_back(c.left);
            }
        };
        while (!stack.empty()) {
            const int len = int(std::min(stack.size(), size_t(kMaxBatch)));
            for (int e = 0; e < len; ++e) {
                batch[e] = stack[stack.size() - 1 - size_t(e)];
                centres[e] = ToGrid(query, nodes[size_t(batch[e])].bv.center);
            }
            stack.resize(stack.size() - size_t(len));
            grid.TrilinearSample(Span<const V3>(centres, size_t(len)), Span<float>(values, size_t(len)),
                                 TrilinearSamplerOptions<GridExtrapolation::Pythagorean>{});
            // the entry that was deepest in the stack first
            for (int e = len - 1; e >= 0; --e) {
                const Node& node = nodes[size_t(batch[e])];
                if (!SdfOverlap(query, node.bv.radius, values[e])) continue;
                if (node.isLeaf) {
                    appendLeaf(node);
                } else {
                    push(node.right, 13);
                    push(node.left, 14);
                }
            }
        }
    }
}

template void BvhTree<Sphere>::FindIntersectingElements<true>(const Plane&, DynamicArray<int>&) const;
template void BvhTree<Sphere>::FindIntersectingElements<true>(const Sphere&, DynamicArray<int>&) const;
template void BvhTree<Sphere>::FindIntersectingElements<true>(const Aabb&, DynamicArray<int>&) const;
template void BvhTree<Sphere>::FindIntersectingElements<true>(const Obb&, DynamicArray<int>&) const;
template void BvhTree<Sphere>::FindIntersectingElements<true>(const SdfBv&, DynamicArray<int>&) const;

}  // namespace tavik
