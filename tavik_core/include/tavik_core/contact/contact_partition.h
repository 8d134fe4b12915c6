#pragma once
// Partitions of a skin's contact samples into disjoint groups that share what their contact
// Jacobians depend on: the articulated DoFs skinning the sample's face, the blending source that
// governs it. Detection keeps one result per collider and partition, and every result's Jacobian
// has one DoF row built from its partition's DoF list. Built once per skin.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/index_groups.h>
#include <tavik_core/utils/subset_map.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

namespace tavik {

// What a strategy partitions samples by; the position in a strategy list is the position of the
// group it adds to every partition.
enum class ContactPartitionStrategy : int32_t {
    Skinning = 0,  // the articulated DoFs the sample's face is skinned to; adds the DoF list
    Blending = 1,  // the blending source governing the sample's face; adds its index, -1 for none
};

// Order, hash and equality of index-group descriptors over their (firstIndex, count) pairs only.
struct IndexGroupsLess {
    // fewer groups first, then group by group, firstIndex before count
    bool operator()(const IndexGroups& a, const IndexGroups& b) const;
};
struct IndexGroupsHash {
    // xor over the groups of firstIndex ^ count, sign-extended (0 for no group)
    size_t operator()(const IndexGroups& groups) const;
};
struct IndexGroupsEqual {
    bool operator()(const IndexGroups& a, const IndexGroups& b) const;
};

using ContactPartitionGroup = std::variant<DynamicArray<int>, int>;

// Descriptor kinds of CreateContactPartitions: the per-sample descriptor type and how it compares.
struct IndexGroupsDescriptor {
    using Descriptor = IndexGroups;
    using Less = IndexGroupsLess;
    using Hash = IndexGroupsHash;
    using Equal = IndexGroupsEqual;
};
struct IdDescriptor {
    using Descriptor = int32_t;
    using Less = std::less<int32_t>;
    using Hash = std::hash<int32_t>;
    using Equal = std::equal_to<int32_t>;
};

struct ContactPartition {
    ContactPartition(SubsetMap&& samples, std::vector<ContactPartitionGroup>&& groups);

    SubsetMap samples;                          // the partition's samples of all the skin's samples
    std::vector<ContactPartitionGroup> groups;  // one per strategy, in strategy-list order
};

// One partition per distinct descriptor (samples[i] describes sample i), in descriptor order; its
// one group is the descriptor's DoF list (index groups) or the id itself.
template <typename Descriptor>
std::vector<ContactPartition> CreateContactPartitions(Span<const typename Descriptor::Descriptor> samples);
extern template std::vector<ContactPartition> CreateContactPartitions<IndexGroupsDescriptor>(Span<const IndexGroups>);
extern template std::vector<ContactPartition> CreateContactPartitions<IdDescriptor>(Span<const int32_t>);

// Every non-empty intersection of a partition of `a` with one of `b`, ordered by a's partition
// then b's, with a's groups followed by b's. Both must partition the same samples.
std::vector<ContactPartition> CombinePartitions(Span<const ContactPartition> a, Span<const ContactPartition> b);

// How a skin's nodes are skinned to the links of an articulation.
struct SkinningInfluences {
    int32_t numInfluences = 0;     // K influences per skin node
    Span<const int32_t> bones;     // [nodes x K] link of each influence: a position in linkDofs
    Span<const float> weights;     // [nodes x K] weight of each influence; 0 (also -0) excludes it
    Span<const Span<const int32_t>> linkDofs;  // per link, the articulated DoFs it moves
    int32_t numDofs = 0;           // DoFs of the articulation
};

// What a skin supplies to the strategies.
struct ContactPartitionSources {
    // per contact sample, the three skin nodes of the face that carries it
    Span<const NdArray<int, 3>> sampleFaceNodes;
    // Skinning: the influences of the skin's nodes
    SkinningInfluences skinning;
    // Blending: per blending source, its source node of each skin node (-1 for none)
    Span<const Span<const int32_t>> blendingSources;
};

// Skinning: a sample's descriptor is the runs of the sorted union of the DoFs of the links with a
// non-zero weight at its face's nodes; five runs or more become the one run of all DoFs.
std::vector<ContactPartition> CreateSkinningPartitions(Span<const NdArray<int, 3>> sampleFaceNodes,
                                                       const SkinningInfluences& skinning);
// Blending: a sample's id is the source that maps a node of its face, -1 when none does; two
// sources at one sample are a failed check (the later one is kept).
std::vector<ContactPartition> CreateBlendingPartitions(Span<const NdArray<int, 3>> sampleFaceNodes,
                                                       Span<const Span<const int32_t>> blendingSources);
// The partitions of the first strategy combined with those of each further one, in list order. An
// empty list is a failed check and gives no partition.
std::vector<ContactPartition> InitializeContactPartitions(const ContactPartitionSources& sources,
                                                          Span<const ContactPartitionStrategy> strategies);

// On a skin entity: its partitions and, per sample, the index of the partition that holds it.
struct CContactPartitions {
    explicit CContactPartitions(std::vector<ContactPartition>&& partitions);

    std::vector<ContactPartition> partitions;
    DynamicArray<int> sampleToPartition;  // [sum of the partitions' sample counts]
};

}  // namespace tavik
