// The detection result's moves and copies keep every array with its allocator, and the signed-
// distance pair grows by the array rule.
#include <gtest/gtest.h>
#include <tavik_core/contact/contact_detection_result.h>

#include "support/counting_allocator.h"

#include <memory>

namespace tavik {
namespace contact_detection_result_test {

using V3 = NdArray<float, 3>;

// every array of the result on `allocator`, holding `n` entries
void Fill(ContactDetectionResult& r, Allocator* allocator, int n) {
    r = ContactDetectionResult{};
    const auto fill = [&](auto& array) {
        // assignment would keep the array's own allocator: build it anew on `allocator`
        std::destroy_at(&array);
        std::construct_at(&array, allocator);
        array.resize(size_t(n));
    };
    fill(r.sampleIndices), fill(r.positions), fill(r.referencePositions);
    fill(r.sdfInfo.distances), fill(r.sdfInfo.gradients), fill(r.referenceSdfInfo.distances);
    fill(r.referenceSdfInfo.gradients), fill(r.collidingNormals), fill(r.colliderRotations);
    fill(r.referenceColliderRotations), fill(r.colliderJacDofs), fill(r.queryPositions), fill(r.queryIndices);
    fill(r.extraPositions), fill(r.weights), fill(r.colliderPointIndices), fill(r.forcePerUnitArea);
    fill(r.forceAdjoints);
    r.partitionIndex = 3;
    r.ndofs = 12;
    r.unitGradients = false;
    r.sampleIndices[0] = 41;
    r.forcePerUnitArea[0] = {1, 2, 3};
}

// calls f on each of the eighteen arrays of r
template <typename F>
void ForEachArray(const ContactDetectionResult& r, const F& f) {
    f(r.sampleIndices), f(r.positions), f(r.referencePositions), f(r.sdfInfo.distances), f(r.sdfInfo.gradients);
    f(r.referenceSdfInfo.distances), f(r.referenceSdfInfo.gradients), f(r.collidingNormals), f(r.colliderRotations);
    f(r.referenceColliderRotations), f(r.colliderJacDofs), f(r.queryPositions), f(r.queryIndices), f(r.extraPositions);
    f(r.weights), f(r.colliderPointIndices), f(r.forcePerUnitArea), f(r.forceAdjoints);
}

TEST(ContactDetectionResult, NewResultIsEmptyWithUnitGradients) {
    const ContactDetectionResult r;
    EXPECT_EQ(r.partitionIndex, 0);
    EXPECT_EQ(r.ndofs, 0);
    EXPECT_TRUE(r.unitGradients);
    int arrays = 0;
    ForEachArray(r, [&](const auto& a) {
        EXPECT_TRUE(a.empty());
        ++arrays;
    });
    EXPECT_EQ(arrays, 18);
}

TEST(ContactDetectionResult, MovesAndCopiesKeepArraysWithTheirAllocators) {
    test::CountingAllocator allocator;
    ContactDetectionResult source;
    Fill(source, &allocator, 5);
    const size_t blocks = allocator.NumLiveBlocks();
    EXPECT_EQ(blocks, 18u);

    // a copy allocates each array from the source array's allocator
    const ContactDetectionResult copy(source);
    EXPECT_EQ(allocator.NumLiveBlocks(), 2 * blocks);
    ForEachArray(copy, [&](const auto& a) {
        EXPECT_EQ(a.size(), 5u);
        EXPECT_EQ(a.get_allocator(), &allocator);
    });
    EXPECT_EQ(copy.sampleIndices[0], 41);
    EXPECT_EQ(copy.forcePerUnitArea[0], (V3{1, 2, 3}));
    EXPECT_EQ(copy.partitionIndex, 3);
    EXPECT_EQ(copy.ndofs, 12);
    EXPECT_FALSE(copy.unitGradients);

    // a move takes every block over and leaves the source's arrays empty
    ContactDetectionResult moved(std::move(source));
    EXPECT_EQ(allocator.NumLiveBlocks(), 2 * blocks);
    ForEachArray(source, [](const auto& a) { EXPECT_TRUE(a.empty()); });
    ForEachArray(moved, [&](const auto& a) { EXPECT_EQ(a.get_allocator(), &allocator); });
    EXPECT_EQ(moved.sampleIndices[0], 41);
    EXPECT_EQ(moved.ndofs, 12);

    // move assignment onto arrays of another allocator moves the elements over
    ContactDetectionResult target;
    target = std::move(moved);
    EXPECT_EQ(target.sampleIndices.get_allocator(), GetDefaultAllocator());
    EXPECT_EQ(target.sampleIndices[0], 41);
    EXPECT_EQ(target.forcePerUnitArea[0], (V3{1, 2, 3}));
    EXPECT_EQ(target.partitionIndex, 3);
    EXPECT_FALSE(target.unitGradients);
}

TEST(SdfInfo, ResizeGrowsByTheArrayRule) {
    SdfInfo info;
    // no storage yet: exactly the count, new entries zero
    info.resize(5);
    EXPECT_EQ(info.distances.capacity(), 5u);
    EXPECT_EQ(info.gradients.capacity(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(info.distances[i], 0);
        EXPECT_EQ(info.gradients[i], (V3{0, 0, 0}));
    }
    info.distances[4] = 2;
    // with storage: the largest of the count, 1.5 times the capacity and 8
    info.resize(6);
    EXPECT_EQ(info.distances.capacity(), 8u);
    EXPECT_EQ(info.distances[4], 2);
    EXPECT_EQ(info.distances[5], 0);
    info.resize(13);
    EXPECT_EQ(info.distances.capacity(), 13u);
    info.resize(14);
    EXPECT_EQ(info.gradients.capacity(), 19u);
    // shrinking keeps the capacity
    info.resize(1);
    EXPECT_EQ(info.distances.size(), 1u);
    EXPECT_EQ(info.distances.capacity(), 19u);
}

}  // namespace contact_detection_result_test
}  // namespace tavik
