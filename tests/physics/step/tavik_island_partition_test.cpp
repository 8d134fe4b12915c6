/*
 * Checks island::PartitionActors in two ways: against a plain reference on randomly built islands,
 * and against results worked out by hand on small ones. The reference goes through the actors in
 * list order, numbers those not yet reached, and scans the collider lists of each actor and its
 * nested members, resolving every collider to its top-level actor. Both sides give one number per
 * actor plus a pair of counts, and these must agree exactly, so the numbering itself is tested and
 * not just the grouping. One scratch object serves all calls within a test.
 */
#include <step/tavik_island_partition.h>

#include <contact/tavik_contact_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tavik::tavik_island_partition_test {

using Colliders = CConservativePotentialColliders<ContactType::Sync>;

// The partition as first written: a linear search for every collider and a renumbering of the
// whole list at every join.
entt::entity ReferenceTopLevel(const entt::registry& reg, entt::entity c) {
    // No membership on the collider itself yields null. Further up, a group without membership
    // ends the climb and is returned as it is; the scan then drops it unless it is in the actor
    // list.
    const CIslandMemberInfo* info = reg.try_get<CIslandMemberInfo>(c);
    if (info == nullptr) return entt::null;
    while (info != nullptr && info->isNested) {
        c = reg.get<CGroupMemberInfo>(c).group;
        info = reg.try_get<CIslandMemberInfo>(c);
    }
    return c;
}

// While `e` descends into nested members, `i` stays on the top-level actor, so a member's
// colliders link the whole actor.
void ReferenceScan(const entt::registry& reg, const std::vector<entt::entity>& actors, size_t i, entt::entity e,
                   std::vector<int32_t>& partitions, int32_t& numMerges) {
    if (const Colliders* list = reg.try_get<Colliders>(e)) {
        for (entt::entity collider : list->colliders) {
            const entt::entity c = ReferenceTopLevel(reg, collider);
            // Also catches an actor listing one of its own members, which resolves to the actor
            // itself.
            if (c == entt::null || c == actors[i]) continue;
            const auto found = std::find(actors.begin(), actors.end(), c);
            if (found == actors.end()) continue;
            const int32_t pj = partitions[size_t(found - actors.begin())];
            // Read anew for each collider, since a join in an earlier turn may have lowered it.
            const int32_t pi = partitions[i];
            if (pj == pi) continue;
            // Not reached yet: the actor takes the number without a join being counted.
            if (pj == -1) {
                partitions[size_t(found - actors.begin())] = pi;
                continue;
            }
            // pi and pj are copies, which matters: std::replace takes its values by reference, and
            // an element of the list would change during the pass. Both are at least 0 here, so
            // unreached actors keep their -1.
            std::replace(partitions.begin(), partitions.end(), std::max(pi, pj), std::min(pi, pj));
            ++numMerges;
        }
    }
    if (const CGroupMembers* group = reg.try_get<CGroupMembers>(e))
        for (entt::entity member : group->actors) ReferenceScan(reg, actors, i, member, partitions, numMerges);
}

std::pair<int32_t, int32_t> ReferencePartition(const entt::registry& reg, const std::vector<entt::entity>& actors,
                                               std::vector<int32_t>& partitions) {
    partitions.assign(actors.size(), -1);
    int32_t numPartitions = 0;
    int32_t numMerges = 0;
    for (size_t i = 0; i < actors.size(); ++i) {
        if (partitions[i] == -1) partitions[i] = numPartitions++;
        ReferenceScan(reg, actors, i, actors[i], partitions, numMerges);
    }
    // The first count is of numbers handed out, not of partitions left: each join retires one
    // number, so the difference is what remains.
    return {numPartitions, numMerges};
}

// A random island of `n` top-level actors, listed in shuffled order: some carry groups two levels
// deep, and the collider lists (of actors and nested members) name actors, nested members, static
// entities, actors of another island, the scanning actor itself and handles of destroyed entities
// whose indices live on in new ones.
struct RandomIsland {
    entt::registry reg;
    std::vector<entt::entity> actors;

    RandomIsland(int n, double edgesPerActor, uint32_t seed) {
        std::mt19937 rng(seed);
        const entt::entity island = reg.create();
        const entt::entity otherIsland = reg.create();
        std::vector<entt::entity> scanned;  // whatever may carry a collider list
        std::vector<entt::entity> targets;  // whatever a list may name
        // Links both ways: the member's group is what the climb to the top level follows, the
        // group's member list is what the scan descends.
        auto nested = [&](entt::entity group) {
            const entt::entity e = reg.create();
            reg.emplace<CIslandMemberInfo>(e, CIslandMemberInfo{island, true});
            reg.emplace<CGroupMemberInfo>(e, CGroupMemberInfo{group});
            reg.get_or_emplace<CGroupMembers>(group).actors.emplace_back(e);
            scanned.push_back(e);
            targets.push_back(e);
            return e;
        };
        for (int k = 0; k < n; ++k) {
            const entt::entity a = reg.create();
            reg.emplace<CIslandMemberInfo>(a, CIslandMemberInfo{island, false});
            actors.push_back(a);
            scanned.push_back(a);
            targets.push_back(a);
            // About one actor in four draws zero to two members, and each of these has an even
            // chance of a member of its own.
            if (rng() % 4 == 0)
                for (uint32_t m = rng() % 3; m-- > 0;)
                    if (const entt::entity member = nested(a); rng() % 2 == 0) nested(member);
            if (rng() % 8 == 0) {
                const entt::entity outsider = reg.create();
                reg.emplace<CIslandMemberInfo>(outsider, CIslandMemberInfo{otherIsland, false});
                targets.push_back(outsider);
            }
            if (rng() % 8 == 0) targets.push_back(reg.create());  // static: no membership
            if (rng() % 16 == 0) {
                // EnTT reuses a destroyed entity's index under a new version, so this handle can
                // share its index with a live entity created later.
                const entt::entity gone = reg.create();
                reg.destroy(gone);
                targets.push_back(gone);
            }
        }
        // Without this, list order would follow creation order, and code relying on that would
        // pass.
        std::shuffle(actors.begin(), actors.end(), rng);
        // Rounds down: 3 actors at 0.9 get 2 edges, a single actor at 0.3 none.
        const auto numEdges = static_cast<size_t>(edgesPerActor * n);
        for (size_t k = 0; k < numEdges; ++k) {
            const entt::entity from = scanned[rng() % scanned.size()];
            const entt::entity to = rng() % 16 == 0 ? from : targets[rng() % targets.size()];
            reg.get_or_emplace<Colliders>(from).colliders.emplace_back(to);
        }
    }
};

TEST(IslandPartitionTest, MatchesTheRenumberingPartitionOnRandomIslands) {
    // one scratch for every island, large ones before small: stale entries must not be found
    island::PartitionScratch scratch;
    // Enters each call still holding the previous island's numbers, often at another size.
    std::vector<int32_t> partitions;
    std::vector<int32_t> expected;
    uint32_t seed = 1;
    for (int n : {2000, 1, 2, 3, 17, 250, 1999, 64}) {
        for (double edgesPerActor : {0.0, 0.3, 0.9, 1.5, 4.0}) {
            SCOPED_TRACE("n " + std::to_string(n) + ", edges per actor " + std::to_string(edgesPerActor));
            const RandomIsland island(n, edgesPerActor, seed++);
            const auto expectedCounts = ReferencePartition(island.reg, island.actors, expected);
            const auto counts = island::PartitionActors(island.reg, island.actors, partitions, scratch);
            EXPECT_EQ(counts, expectedCounts);
            EXPECT_EQ(partitions, expected);
        }
    }
}

TEST(IslandPartitionTest, NumbersOnlyShrinkAndEveryJoinCounts) {
    struct Case {
        const char* name;
        int n;
        std::vector<std::pair<int, int>> edges;  // actor k lists actor l
        std::vector<int32_t> partitions;
        // Numbers handed out, then joins.
        std::pair<int32_t, int32_t> counts;
    };
    // The last case traced: 1 lists 0 and joins it (0 0, one join); 2 gets number 2 and 3 gets 3;
    // 3 lists 2, so 3 becomes 2; 3 lists 1, so 2 becomes 0. Four numbers, three joins.
    const Case cases[] = {
        {"no colliders", 3, {}, {0, 1, 2}, {3, 0}},
        {"a later actor takes the scanning one's number", 3, {{0, 2}}, {0, 1, 0}, {2, 0}},
        // 0 and 1 each reach 2: partitions 0 and 1 join under 0
        {"two partitions meet in a third actor", 3, {{0, 2}, {1, 2}}, {0, 0, 0}, {2, 1}},
        {"the larger joins the smaller", 4, {{2, 3}, {3, 1}}, {0, 1, 1, 1}, {3, 1}},
        {"a pair met twice joins once", 2, {{1, 0}, {1, 0}}, {0, 0}, {2, 1}},
        {"an actor first reached takes the number, not a join", 2, {{0, 1}, {1, 0}}, {0, 0}, {1, 0}},
        {"a self listing links nothing", 2, {{1, 1}}, {0, 1}, {2, 0}},
        {"joins chain down to the first", 4, {{1, 0}, {3, 2}, {3, 1}}, {0, 0, 0, 0}, {4, 3}},
    };
    island::PartitionScratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh registry hands out the same handles again, so entries left in the scratch by an
        // earlier case would match this one's actors.
        entt::registry reg;
        const entt::entity island = reg.create();
        std::vector<entt::entity> actors;
        for (int k = 0; k < c.n; ++k) {
            actors.push_back(reg.create());
            reg.emplace<CIslandMemberInfo>(actors.back(), CIslandMemberInfo{island, false});
        }
        // Edges of one actor keep their order in its collider list, which is the order the joins
        // are met in.
        for (auto [k, l] : c.edges)
            reg.get_or_emplace<Colliders>(actors[size_t(k)]).colliders.emplace_back(actors[size_t(l)]);
        std::vector<int32_t> partitions;
        EXPECT_EQ(island::PartitionActors(reg, actors, partitions, scratch), c.counts);
        EXPECT_EQ(partitions, c.partitions);
    }
}

}  // namespace tavik::tavik_island_partition_test
