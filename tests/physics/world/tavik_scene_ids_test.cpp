// The scene-id record stays bounded when contexts come and go: a server that makes a context per
// job beside its long-lived one keeps the same few runs, and every id still answers its context.
#include <world/tavik_scene_ids.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik::tavik_scene_ids_test {
namespace {

TEST(SceneIds, AnEndedContextsRunsAreFreed) {
    const uint64_t server = scene_ids::NewContextNumber();
    const uint64_t first = scene_ids::Issue(server);
    const size_t before = scene_ids::NumRuns();
    std::vector<uint64_t> own{first};
    for (int job = 0; job < 1000; ++job) {
        const uint64_t context = scene_ids::NewContextNumber();
        const uint64_t id = scene_ids::Issue(context);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(scene_ids::ContextOf(id), context);
        own.push_back(scene_ids::Issue(server));
        scene_ids::ForgetContext(context);
    }
    // the server's turns now meet: one run holds them all
    EXPECT_LE(scene_ids::NumRuns(), before + 1);
    for (uint64_t id : own) EXPECT_EQ(scene_ids::ContextOf(id), server);
    const uint64_t other = scene_ids::NewContextNumber();
    EXPECT_TRUE(scene_ids::IsOfAnotherContext(scene_ids::Issue(other), first));
    scene_ids::ForgetContext(other);
    scene_ids::ForgetContext(server);
}

}  // namespace
}  // namespace tavik::tavik_scene_ids_test
