/*
 * Keeps a tree of bounding spheres over contact samples in parallel arrays, where one index names
 * a node's data, its child list and its parent. The tree grows only by appending, either node by
 * node or from flat file arrays, so a parent's index is lower than those of its children. Loading
 * fixes the shape but leaves the spheres at zero. Update then derives centres and radii from the
 * current sample positions, children before parents, and has to run again after the samples move.
 */
#include <tavik_core/contact/contact_samples_bsh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavik {

// The root takes index 0 and is the one node with parent -1. Each later node goes through AddNode,
// which needs an existing parent.
ContactSamplesBsh::ContactSamplesBsh(const NodeData& root) {
    _nodesData.reserve(8);
    _nodesData.emplace_back(root);
    _children.emplace_back();
    _parents.emplace_back(-1);
}

// Returns the new node's index, or -1 for a parent out of range, in which case no array is
// touched. The three arrays must grow together, since one index addresses them all.
int32_t ContactSamplesBsh::AddNode(const NodeData& node, int32_t parentIdx) {
    TAVIK_ASSERT(parentIdx >= 0 && parentIdx < isize(_nodesData), "Invalid parent index.");
    if (parentIdx < 0 || parentIdx >= size()) return -1;
    const int32_t index = size();
    _nodesData.emplace_back(node);
    _children.emplace_back();
    _parents.emplace_back(parentIdx);
    _children[static_cast<size_t>(parentIdx)].emplace_back(index);
    if (node.sampleId >= 0) {
        // The table grows on demand and marks gaps with -1: adding sample 5 to an empty table
        // makes six entries, the first five of them -1. If two nodes carry the same sample, the
        // later one is kept.
        if (_sampleToNode.size() <= static_cast<size_t>(node.sampleId))
            _sampleToNode.resize(static_cast<size_t>(node.sampleId) + 1, -1);
        _sampleToNode[static_cast<size_t>(node.sampleId)] = index;
    }
    return index;
}

// Nodes are renumbered in visiting order, behind an added root at 0 that joins all file roots.
// With roots {0}, childrenRanges[0] = {0, 2} and children {1, 2}, file nodes 0, 1, 2 become nodes
// 1, 2, 3.
ContactSamplesBsh ContactSamplesBsh::LoadFromNumpyArrays(Span<const int32_t> children,
                                                         Span<const NdArray<int, 2>> childrenRanges, Span<int32_t> ids,
                                                         Span<int32_t> roots) {
    ContactSamplesBsh bsh(NodeData{});
    // explicit stack of (file node, parent node), popped in pre-order: children pushed in reverse
    std::vector<std::pair<int, int>> stack;
    for (size_t r = roots.size(); r-- > 0;) stack.emplace_back(roots[r], 0);
    while (!stack.empty()) {
        const auto [fileNode, parent] = stack.back();
        stack.pop_back();
        const int32_t id = ids[static_cast<size_t>(fileNode)];
        const int32_t node = bsh.AddNode(NodeData{id < 0 ? -1 : id, 0.0f, {}}, parent);
        const NdArray<int, 2>& range = childrenRanges[static_cast<size_t>(fileNode)];
        // The range is half open, so equal ends mean a leaf and push nothing.
        for (int c = range[1]; c-- > range[0];) stack.emplace_back(children[static_cast<size_t>(c)], node);
    }
    return bsh;
}

// Refits the subtree under node only. Ancestors keep their old spheres, so pass 0 to bring the
// whole tree up to date.
void ContactSamplesBsh::Update(Span<const NdArray<float, 3>> samplePositions, int node) {
    TAVIK_ASSERT(node >= 0 && node < size(), "Invalid node index.");
    if (node < 0 || node >= size()) return;
    // post-order walk with an explicit stack (a file may hold a deep chain): a node is pushed as
    // itself to expand it and as ~node to refit it once its children are done
    alignas(16) std::byte inlineBlock[4096];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    DynamicArray<int> stack(&scratch);
    stack.reserve(64);
    stack.emplace_back(node);
    while (!stack.empty()) {
        const int top = stack.back();
        stack.resize(stack.size() - 1);
        if (top >= 0) {
            // The complement is used rather than a minus sign because 0 is a valid node: ~0 is -1,
            // which can be told from 0.
            stack.emplace_back(~top);
            const DynamicArray<int>& children = _children[size_t(top)];
            for (size_t c = children.size(); c-- > 0;) stack.emplace_back(children[c]);
        } else {
            RefitNode(samplePositions, ~top);
        }
    }
}

void ContactSamplesBsh::RefitNode(Span<const NdArray<float, 3>> samplePositions, int node) {
    NodeData& n = _nodesData[size_t(node)];
    TAVIK_ASSERT(n.sampleId < isize(samplePositions), "Sample %d of node %d outside the %d sample positions",
                 n.sampleId, node, isize(samplePositions));
    const bool hasSample = n.sampleId >= 0 && n.sampleId < isize(samplePositions);
    // A node without a sample starts from zero because the mean below is summed into this same
    // centre. Without children it stays at the origin with radius 0.
    n.center = hasSample ? samplePositions[size_t(n.sampleId)] : NdArray<float, 3>{};
    const DynamicArray<int>& children = _children[size_t(node)];
    if (children.empty()) {
        n.radius = 0;
        return;
    }
    // an inner node sits at the mean of its children's centres, summed in child order
    if (!hasSample) {
        for (int child : children)
            for (int i = 0; i < 3; ++i) n.center[i] += _nodesData[size_t(child)].center[i];
        for (int i = 0; i < 3; ++i) n.center[i] /= static_cast<float>(children.size());
    }
    // r = max over children of |c_child - c| + r_child
    float radius = 0;
    for (int child : children) {
        const NodeData& c = _nodesData[size_t(child)];
        const float dx = c.center[0] - n.center[0], dy = c.center[1] - n.center[1], dz = c.center[2] - n.center[2];
        // Whole child spheres are enclosed, not just their centres: children at distances 2 and 1
        // with radii 0.5 and 2 give max(2.5, 3) = 3. The children's spheres must already be
        // current.
        radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz) + c.radius);
    }
    n.radius = radius;
}

// Numbering and child order count too, so two trees of the same shape built in another order can
// compare unequal.
bool operator==(const ContactSamplesBsh& a, const ContactSamplesBsh& b) {
    const auto same = [](const auto& x, const auto& y) { return std::ranges::equal(x, y); };
    if (!same(a._nodesData, b._nodesData) || !same(a._parents, b._parents) || !same(a._sampleToNode, b._sampleToNode) ||
        a._children.size() != b._children.size())
        return false;
    for (size_t i = 0; i < a._children.size(); ++i)
        if (!same(a._children[i], b._children[i])) return false;
    return true;
}

}  // namespace tavik
