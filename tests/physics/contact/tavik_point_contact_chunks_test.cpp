// How the point-contact search splits its points over worker threads, and that the split search
// with workers gives what one sequential call gives.
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/utils/task_scheduler.h>

#include <support/closed_meshes.h>
#include <support/random_points.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_point_contact_chunks_test {

using V3 = NdArray<float, 3>;

TEST(PointContactChunks, AsManyMinimumChunksAsFitUpToTwoPerThread) {
    struct Case {
        int points, minimum, otherThreads, chunks;
    };
    const Case cases[] = {
        {10000, 5000, 2, 2},   // 3 threads: two chunks of the minimum
        {10000, 1000, 2, 6},   // ten would fit: two per thread
        {10000, 1000, 0, 2},   // the caller alone still splits in two
        {10000, 20000, 2, 1},  // fewer points than the minimum: one chunk
        {10000, 0, 2, 6},      // a zero minimum counts as one point
        {9999, 5000, 7, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointContactChunkCount(c.points, c.minimum, c.otherThreads), c.chunks)
            << c.points << " points, minimum " << c.minimum << ", " << c.otherThreads << " other threads";
}

// 10000 points, chunks of at least 5000, on a scheduler of 3 threads: 2 chunks, whose merged
// contacts are those of one sequential search, in point order.
TEST(PointContactChunks, TheChunkedSearchOnWorkersEqualsOneSequentialCall) {
    MeshColliderBvh<Aabb> collider(test::SphereSurface(1.2f, 8, 12));
    collider.Initialize(false);
    const std::vector<V3> points = test::RandomPoints(10000, 2, 11);
    const ContactDetectionParams params{0.1f, true};
    const TransformRT pose{};
    struct Result {
        DynamicArray<int> indices;
        DynamicArray<V3> positions;
        SdfInfo sdfInfo;
        bool unitGradients = false;
    };
    Result one, chunked;
    FindPointContactsT(Span<const V3>(points), &collider, params, pose, one.indices, one.positions, one.sdfInfo,
                       one.unitGradients);
    TaskScheduler scheduler(3);
    ASSERT_EQ(PointContactChunkCount(10000, 5000, scheduler.GetNumOtherThreads()), 2);
    FindPointContactsParallel(Span<const V3>(points), &collider, params, pose, chunked.indices, chunked.positions,
                              chunked.sdfInfo, chunked.unitGradients, 5000);
    ASSERT_EQ(chunked.indices.size(), one.indices.size());
    bool secondChunk = false;
    for (size_t i = 0; i < one.indices.size(); ++i) {
        ASSERT_EQ(chunked.indices[i], one.indices[i]) << i;
        EXPECT_EQ(chunked.positions[i], one.positions[i]) << i;
        EXPECT_EQ(chunked.sdfInfo.distances[i], one.sdfInfo.distances[i]) << i;
        EXPECT_EQ(chunked.sdfInfo.gradients[i], one.sdfInfo.gradients[i]) << i;
        secondChunk |= one.indices[i] >= 5000;
    }
    EXPECT_TRUE(secondChunk);
    EXPECT_EQ(chunked.unitGradients, one.unitGradients);
}

}  // namespace tavik_point_contact_chunks_test
}  // namespace tavik
