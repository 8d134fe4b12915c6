/*
 * Checks that skinning gives the same numbers on worker threads as on one thread, both for posed
 * positions and for the bone derivative. One random rig is evaluated twice, first in
 * single-threaded mode and then with the scheduler's workers, and the results are compared
 * exactly.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/dskinning.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/task_scheduler.h>

#include <random>
#include <vector>

namespace tavik {
namespace dskinning_parallel_test {

// 20000 vertices split over the workers (chunks of at least 6000 and 2777) give what one thread gives.
TEST(DSkinningTransformParallelTest, WorkerChunksMatchOneThread) {
    constexpr int kVertices = 20000, kBones = 5;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<int> indices;
    std::vector<float> weights, rest;
    for (int v = 0; v < kVertices; ++v) {
        for (int j = 0; j < 3; ++j) {
            // The offsets 0, 2 and 4 are distinct modulo 5, so a vertex does not name the same
            // bone twice.
            indices.push_back((v + 2 * j) % kBones);
            weights.push_back(0.5f + 0.5f * uniform(random));
            rest.push_back(uniform(random));
        }
    }
    const DSkinningTransform skin(SkinningWeightsByBone(indices, weights, 3, kBones), std::nullopt);
    std::vector<TransformRT> bones;
    for (int b = 0; b < kBones; ++b) {
        const float x = uniform(random), y = uniform(random), z = uniform(random);
        bones.push_back({Normalize(Quaternion{x, y, z, 1.0f}), {uniform(random), uniform(random), uniform(random)}});
    }
    const DSkinningTransform::VectorView positions(rest.data(), int(rest.size()));
    const auto evaluate = [&](std::vector<float>& posed, DSkinningTransform::DBones& dBones) {
        // Both runs start from the same zeroed output.
        posed.assign(rest.size(), 0.0f);
        skin.Transform(bones, positions, DSkinningTransform::OutVectorView(posed.data(), int(posed.size())), {});
        dBones = skin.CreateDBones();
        skin.DTransformDBones(bones, positions, dBones, {});
    };
    TaskScheduler scheduler(3);
    std::vector<float> serialPosed, parallelPosed;
    DSkinningTransform::DBones serialD, parallelD;
    // The mode must be popped before the second run, or both runs would be single-threaded and the
    // comparison would show nothing.
    TaskScheduler::PushLocalSingleThreadedMode();
    evaluate(serialPosed, serialD);
    TaskScheduler::PopLocalSingleThreadedMode();
    evaluate(parallelPosed, parallelD);
    // No tolerance: splitting the work may not even change how a result is rounded.
    EXPECT_EQ(serialPosed, parallelPosed);
    ASSERT_EQ(serialD.NumNonZeros(), parallelD.NumNonZeros());
    EXPECT_EQ(std::vector<float>(serialD._v.begin(), serialD._v.end()), std::vector<float>(parallelD._v.begin(), parallelD._v.end()));
}

}  // namespace dskinning_parallel_test
}  // namespace tavik
