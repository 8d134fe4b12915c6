/*
 * Splits collision samples into partitions whose members share the same descriptor, either the DoF
 * runs they depend on through skinning or the id of a blending source. InitializeContactPartitions
 * builds one partitioning per strategy and intersects them in turn, so the samples of a resulting
 * partition agree on every strategy. Each partition carries one group per strategy, in strategy
 * order. CreateContactPartitions does the grouping for both kinds of descriptor, and
 * CContactPartitions inverts the result into a map from sample to partition.
 */
#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace tavik {
namespace contact_partition_detail {

ContactPartitionGroup MakeGroup(const IndexGroups& descriptor) { return descriptor.GetAllDofs(GetDefaultAllocator()); }
ContactPartitionGroup MakeGroup(int32_t id) { return id; }

template <typename T>
void SortUnique(std::vector<T>& values) {
    // std::unique removes only adjacent duplicates, so the sort has to come first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The descriptor of one sample: the runs of the DoFs of the links weighted at its face's nodes.
// `links` and `dofs` are the caller's scratch.
IndexGroups SkinningDescriptor(const NdArray<int, 3>& face, const SkinningInfluences& skinning, int numNodes,
                               std::vector<int32_t>& links, std::vector<int32_t>& dofs) {
    const int K = std::max(skinning.numInfluences, 0);
    links.clear();
    // without influences no node is looked up
    for (int node : face) {
        if (K == 0) continue;
        TAVIK_ASSERT(node >= 0 && node < numNodes, "Skin node %d outside the %d skinned nodes", node, numNodes);
        if (node < 0 || node >= numNodes) continue;
        for (int k = 0; k < K; ++k) {
            const size_t influence = size_t(node) * size_t(K) + size_t(k);
            // a NaN weight is not equal to 0, so it keeps its bone
            if (skinning.weights[influence] != 0.0f) links.push_back(skinning.bones[influence]);
        }
    }
    // Nodes of a face often share bones, and removing repeats here keeps a link's DoFs from being
    // appended several times. Sorting the DoFs further down makes the descriptor independent of
    // node and bone order, so samples with the same DoFs compare equal.
    SortUnique(links);
    dofs.clear();
    for (int link : links) {
        TAVIK_ASSERT(link >= 0 && link < isize(skinning.linkDofs), "Bone %d outside the %d links", link,
                     isize(skinning.linkDofs));
        if (link < 0 || link >= isize(skinning.linkDofs)) continue;
        const Span<const int32_t> linkDofs = skinning.linkDofs[size_t(link)];
        dofs.insert(dofs.end(), linkDofs.begin(), linkDofs.end());
    }
    SortUnique(dofs);
    IndexGroups groups = CreateIndexGroups(dofs, false, GetDefaultAllocator());
    // a sample scattered over five runs or more depends on the whole articulation
    if (groups.size() >= 5) {
        // Four runs are kept as they are; five are replaced by one group sized by `numDofs`. All
        // such samples then have equal descriptors and share a partition, however their runs
        // differ.
        groups.clear();
        groups.emplace_back(IndexGroup{0, 0, skinning.numDofs});
    }
    return groups;
}

std::vector<ContactPartition> StrategyPartitions(const ContactPartitionSources& sources,
                                                 ContactPartitionStrategy strategy) {
    switch (strategy) {
        case ContactPartitionStrategy::Skinning:
            return CreateSkinningPartitions(sources.sampleFaceNodes, sources.skinning);
        case ContactPartitionStrategy::Blending:
            return CreateBlendingPartitions(sources.sampleFaceNodes, sources.blendingSources);
    }
    TAVIK_ASSERT(false, "Unknown contact partition strategy %d", int(strategy));
    // no criterion: every sample in one partition, as without a blending source
    const std::vector<int32_t> none(sources.sampleFaceNodes.size(), -1);
    return CreateContactPartitions<IdDescriptor>(Span<const int32_t>(none));
}

}  // namespace contact_partition_detail

// Orders by number of runs first, then by the first run that differs, so {(9,1)} comes before
// {(0,3), (6,2)}. Equal lists return false in both directions, as the strict ordering of std::sort
// requires. It must look at the same members as IndexGroupsEqual, or distinct descriptors could
// tie and their order would be unspecified.
bool IndexGroupsLess::operator()(const IndexGroups& a, const IndexGroups& b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].firstIndex != b[i].firstIndex) return a[i].firstIndex < b[i].firstIndex;
        if (a[i].count != b[i].count) return a[i].count < b[i].count;
    }
    return false;
}

// XOR ignores the order of the runs: {(0,3), (6,2)} gives 3 ^ 4 = 7, and so does {(5,2)}. Such
// collisions cost only time, since IndexGroupsEqual decides; what matters is that equal lists hash
// alike.
size_t IndexGroupsHash::operator()(const IndexGroups& groups) const {
    int32_t hash = 0;
    for (const IndexGroup& g : groups) hash ^= g.firstIndex ^ g.count;
    return size_t(int64_t(hash));
}

bool IndexGroupsEqual::operator()(const IndexGroups& a, const IndexGroups& b) const {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const IndexGroup& x, const IndexGroup& y) {
        return x.firstIndex == y.firstIndex && x.count == y.count;
    });
}

ContactPartition::ContactPartition(SubsetMap&& samples, std::vector<ContactPartitionGroup>&& groups)
    : samples(std::move(samples)), groups(std::move(groups)) {}

// Groups samples through a hash map in one pass, then sorts the distinct descriptors so that the
// order of the partitions comes from Descriptor::Less and not from the input order. The map and
// `distinct` hold pointers into `samples`, which must stay in place during the call.
template <typename Descriptor>
std::vector<ContactPartition> CreateContactPartitions(Span<const typename Descriptor::Descriptor> samples) {
    using D = typename Descriptor::Descriptor;
    // The keys are pointers, so hashing and equality go through them to the values; otherwise
    // equal descriptors at different addresses would land in separate slots.
    struct Hash {
        size_t operator()(const D* d) const { return typename Descriptor::Hash{}(*d); }
    };
    struct Equal {
        bool operator()(const D* a, const D* b) const { return typename Descriptor::Equal{}(*a, *b); }
    };
    // distinct descriptors as first met, each with its samples (ascending, as they are visited)
    std::unordered_map<const D*, int, Hash, Equal> slotOf;
    std::vector<const D*> distinct;
    std::vector<std::vector<int>> members;
    for (int i = 0; i < isize(samples); ++i) {
        // The size of `distinct` before the push is the slot of a new descriptor. For descriptors
        // A, B, A the slots are 0, 1, 0 and the members become {0, 2} and {1}.
        const auto [it, inserted] = slotOf.try_emplace(&samples[size_t(i)], isize(distinct));
        if (inserted) {
            distinct.push_back(&samples[size_t(i)]);
            members.emplace_back();
        }
        members[size_t(it->second)].push_back(i);
    }
    std::vector<int> order(distinct.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return typename Descriptor::Less{}(*distinct[size_t(a)], *distinct[size_t(b)]);
    });
    std::vector<ContactPartition> partitions;
    partitions.reserve(distinct.size());
    size_t numSamplesAdded = 0;
    for (int slot : order) {
        const std::vector<int>& list = members[size_t(slot)];
        SubsetMap subset = SubsetMap::FromUnsortedList(list.begin(), list.end(), isize(samples));
        numSamplesAdded += subset.subset.size();
        std::vector<ContactPartitionGroup> groups;
        groups.push_back(contact_partition_detail::MakeGroup(*distinct[size_t(slot)]));
        partitions.emplace_back(std::move(subset), std::move(groups));
    }
    TAVIK_ASSERT(numSamplesAdded == samples.size(), "Total samples in the partitions don't match.");
    return partitions;
}

// The template is defined in this source file, so other files rely on these instantiations. A new
// descriptor type needs its own line here and a matching MakeGroup overload.
template std::vector<ContactPartition> CreateContactPartitions<IndexGroupsDescriptor>(Span<const IndexGroups>);
template std::vector<ContactPartition> CreateContactPartitions<IdDescriptor>(Span<const int32_t>);

// Intersects each partition of `a` with each of `b` and drops the empty results. {0,1}, {2,3}
// combined with {0,2,3}, {1} gives {0}, {1}, {2,3}. If both inputs hold every sample exactly once,
// so does the result. The groups of `a` precede those of `b`.
std::vector<ContactPartition> CombinePartitions(Span<const ContactPartition> a, Span<const ContactPartition> b) {
    std::vector<ContactPartition> combined;
    combined.reserve(a.size() * b.size());
    for (const ContactPartition& p : a) {
        for (const ContactPartition& q : b) {
            SubsetMap both = p.samples.Intersection(q.samples);
            if (both.subset.empty()) continue;
            std::vector<ContactPartitionGroup> groups;
            groups.reserve(p.groups.size() + q.groups.size());
            groups.insert(groups.end(), p.groups.begin(), p.groups.end());
            groups.insert(groups.end(), q.groups.begin(), q.groups.end());
            combined.emplace_back(std::move(both), std::move(groups));
        }
    }
    return combined;
}

std::vector<ContactPartition> CreateSkinningPartitions(Span<const NdArray<int, 3>> sampleFaceNodes,
                                                       const SkinningInfluences& skinning) {
    const size_t K = size_t(std::max(skinning.numInfluences, 0));
    // The shorter array limits the node count: 4 influences with 40 bones and 39 weights give 9
    // nodes. Without influences every sample has an empty DoF list, so all of them share one
    // descriptor.
    const int numNodes = K == 0 ? 0 : int(std::min(skinning.bones.size(), skinning.weights.size()) / K);
    std::vector<IndexGroups> descriptors;
    descriptors.reserve(sampleFaceNodes.size());
    std::vector<int32_t> links, dofs;
    for (const NdArray<int, 3>& face : sampleFaceNodes)
        descriptors.push_back(contact_partition_detail::SkinningDescriptor(face, skinning, numNodes, links, dofs));
    return CreateContactPartitions<IndexGroupsDescriptor>(Span<const IndexGroups>(descriptors));
}

std::vector<ContactPartition> CreateBlendingPartitions(Span<const NdArray<int, 3>> sampleFaceNodes,
                                                       Span<const Span<const int32_t>> blendingSources) {
    std::vector<int32_t> ids;
    ids.reserve(sampleFaceNodes.size());
    for (const NdArray<int, 3>& face : sampleFaceNodes) {
        // Stays -1 when none of the face's nodes is mapped by a source, and those samples form a
        // partition of their own. A single mapped node is enough to give the sample that source's
        // id.
        int idSoft = -1;
        for (int node : face) {
            for (int id = 0; id < isize(blendingSources); ++id) {
                const Span<const int32_t> sourceNodes = blendingSources[size_t(id)];
                // a node beyond a source's map has no node in it
                if (node < 0 || node >= isize(sourceNodes) || sourceNodes[size_t(node)] < 0) continue;
                TAVIK_ASSERT(idSoft == -1 || idSoft == id,
                             "A collision sample can't be governed by more than one soft actor");
                idSoft = id;
            }
        }
        ids.push_back(idSoft);
    }
    return CreateContactPartitions<IdDescriptor>(Span<const int32_t>(ids));
}

std::vector<ContactPartition> InitializeContactPartitions(const ContactPartitionSources& sources,
                                                          Span<const ContactPartitionStrategy> strategies) {
    TAVIK_ASSERT(!strategies.empty(), "No strategies for contact partitions");
    if (strategies.empty()) return {};
    std::vector<ContactPartition> partitions = contact_partition_detail::StrategyPartitions(sources, strategies[0]);
    for (size_t k = 1; k < strategies.size(); ++k)
        partitions =
            CombinePartitions(partitions, contact_partition_detail::StrategyPartitions(sources, strategies[k]));
    return partitions;
}

CContactPartitions::CContactPartitions(std::vector<ContactPartition>&& partitions)
    : partitions(std::move(partitions)) {
    // The constructor parameter hides the member of the same name and has already been moved from,
    // hence `this->`. The total equals the number of samples only when the partitions cover 0 to
    // total - 1 once each: {0,2} and {1} give 3 and the map {0, 1, 0}.
    size_t total = 0;
    for (const ContactPartition& p : this->partitions) total += p.samples.subset.size();
    sampleToPartition.resize(total, -1);
    for (int k = 0; k < isize(this->partitions); ++k) {
        for (int s : this->partitions[size_t(k)].samples.subset) {
            // partitions that overlap or leave gaps would place a sample beyond the map
            TAVIK_ASSERT(s >= 0 && size_t(s) < total, "Sample %d of partition %d outside the %d samples", s, k,
                         int(total));
            if (s >= 0 && size_t(s) < total) sampleToPartition[size_t(s)] = k;
        }
    }
}

}  // namespace tavik
