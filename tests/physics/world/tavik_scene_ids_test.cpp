// The scene-id record stays bounded when contexts come and go: a server that makes a context per
// job beside its long-lived one keeps the same few runs, and every id still answers its context.
// Private scenes take ids of their own range, given again once they end.
#include <world/tavik_scene_ids.h>

#include <gtest/gtest.h>

#include <set>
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

// held ids are distinct and above every public one; given back, they come again before new ones,
// so the ids ever issued stay at the most held at once; the public counter never moves
TEST(SceneIds, PrivateIdsAreRecycledAndNeverShared) {
    const uint64_t context = scene_ids::NewContextNumber();
    const uint64_t before = scene_ids::Issue(context);
    const size_t held = scene_ids::NumPrivateHeld();
    std::set<uint64_t> live;
    for (int round = 0; round < 100; ++round) {
        std::vector<uint64_t> batch;
        for (int i = 0; i < 50; ++i) {
            const uint64_t id = scene_ids::IssuePrivate();
            ASSERT_TRUE(scene_ids::IsPrivate(id)) << id;
            ASSERT_GT(id, scene_ids::kMaxSceneId);
            ASSERT_LE(id, uint64_t(0xFFFFFFFF));
            EXPECT_EQ(scene_ids::ContextOf(id), 0u);
            EXPECT_TRUE(live.insert(id).second) << "two live private scenes share id " << id;
            batch.push_back(id);
        }
        EXPECT_EQ(scene_ids::NumPrivateHeld(), held + live.size());
        // half goes back each round, the rest stays held
        for (size_t i = 0; i < batch.size(); i += 2) {
            scene_ids::ReleasePrivate(batch[i]);
            live.erase(batch[i]);
        }
    }
    for (uint64_t id : live) scene_ids::ReleasePrivate(id);
    EXPECT_EQ(scene_ids::NumPrivateHeld(), held);
    EXPECT_FALSE(scene_ids::IsPrivate(before));
    EXPECT_FALSE(scene_ids::IsPrivate(0));
    EXPECT_EQ(scene_ids::Issue(context), before + 1);
    scene_ids::ForgetContext(context);
}

}  // namespace
}  // namespace tavik::tavik_scene_ids_test
