/*
 * Checks the change counts a registry keeps for groups of watched component types. A GatherTypes
 * alias ties a kind to its types, and Watch has to run on a registry before GatherChangeCount
 * gives a number for that kind; until then the answer is kUnwatched. The table test compares
 * counts before and after one change, and the later tests cover two kinds side by side, a pause
 * and the emptying of a whole storage. Each registry is local to its test or table row, so no
 * count carries over.
 */
#include <gtest/gtest.h>
#include <ecs/tavik_ecs_gather_changes.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tavik::ecs {
namespace tavik_ecs_gather_changes_test {

struct CPos {
    float x = 0;
};
struct CVel {
    float v = 0;
};
struct CMass {
    float m = 0;
};
struct TagA {};

using Lookups = GatherTypes<GatherKind::IslandLookups, CPos, CVel, TagA>;
using Lanes = GatherTypes<GatherKind::RigidLanes, CMass>;

// Bound to IslandLookups, so a change to CMass, which belongs to the other kind, does not show
// here.
std::uint64_t Count(const entt::registry& registry) { return GatherChangeCount<GatherKind::IslandLookups>(registry); }

// What one change does to a kept lookup's count: every way a value of a watched type comes, goes,
// moves or is replaced counts; a value changed in place or a type nobody watches does not.
struct ChangeCase {
    const char* name;
    std::function<void(entt::registry&, entt::entity)> change;
    // The expected rise over a baseline taken after Watch, not the absolute count.
    std::uint64_t counted;
};

TEST(GatherChangesTest, EveryEmplaceReplacementAndRemovalOfAWatchedTypeCounts) {
    const ChangeCase cases[] = {
        {"emplace", [](entt::registry& r, entt::entity e) { r.emplace<CVel>(e); }, 1},
        {"emplace of a tag", [](entt::registry& r, entt::entity e) { r.emplace<TagA>(e); }, 1},
        {"replace", [](entt::registry& r, entt::entity e) { r.replace<CPos>(e, CPos{2}); }, 1},
        {"emplace_or_replace of a present one",
         [](entt::registry& r, entt::entity e) { r.emplace_or_replace<CPos>(e, CPos{3}); }, 1},
        {"patch", [](entt::registry& r, entt::entity e) { r.patch<CPos>(e, [](CPos& p) { p.x = 4; }); }, 1},
        {"erase", [](entt::registry& r, entt::entity e) { r.erase<CPos>(e); }, 1},
        {"destroy with two watched", [](entt::registry& r, entt::entity e) {
             // The row's own emplace counts as well: 1 for it, then 1 each for the CPos and CVel
             // that destroy removes, 3 in all.
             r.emplace<CVel>(e);
             r.destroy(e);
         }, 3},
        {"destroy and make again on the index", [](entt::registry& r, entt::entity e) {
             // Losing CPos counts 1 and the emplace on the new entity counts 1. The sum is 2
             // although an entity with the same index ends up holding a CPos again.
             r.destroy(e);
             r.emplace<CPos>(r.create());
         }, 2},
        {"a type of another kind", [](entt::registry& r, entt::entity e) { r.emplace<CMass>(e); }, 0},
        {"a value changed in place", [](entt::registry& r, entt::entity e) { r.get<CPos>(e).x = 5; }, 0},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        entt::registry registry;
        const entt::entity e = registry.create();
        // Emplaced before Watch, so that replace, patch and erase have a value to act on.
        registry.emplace<CPos>(e);
        EXPECT_EQ(Count(registry), kUnwatched);
        Lookups::Watch(registry);
        // The other kind is watched too, so the CMass row shows that a change seen there still
        // adds 0 here.
        Lanes::Watch(registry);
        const std::uint64_t before = Count(registry);
        EXPECT_NE(before, kUnwatched);
        c.change(registry, e);
        EXPECT_EQ(Count(registry) - before, c.counted);
    }
}

TEST(GatherChangesTest, KindsCountApartAndAPausedKindKeepsNothingWhileItsCountRunsOn) {
    entt::registry registry;
    Lookups::Watch(registry);
    EXPECT_EQ(GatherChangeCount<GatherKind::RigidLanes>(registry), kUnwatched);
    Lanes::Watch(registry);
    const entt::entity e = registry.create();
    registry.emplace<CMass>(e);
    EXPECT_EQ(GatherChangeCount<GatherKind::RigidLanes>(registry), 1u);
    EXPECT_EQ(Count(registry), 0u);
    PauseGatherKeeping<GatherKind::IslandLookups>(registry, true);
    // Made during the pause: the count reads kUnwatched now, but this change is in it once the
    // pause ends, giving 1.
    registry.emplace<CPos>(e);
    EXPECT_EQ(Count(registry), kUnwatched);
    EXPECT_EQ(GatherChangeCount<GatherKind::RigidLanes>(registry), 1u);
    PauseGatherKeeping<GatherKind::IslandLookups>(registry, false);
    EXPECT_EQ(Count(registry), 1u);
}

// A storage emptied at once (a scene's teardown empties every storage so) sweeps its values out
// and counts one change, none when it held nothing; its kind's other storages count on.
TEST(GatherChangesTest, AStorageEmptiedAtOnceCountsOneChange) {
    entt::registry registry;
    Lookups::Watch(registry);
    Lanes::Watch(registry);
    std::vector<entt::entity> entities(3);
    for (entt::entity& e : entities) {
        e = registry.create();
        // Three single emplaces count one each, so the baseline below is 3.
        registry.emplace<CPos>(e);
    }
    const std::uint64_t before = Count(registry), lanes = GatherChangeCount<GatherKind::RigidLanes>(registry);
    // Three values go at once and the count moves from 3 to 4, where three single erases would
    // have brought it to 6.
    registry.storage<CPos>().clear();
    EXPECT_EQ(Count(registry), before + 1);
    for (const entt::entity e : entities) EXPECT_FALSE(registry.all_of<CPos>(e));
    registry.storage<CVel>().clear();
    EXPECT_EQ(Count(registry), before + 1);
    EXPECT_EQ(GatherChangeCount<GatherKind::RigidLanes>(registry), lanes);
    // The emptied CVel storage is still watched: this emplace takes the count from 4 to 5.
    registry.emplace<CVel>(entities[0]);
    EXPECT_EQ(Count(registry), before + 2);
}

}  // namespace tavik_ecs_gather_changes_test
}  // namespace tavik::ecs
