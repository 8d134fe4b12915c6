/*
 * Checks how contact samples are split into partitions of equal descriptors, and how such splits
 * are combined. Ids or index groups go straight into CreateContactPartitions, while skin
 * influences and blending maps are first reduced to one descriptor per sample from the three nodes
 * of its face. InitializeContactPartitions runs the chosen strategies, and CombinePartitions shows
 * how two lists intersect. Describe turns each result into Expected values, so one comparison
 * covers the samples, the descriptors and the order of the partitions.
 */
#include <gtest/gtest.h>
#include <tavik_core/contact/contact_partition.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace contact_partition_test {

using List = std::vector<int>;
using Face = NdArray<int, 3>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// one group of a partition as written in the tables: a DoF list or an id
using Group = std::variant<List, int>;

// What a partition should hold: its sample indices in ascending order and one group for each list
// that was combined, in the order of combining.
struct Expected {
    List samples;
    std::vector<Group> groups;
    // Variants are equal only when they hold the same alternative, so a DoF list never matches an
    // id.
    friend bool operator==(const Expected&, const Expected&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Expected; without it a failed comparison would print raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{samples";
    for (int s : e.samples) *os << ' ' << s;
    for (const Group& g : e.groups) {
        if (const List* dofs = std::get_if<List>(&g)) {
            *os << " | dofs";
            for (int d : *dofs) *os << ' ' << d;
        } else {
            *os << " | id " << std::get<int>(g);
        }
    }
    *os << '}';
}

// Copies partitions into plain vectors, which stay valid after the partitions are gone, and checks
// on the way that each sample subset refers to a full set of numSamples.
std::vector<Expected> Describe(const std::vector<ContactPartition>& partitions, int numSamples) {
    std::vector<Expected> described;
    for (const ContactPartition& p : partitions) {
        EXPECT_EQ(p.samples.GetFullSetSize(), numSamples);
        Expected e{p.samples.subset, {}};
        for (const ContactPartitionGroup& g : p.groups) {
            if (const DynamicArray<int>* dofs = std::get_if<DynamicArray<int>>(&g))
                e.groups.emplace_back(List(dofs->begin(), dofs->end()));
            else
                e.groups.emplace_back(std::get<int>(g));
        }
        described.push_back(std::move(e));
    }
    return described;
}

// Each entry in the tables reads {sourceOffset, firstIndex, count}.
IndexGroups Groups(std::vector<IndexGroup> groups) {
    return IndexGroups(DynamicArray<IndexGroup>(groups.begin(), groups.end()));
}

TEST(IndexGroupsOrderTest, LessHashAndEqualLookAtFirstIndexAndCountOnly) {
    struct Case {
        IndexGroups a, b;
        bool less, greater, equal;
    };
    // Where the first groups tie, the next pair decides: (9, 1) comes after (8, 4) because the
    // first index is looked at before the count.
    const Case cases[] = {
        // fewer groups first, whatever the indices
        {Groups({{0, 100, 1}}), Groups({{0, 0, 1}, {1, 2, 1}}), true, false, false},
        {Groups({}), Groups({{0, 0, 1}}), true, false, false},
        // then by first index, then by count
        {Groups({{0, 3, 5}}), Groups({{0, 4, 1}}), true, false, false},
        {Groups({{0, 3, 1}}), Groups({{0, 3, 2}}), true, false, false},
        {Groups({{0, 1, 2}, {2, 9, 1}}), Groups({{0, 1, 2}, {2, 8, 4}}), false, true, false},
        // the source offset does not count
        {Groups({{5, 3, 3}, {0, 8, 1}}), Groups({{0, 3, 3}, {3, 8, 1}}), false, false, true},
        {Groups({}), Groups({}), false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexGroupsLess{}(c.a, c.b), c.less);
        EXPECT_EQ(IndexGroupsLess{}(c.b, c.a), c.greater);
        EXPECT_EQ(IndexGroupsEqual{}(c.a, c.b), c.equal);
        EXPECT_EQ(IndexGroupsEqual{}(c.b, c.a), c.equal);
        // Equal keys must hash alike or a hash container would split one partition in two. The
        // reverse is not required: the next test has an empty list and {0, 3, 3} both hashing to
        // 0.
        if (c.equal) {
            EXPECT_EQ(IndexGroupsHash{}(c.a), IndexGroupsHash{}(c.b));
        }
    }
}

TEST(IndexGroupsOrderTest, HashIsTheSignExtendedXorOfFirstIndexAndCount) {
    struct Case {
        IndexGroups groups;
        size_t hash;
    };
    // The third case is 6 ^ 2 ^ 1 ^ 1 = 4, with the source offset 7 left out. In the last, -8 ^ 1
    // = -7 is widened with its sign, so the upper bits of the hash are set.
    const Case cases[] = {
        {Groups({}), 0},
        {Groups({{0, 3, 3}}), 0},
        {Groups({{7, 6, 2}, {0, 1, 1}}), 4},
        {Groups({{0, 12, 6}, {6, 40, 1}}), size_t(12 ^ 6 ^ 40 ^ 1)},
        {Groups({{0, -8, 1}}), size_t(int64_t(-7))},
    };
    for (const Case& c : cases) EXPECT_EQ(IndexGroupsHash{}(c.groups), c.hash);
}

TEST(CreateContactPartitionsTest, IdsPartitionInAscendingOrder) {
    const std::vector<int32_t> ids = {2, -1, 0, 2, -1, 7};
    // An id of -1 is sorted like any other signed value and so comes first; samples 1 and 4 share
    // it.
    EXPECT_EQ(Describe(CreateContactPartitions<IdDescriptor>(Span<const int32_t>(ids)), 6),
              (std::vector<Expected>{{{1, 4}, {-1}}, {{2}, {0}}, {{0, 3}, {2}}, {{5}, {7}}}));
    EXPECT_TRUE(CreateContactPartitions<IdDescriptor>(Span<const int32_t>()).empty());
}

TEST(CreateContactPartitionsTest, IndexGroupsPartitionByGroupCountThenGroups) {
    std::vector<IndexGroups> descriptors;
    descriptors.push_back(Groups({{0, 0, 3}, {3, 6, 2}}));
    descriptors.push_back(Groups({{0, 50, 2}}));
    descriptors.push_back(Groups({}));
    // the same runs from another list: one partition
    descriptors.push_back(Groups({{2, 0, 3}, {0, 6, 2}}));
    descriptors.push_back(Groups({{0, 9, 1}}));
    // No groups come first, then the single groups from 9 and from 50, then the pair. The runs (0,
    // 3) and (6, 2) are written out as the DoFs 0, 1, 2, 6, 7.
    EXPECT_EQ(Describe(CreateContactPartitions<IndexGroupsDescriptor>(Span<const IndexGroups>(descriptors)), 5),
              (std::vector<Expected>{{{2}, {List{}}},
                                     {{4}, {List{9}}},
                                     {{1}, {List{50, 51}}},
                                     {{0, 3}, {List{0, 1, 2, 6, 7}}}}));
}

TEST(CombinePartitionsTest, NonEmptyIntersectionsInTheOrderOfBothLists) {
    const std::vector<int32_t> first = {0, 0, 0, 1, 1};
    const std::vector<int32_t> second = {5, 6, 7, 5, 7};
    const auto a = CreateContactPartitions<IdDescriptor>(Span<const int32_t>(first));
    const auto b = CreateContactPartitions<IdDescriptor>(Span<const int32_t>(second));
    // The first list splits the samples into {0, 1, 2} and {3, 4}, the second into {0, 3}, {1} and
    // {2, 4}. Of the six pairs, (1, 6) shares no sample and is dropped.
    EXPECT_EQ(Describe(CombinePartitions(a, b), 5), (std::vector<Expected>{{{0}, {0, 5}},
                                                                          {{1}, {0, 6}},
                                                                          {{2}, {0, 7}},
                                                                          {{3}, {1, 5}},
                                                                          {{4}, {1, 7}}}));
    // An empty list is not neutral: there is nothing to intersect with, so the result is empty
    // rather than a copy of the other list.
    EXPECT_TRUE(CombinePartitions(a, {}).empty());
}

TEST(CombinePartitionsTest, CopiedDofListsOwnTheirStorage) {
    std::vector<IndexGroups> descriptors;
    descriptors.push_back(Groups({{0, 4, 2}}));
    const auto a = CreateContactPartitions<IndexGroupsDescriptor>(Span<const IndexGroups>(descriptors));
    const std::vector<int32_t> ids = {3};
    const auto combined = CombinePartitions(a, CreateContactPartitions<IdDescriptor>(Span<const int32_t>(ids)));
    ASSERT_EQ(combined.size(), 1u);
    const auto& source = std::get<DynamicArray<int>>(a[0].groups[0]);
    const auto& copy = std::get<DynamicArray<int>>(combined[0].groups[0]);
    // The combined partitions must stay usable when the lists they came from are destroyed, so the
    // DoFs may not share a block.
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(List(copy.begin(), copy.end()), (List{4, 5}));
}

// A skin of eight nodes with two influences each over seven links of a 16-DoF articulation.
struct SkinFixture : testing::Test {
    // Node i owns entries 2i and 2i + 1 here and in weights: node 3 has link 2 with a NaN weight
    // and link 0 with weight 0.
    const std::vector<int32_t> bones = {0, 1, 0, 2, 1, 3, 2, 0, 3, 4, 5, 6, 0, 1, 1, 0};
    const std::vector<float> weights = {1.0f, 0.5f, 0.3f, 0.0f, 1.0f, -0.0f, kNaN, 0.0f,
                                        1.0f, 1.0f, 1.0f, 1.0f, 0.0f, -0.0f, 1.0f, 1.0f};
    const std::vector<List> links = {{0, 1, 2}, {6, 7}, {9, 10, 11}, {13}, {15}, {4}, {}};
    std::vector<Span<const int32_t>> linkDofs;
    const std::vector<Face> faces = {{0, 1, 2}, {6, 6, 3}, {7, 2, 6}, {6, 6, 6},
                                     {0, 3, 4}, {5, 6, 6}, {1, 1, 1}, {0, 3, 5}};

    // The spans point into links, so links is declared first and must not change afterwards.
    SkinFixture() {
        for (const List& l : links) linkDofs.emplace_back(l);
    }
    SkinningInfluences Skinning() const { return {2, bones, weights, linkDofs, 16}; }
};

TEST_F(SkinFixture, SamplesGroupByTheDofsOfTheirWeightedLinks) {
    List all(16);
    for (int d = 0; d < 16; ++d) all[size_t(d)] = d;
    // Partitions come by number of runs, then by first DoF and count, so (0, 3) precedes the whole
    // articulation (0, 16). Face 4 reaches links 0 to 4, whose DoFs form the runs 0-2, 6-7, 9-11,
    // 13 and 15; five runs are replaced by all 16 DoFs.
    EXPECT_EQ(Describe(CreateSkinningPartitions(faces, Skinning()), 8),
              (std::vector<Expected>{
                  // -0 and 0 exclude a bone: no DoF at all, before every other descriptor
                  {{3}, {List{}}},
                  // the zero weight of node 1 drops link 2
                  {{6}, {List{0, 1, 2}}},
                  // five runs depend on the whole articulation
                  {{4}, {all}},
                  // a link without DoFs adds nothing
                  {{5}, {List{4}}},
                  // a NaN weight keeps its bone
                  {{1}, {List{9, 10, 11}}},
                  // (0, 0, 3), (3, 6, 2) from links {0, 1, 2} and {6, 7}, through other nodes too
                  {{0, 2}, {List{0, 1, 2, 6, 7}}},
                  // four runs stay four runs
                  {{7}, {List{0, 1, 2, 4, 6, 7, 9, 10, 11}}},
              }));
}

TEST_F(SkinFixture, TwoStrategiesCombineDofListsWithBlendingSources) {
    const List source0 = {-1, -1, -1, -1, -1, -1, -1, 3};
    const List source1 = {-1, -1, -1, -1, 0, -1, -1, -1};
    const std::vector<Span<const int32_t>> sources = {source0, source1};
    const ContactPartitionSources inputs{faces, Skinning(), sources};
    // The order of the strategies is the order of the groups in each partition, and the first one
    // leads the sorting.
    const std::vector<ContactPartitionStrategy> strategies = {ContactPartitionStrategy::Skinning,
                                                              ContactPartitionStrategy::Blending};
    std::vector<ContactPartition> partitions = InitializeContactPartitions(inputs, strategies);
    List all(16);
    for (int d = 0; d < 16; ++d) all[size_t(d)] = d;
    // Source 0 maps node 7 and source 1 maps node 4. Samples 0 and 2 have the same DoFs, but only
    // face 2 contains node 7, so the skinning partition {0, 2} splits into source -1 and source 0.
    EXPECT_EQ(Describe(partitions, 8), (std::vector<Expected>{
                                           {{3}, {List{}, -1}},
                                           {{6}, {List{0, 1, 2}, -1}},
                                           {{4}, {all, 1}},
                                           {{5}, {List{4}, -1}},
                                           {{1}, {List{9, 10, 11}, -1}},
                                           {{0}, {List{0, 1, 2, 6, 7}, -1}},
                                           {{2}, {List{0, 1, 2, 6, 7}, 0}},
                                           {{7}, {List{0, 1, 2, 4, 6, 7, 9, 10, 11}, -1}},
                                       }));

    const CContactPartitions component(std::move(partitions));
    // The inverse of the partition lists: sample 0 sits in partition 5, sample 1 in partition 4.
    // The loop below checks the same relation from the other side.
    EXPECT_EQ(List(component.sampleToPartition.begin(), component.sampleToPartition.end()),
              (List{5, 4, 6, 0, 2, 3, 1, 7}));
    for (int k = 0; k < isize(component.partitions); ++k)
        for (int s : component.partitions[size_t(k)].samples.subset)
            EXPECT_EQ(component.sampleToPartition[size_t(s)], k);
}

TEST_F(SkinFixture, OneStrategyGivesItsOwnPartitions) {
    const ContactPartitionSources inputs{faces, Skinning(), {}};
    const std::vector<ContactPartitionStrategy> skinning = {ContactPartitionStrategy::Skinning};
    EXPECT_EQ(Describe(InitializeContactPartitions(inputs, skinning), 8),
              Describe(CreateSkinningPartitions(faces, Skinning()), 8));
}

TEST_F(SkinFixture, NodesAndBonesOutsideTheSkinningDataAreReportedAndSkipped) {
    test::AssertCapture capture;
    const std::vector<Face> outside = {{0, 8, -1}};
    const std::vector<int32_t> badBones = {0, 9, 0, 2, 1, 3, 2, 0, 3, 4, 5, 6, 0, 1, 1, 0};
    const SkinningInfluences skinning{2, badBones, weights, linkDofs, 16};
    // Nodes 8 and -1 are skipped, and so is bone 9, the second influence of node 0. Link 0 remains
    // and gives DoFs 0, 1, 2. The node messages come before the bone message although node 0
    // stands first in the face.
    EXPECT_EQ(Describe(CreateSkinningPartitions(outside, skinning), 1),
              (std::vector<Expected>{{{0}, {List{0, 1, 2}}}}));
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Skin node 8 outside the 8 skinned nodes",
                                                            "Skin node -1 outside the 8 skinned nodes",
                                                            "Bone 9 outside the 7 links"}));
}

TEST(BlendingPartitionsTest, ASampleTakesTheSourceThatMapsItsNodes) {
    const List source0 = {-1, -1, -1, -1, -1, -1};
    const List source1 = {-1, -1, -1, -1, -1, -1};
    const List source2 = {-1, 4, -1, -1, 0, -1};
    const std::vector<Span<const int32_t>> sources = {source0, source1, source2};
    const std::vector<Face> faces = {{1, 2, 3}, {0, 2, 3}, {3, 5, 4}, {2, 0, 5}};
    // The id is the index of the source, not the value in its map: node 1 maps to 4 and node 4 to
    // 0, yet both faces that hold them get id 2. Faces without a mapped node get -1.
    EXPECT_EQ(Describe(CreateBlendingPartitions(faces, sources), 4),
              (std::vector<Expected>{{{1, 3}, {-1}}, {{0, 2}, {2}}}));
}

TEST(BlendingPartitionsTest, TwoSourcesAtOneSampleAreReported) {
    const List source0 = {7, -1, -1};
    const List source1 = {-1, -1, 2};
    // a map shorter than the skin has no node for the rest
    const List source2 = {-1};
    const std::vector<Span<const int32_t>> sources = {source0, source1, source2};
    const std::vector<Face> faces = {{0, 1, 2}, {1, 1, 1}};
    test::AssertCapture capture;
    // Face 0 has node 0 in source 0 and node 2 in source 1; the conflict is reported once and the
    // later source, 1, is kept.
    EXPECT_EQ(Describe(CreateBlendingPartitions(faces, sources), 2),
              (std::vector<Expected>{{{1}, {-1}}, {{0}, {1}}}));
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "idSoft == -1 || idSoft == id");
    EXPECT_EQ(capture.Reports()[0].message, "A collision sample can't be governed by more than one soft actor");
}

TEST(InitializeContactPartitionsTest, NoStrategyIsReported) {
    test::AssertCapture capture;
    // The call still returns after the report, with no partitions.
    EXPECT_TRUE(InitializeContactPartitions(ContactPartitionSources{}, {}).empty());
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "!strategies.empty()");
    EXPECT_EQ(capture.Reports()[0].message, "No strategies for contact partitions");
}

}  // namespace contact_partition_test
}  // namespace tavik
