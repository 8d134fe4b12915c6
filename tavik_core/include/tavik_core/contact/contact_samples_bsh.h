#pragma once
// A bounding-sphere hierarchy over an actor's contact samples, loaded from the flat arrays of a
// model file and refitted from the samples' positions. Node 0 is the root; inner nodes carry no
// sample (sample id -1). Its topology never changes after loading.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <cstdint>

namespace tavik {

class ContactSamplesBsh {
public:
    struct NodeData {
        int32_t sampleId = -1;  // the sample this node stands for, -1 for an inner node
        float radius = 0;
        NdArray<float, 3> center{};
        friend bool operator==(const NodeData&, const NodeData&) = default;
    };

    // A hierarchy of the single node `root`.
    explicit ContactSamplesBsh(const NodeData& root);

    // Appends `node` below `parentIdx` and returns its index; a node with a sample id of 0 or
    // more becomes that sample's node. A parent that does not exist is a failed check: nothing is
    // added and the result is -1.
    int32_t AddNode(const NodeData& node, int32_t parentIdx);

    // The stored hierarchy whose file node k has sample id ids[k] (inner nodes negative) and its
    // children at children[childrenRanges[k][0] .. childrenRanges[k][1] - 1], below a new root of
    // sample id -1, the file roots added depth first in the order of `roots`. Node indices follow
    // that pre-order. The arrays must describe a tree in range (the model reader checks them).
    static ContactSamplesBsh LoadFromNumpyArrays(Span<const int32_t> children, Span<const NdArray<int, 2>> childrenRanges,
                                                 Span<int32_t> ids, Span<int32_t> roots);

    // Refits the spheres of the subtree of `node` (a node index) from sample positions indexed by
    // sample id: a node with a sample sits on it, an inner node at the mean of its children's
    // centres; the radius bounds the children's spheres. A sample id beyond the positions is a
    // failed check, and its node is refitted as an inner node.
    void Update(Span<const NdArray<float, 3>> samplePositions, int node);

    // Number of nodes, at least 1.
    int32_t size() const { return static_cast<int32_t>(_nodesData.size()); }

    Span<const NodeData> GetNodes() const { return _nodesData; }
    Span<const int> GetChildren(int node) const { return _children[node]; }
    int GetParent(int node) const { return _parents[node]; }
    // The node of each sample id, -1 for an id without a node; one past the largest id added.
    Span<const int> GetSampleToNode() const { return _sampleToNode; }

    friend bool operator==(const ContactSamplesBsh&, const ContactSamplesBsh&);

private:
    // refits one node from its children, which are refitted already
    void RefitNode(Span<const NdArray<float, 3>> samplePositions, int node);

    DynamicArray<NodeData> _nodesData;
    DynamicArray<DynamicArray<int>> _children;
    DynamicArray<int> _parents;
    DynamicArray<int> _sampleToNode;
};

}  // namespace tavik
