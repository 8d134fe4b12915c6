// Whether an island's detection is idle and whether it holds contact records, against the
// definition asked entity by entity, with the lists held inside or outside the island and storages
// small or large beside it.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collision_detection.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_jacobians.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_contact_idle_test {

using AsyncActive = CActiveCollisions<ContactType::Async, TimeStep::Current>;
using SyncActive = CActiveCollisions<ContactType::Sync, TimeStep::Current>;

// which list of one entity is filled
enum class Filled {
    None,
    // The four collider lists, conservative and potential, bear on idleness alone; they are not
    // contact records.
    ConservativeAsync,
    ConservativeSync,
    PotentialAsync,
    PotentialSync,
    // The active lists count in both answers: a filled one makes a contact-using actor's detection
    // busy and is also a contact record.
    ActiveAsync,
    ActiveSync,
    // The Jacobian lists count as records only, so an island with nothing else filled is idle and
    // still has records.
    CollidingJacs,
    ColliderJacs
};

struct Case {
    std::string name;
    Filled filled;
    bool inIsland;      // the entity holding the filled list is one of the island's actors
    bool usesContact;   // it has TagUseContact
    int others;         // entities with empty lists outside the island
};

// a contact-using actor with every list, all empty
entt::entity AddActor(entt::registry& reg, bool usesContact) {
    const entt::entity e = reg.create();
    // Only the tag is optional. The lists below are added either way, because the definitions
    // fetch them with get, which requires the component to exist.
    if (usesContact) reg.emplace<TagUseContact>(e);
    reg.emplace<CConservativePotentialColliders<ContactType::Async>>(e);
    reg.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
    reg.emplace<CPotentialColliders<ContactType::Async>>(e);
    reg.emplace<CPotentialColliders<ContactType::Sync>>(e);
    reg.emplace<AsyncActive>(e);
    reg.emplace<SyncActive>(e);
    reg.emplace<CCollJacs<CollRole::Colliding>>(e);
    reg.emplace<CCollJacs<CollRole::Collider>>(e);
    return e;
}

// Puts a single element into the chosen list of `e`, which must have come from AddActor since get
// needs the component. `other` matters just for the four collider lists, which store an entity.
void Fill(entt::registry& reg, entt::entity e, entt::entity other, Filled filled) {
    using ConservativeAsync = CConservativePotentialColliders<ContactType::Async>;
    using ConservativeSync = CConservativePotentialColliders<ContactType::Sync>;
    using PotentialAsync = CPotentialColliders<ContactType::Async>;
    using PotentialSync = CPotentialColliders<ContactType::Sync>;
    switch (filled) {
        case Filled::None: break;
        case Filled::ConservativeAsync: reg.get<ConservativeAsync>(e).colliders.emplace_back(other); break;
        case Filled::ConservativeSync: reg.get<ConservativeSync>(e).colliders.emplace_back(other); break;
        case Filled::PotentialAsync: reg.get<PotentialAsync>(e).colliders.emplace_back(other); break;
        case Filled::PotentialSync: reg.get<PotentialSync>(e).colliders.emplace_back(other); break;
        // A default-constructed record is enough here and in the three cases below, as the
        // definitions look only at whether a list is empty.
        case Filled::ActiveAsync: reg.get<AsyncActive>(e).emplace_back(); break;
        case Filled::ActiveSync: reg.get<SyncActive>(e).emplace_back(); break;
        case Filled::CollidingJacs: reg.get<CCollJacs<CollRole::Colliding>>(e).emplace_back(); break;
        case Filled::ColliderJacs: reg.get<CCollJacs<CollRole::Collider>>(e).emplace_back(); break;
    }
}

// the definitions, one entity and one component at a time
bool IdleByDefinition(const entt::registry& reg, const CIslandDescendants& island) {
    for (const entt::entity e : island.actors) {
        // An actor without the tag cannot make the island busy, whatever its lists hold. This
        // decides the two cases named "no contact use", which are idle despite a filled list.
        if (!reg.all_of<TagUseContact>(e)) continue;
        if (!reg.get<CConservativePotentialColliders<ContactType::Async>>(e).colliders.empty() ||
            !reg.get<CConservativePotentialColliders<ContactType::Sync>>(e).colliders.empty() ||
            !reg.get<CPotentialColliders<ContactType::Async>>(e).colliders.empty() ||
            !reg.get<CPotentialColliders<ContactType::Sync>>(e).colliders.empty() ||
            !reg.get<AsyncActive>(e).empty() || !reg.get<SyncActive>(e).empty())
            return false;
    }
    return true;
}
// Unlike the idle definition this does not look at TagUseContact, so an untagged actor with an
// active collision leaves the island idle and yet holding records.
bool RecordsByDefinition(const entt::registry& reg, const CIslandDescendants& island) {
    for (const entt::entity e : island.actors)
        if (!reg.get<AsyncActive>(e).empty() || !reg.get<SyncActive>(e).empty() ||
            !reg.get<CCollJacs<CollRole::Colliding>>(e).empty() || !reg.get<CCollJacs<CollRole::Collider>>(e).empty())
            return true;
    return false;
}

TEST(ContactIdle, TheAnswersMatchTheDefinitions) {
    // The 200 extra entities make the storages far larger than the island of at most four actors,
    // while 0 leaves them about the same size. An answer must not depend on that ratio, nor on a
    // filled list that belongs to an entity outside.
    const std::vector<Case> cases = {
        {"all empty", Filled::None, true, true, 0},
        {"all empty, large storages", Filled::None, true, true, 200},
        {"conservative async inside", Filled::ConservativeAsync, true, true, 0},
        {"conservative sync inside", Filled::ConservativeSync, true, true, 0},
        {"potential async inside", Filled::PotentialAsync, true, true, 0},
        {"potential sync inside", Filled::PotentialSync, true, true, 0},
        {"active async inside", Filled::ActiveAsync, true, true, 0},
        {"active sync inside", Filled::ActiveSync, true, true, 0},
        {"colliding jacobians inside", Filled::CollidingJacs, true, true, 0},
        {"collider jacobians inside", Filled::ColliderJacs, true, true, 0},
        {"active sync inside, large storages", Filled::ActiveSync, true, true, 200},
        {"conservative sync outside", Filled::ConservativeSync, false, true, 0},
        {"active async outside", Filled::ActiveAsync, false, true, 0},
        {"collider jacobians outside", Filled::ColliderJacs, false, true, 0},
        {"active sync outside, large storages", Filled::ActiveSync, false, true, 200},
        {"conservative sync inside, no contact use", Filled::ConservativeSync, true, false, 0},
        {"active sync inside, no contact use", Filled::ActiveSync, true, false, 0},
    };
    // one island in the scene lets the storages be read whole; with two, each actor is asked
    for (const Case& c : cases)
        for (const int islands : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (islands == 1 ? ", one island" : ", two islands"));
            entt::registry reg;
            CIslandDescendants island;
            // Three empty actors come first, so a filled holder inside the island is the last one
            // visited and a search that stops early would miss it.
            for (int i = 0; i < 3; ++i) island.actors.push_back(AddActor(reg, true));
            // Present in each case, so the storages hold at least one entity that is not in the
            // island. It is also the entity written into a filled collider list.
            const entt::entity outside = AddActor(reg, true);
            for (int i = 0; i < c.others; ++i) AddActor(reg, true);
            // usesContact applies only to a holder inside the island; the outside entity has the
            // tag in each case.
            const entt::entity holder = c.inIsland ? AddActor(reg, c.usesContact) : outside;
            if (c.inIsland) island.actors.push_back(holder);
            Fill(reg, holder, outside, c.filled);
            // Each emplace copies the actor list, so this has to follow the last push_back above.
            // With two islands both copies name the same actors; only the number of islands
            // differs between the runs.
            for (int k = 0; k < islands; ++k) reg.emplace<CIslandDescendants>(reg.create(), island);
            // The expected value is computed from the same registry instead of being written in
            // the table, so a new case needs only its setup.
            EXPECT_EQ(DetectionIsIdle(reg, island), IdleByDefinition(reg, island));
            EXPECT_EQ(HasContactRecords(reg, island), RecordsByDefinition(reg, island));
            // a filled list inside the island is seen by one of the two
            if (c.inIsland && c.usesContact && c.filled != Filled::None)
                EXPECT_TRUE(!DetectionIsIdle(reg, island) || HasContactRecords(reg, island));
        }
}

TEST(ContactIdle, AnIslandWithoutStoragesIsIdle) {
    entt::registry reg;
    CIslandDescendants island;
    // The actor has no components and no island component is registered either. The definitions
    // cannot be asked here, since RecordsByDefinition would get lists that do not exist, so the
    // answers are written out.
    island.actors.push_back(reg.create());
    EXPECT_TRUE(DetectionIsIdle(reg, island));
    EXPECT_FALSE(HasContactRecords(reg, island));
}

}  // namespace tavik_contact_idle_test
}  // namespace tavik
