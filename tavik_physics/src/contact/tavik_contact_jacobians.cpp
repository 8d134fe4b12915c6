/*
 * Matches the Jacobian records of an island's actors to the current contacts by mark and sweep.
 * Records are first marked unclaimed with contactType 0, contacts then claim a record or append
 * one, and what is still 0 is dropped. Contacts name their records by index, so dropping yields
 * tables from old to new positions that are applied to those indices. Records in turn point at the
 * result inside the contact, so the contact lists must stay in place while the records are in use.
 * The set-ups that fill the Jacobians run last, after the caller's semaphore.
 */
#include <contact/tavik_contact_jacobians.h>

#include <ecs/tavik_ecs_only_empty.h>
#include <ecs/tavik_ecs_pools.h>
#include <deformable/tavik_deformable_contact_jacobians.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <contact/tavik_coll_jacs.h>
#include <rigid/tavik_rigid_contact.h>
#include <world/tavik_common_components.h>
#include <tavik_core/utils/filo_allocator.h>

#include <cstddef>

#include <algorithm>
#include <utility>

namespace tavik {

namespace contact_jacobians {
namespace {

// Keeps the claimed records in order; table[i] becomes the new position of record i, or -1. With
// every record claimed nothing moves and the table stays empty, which renumbers nothing.
template <CollRole R>
void Compact(CCollJacs<R>& jacs, DynamicArray<int>& table) {
    if (std::all_of(jacs.begin(), jacs.end(), [](const JacData& entry) { return entry.contactType != 0; })) return;
    table.resize(jacs.size(), -1);
    // For records claimed, unclaimed, claimed the table becomes {0, -1, 1}: the third record moves
    // to slot 1 and the last slot is erased. kept never passes i, so a move overwrites only a slot
    // whose record was dropped or has already moved.
    size_t kept = 0;
    for (size_t i = 0; i < jacs.size(); ++i) {
        if (jacs[i].contactType == 0) continue;
        // Skips moving a record onto itself, which a move assignment need not survive.
        if (kept != i) jacs[kept] = std::move(jacs[i]);
        table[i] = int(kept++);
    }
    jacs.erase(jacs.begin() + std::ptrdiff_t(kept), jacs.end());
}

// Async and sync contacts index the same colliding list, so one table serves both. The cast to
// size_t turns an index of -1 into a huge value, which fails the bounds test and is left alone.
void RenumberColliding(CActiveCollisions<ContactType::Async, TimeStep::Current>* async,
                       CActiveCollisions<ContactType::Sync, TimeStep::Current>* sync, const DynamicArray<int>& table) {
    const auto renumber = [&table](auto* active) {
        if (active == nullptr) return;
        for (ActiveCollision& record : *active)
            if (size_t(record.collidingJacIndex) < table.size())
                record.collidingJacIndex = table[size_t(record.collidingJacIndex)];
    };
    renumber(async);
    renumber(sync);
}

// An actor's records and Jacobian lists, looked up once for the passes below (registering and
// compacting change what the lists hold, never which components the actors have).
struct ActorRecords {
    // Each pointer is null where the actor lacks the component, so the passes test it before use.
    CCollJacs<CollRole::Colliding>* colliding;
    CCollJacs<CollRole::Collider>* collider;
    CActiveCollisions<ContactType::Async, TimeStep::Current>* async;
    CActiveCollisions<ContactType::Sync, TimeStep::Current>* sync;
};

// Runs as separate passes over the whole island, because a sync contact also claims a record in
// its collider's list: unclaiming and registering actor by actor would wipe claims that an earlier
// actor made on a later one.
void BringRecordsInStep(entt::registry& reg, const CIslandDescendants& descendants) {
    // the actors' lookups and the renumbering tables in a stack block: a steady island allocates
    // nothing here
    alignas(16) std::byte inlineBlock[8192];
    // Declared ahead of the containers that draw on it, so that it is destroyed after them.
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    DynamicArray<ActorRecords> records(&scratch);
    records.reserve(descendants.actors.size());
    for (const entt::entity e : descendants.actors)
        records.emplace_back(ActorRecords{reg.try_get<CCollJacs<CollRole::Colliding>>(e),
                                          reg.try_get<CCollJacs<CollRole::Collider>>(e),
                                          reg.try_get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e),
                                          reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e)});
    const auto unclaim = [](auto* jacs) {
        if (jacs == nullptr) return;
        for (JacData& entry : *jacs) {
            // Just the mark and the pointer are reset. The entity and partition stay, since
            // registration finds the record again by them.
            entry.contactType = 0;
            entry.result = nullptr;
        }
    };
    for (const ActorRecords& a : records) {
        unclaim(a.colliding);
        unclaim(a.collider);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const ActorRecords& a = records[i];
        const bool noRecords = (a.async == nullptr || a.async->empty()) && (a.sync == nullptr || a.sync->empty());
        // An actor without contacts claims nothing in its own colliding list, so those records
        // stay at 0 and are dropped below.
        if (noRecords || a.colliding == nullptr) continue;
        const entt::entity e = descendants.actors[i];
        CCollJacs<CollRole::Colliding>& jacs = *a.colliding;
        // Both calls get the count from before either one appended, so each searches the records
        // carried over and not those added in this pass.
        const int n = int(jacs.size());
        // A contact appends at most one record to this list, so this is the largest size it can
        // reach: 3 records with 2 async and 4 sync contacts reserve 9.
        jacs.reserve(size_t(n) + (a.async != nullptr ? a.async->size() : 0) + (a.sync != nullptr ? a.sync->size() : 0));
        if (a.async != nullptr)
            RegisterContactJacobianPairs(reg, e, jacs, n, ContactType::Async, a.async->data(),
                                         a.async->data() + a.async->size());
        if (a.sync != nullptr)
            RegisterContactJacobianPairs(reg, e, jacs, n, ContactType::Sync, a.sync->data(),
                                         a.sync->data() + a.sync->size());
    }
    // Sync contacts name their collider by entity, so each table is kept with the entity it
    // belongs to.
    struct ColliderTable {
        entt::entity entity;
        DynamicArray<int> table;
    };
    DynamicArray<ColliderTable> colliderTables(&scratch);
    colliderTables.reserve(descendants.actors.size());
    // an empty list has nothing to compact, and a record finds no renumbering in an empty table
    for (size_t i = 0; i < records.size(); ++i) {
        const ActorRecords& a = records[i];
        if (a.collider != nullptr && !a.collider->empty()) {
            colliderTables.emplace_back(ColliderTable{descendants.actors[i], DynamicArray<int>(&scratch)});
            Compact(*a.collider, colliderTables[colliderTables.size() - 1].table);
        }
        if (a.colliding != nullptr && !a.colliding->empty()) {
            // The colliding list is indexed by the actor's own contacts, so this table is applied
            // at once and need not be kept.
            DynamicArray<int> table(&scratch);
            Compact(*a.colliding, table);
            RenumberColliding(a.async, a.sync, table);
        }
    }
    // Waits until every actor is compacted, since a collider can stand later in the list than the
    // actor touching it. A collider that has no table, such as one that is not among the actors,
    // leaves the index as it is.
    for (const ActorRecords& a : records) {
        if (a.sync == nullptr) continue;
        for (ActiveCollision& record : *a.sync) {
            const auto it = std::find_if(colliderTables.begin(), colliderTables.end(),
                                         [&record](const ColliderTable& entry) { return entry.entity == record.colliderEntity; });
            if (it != colliderTables.end() && size_t(record.colliderJacIndex) < it->table.size())
                record.colliderJacIndex = it->table[size_t(record.colliderJacIndex)];
        }
    }
}

template <TimeStep T>
void SetUpRigidJacobians(entt::registry& reg, const CIslandDescendants& descendants) {
    // the skinned and blended set-ups follow in the stage pipeline, over the soft ones
    for (const entt::entity e : descendants.rigidActors) rigid::SetupCollidingJacobians<T>(reg, e);
    for (const entt::entity e : descendants.rigidActors) rigid::SetupColliderJacobians<T>(reg, e);
    // the deformable and skin set-ups are the same for both targets
    deformable::SetUpDeformableJacobians(reg, descendants);
    articulated::compound::SetUpSkinContactJacobians(
        reg, Span<const entt::entity>(descendants.compoundActors.data(), descendants.compoundActors.size()));
}

}  // namespace
}  // namespace contact_jacobians

// Leftover Jacobian records count even when no contact is left, because the pipeline must still
// run to drop them.
bool HasContactRecords(const entt::registry& reg, const CIslandDescendants& descendants) {
    using AsyncRecords = CActiveCollisions<ContactType::Async, TimeStep::Current>;
    using SyncRecords = CActiveCollisions<ContactType::Sync, TimeStep::Current>;
    using Colliding = CCollJacs<CollRole::Colliding>;
    using Collider = CCollJacs<CollRole::Collider>;
    // with every list of the scene empty, no actor holds one; read whole only where no other
    // island's step may be writing them
    const std::size_t most = ecs::ScanLimit(descendants.actors.size());
    const auto empty = [](const auto& records) { return records.empty(); };
    // HoldsOneIsland comes first, so short-circuiting keeps the scene-wide reads from running
    // beside another island's step. Failing this test decides nothing: the actors are then looked
    // at one by one.
    if (HoldsOneIsland(reg) && ecs::HoldsOnlyEmpty<AsyncRecords>(reg, most, empty) && ecs::HoldsOnlyEmpty<SyncRecords>(reg, most, empty) &&
        ecs::HoldsOnlyEmpty<Colliding>(reg, most, empty) && ecs::HoldsOnlyEmpty<Collider>(reg, most, empty))
        return false;
    const ecs::ConstPools<AsyncRecords, SyncRecords, Colliding, Collider> pools(reg);
    const auto nonEmpty = [](const auto* records) { return records != nullptr && !records->empty(); };
    for (const entt::entity e : descendants.actors)
        if (nonEmpty(pools.TryGet<AsyncRecords>(e)) || nonEmpty(pools.TryGet<SyncRecords>(e)) ||
            nonEmpty(pools.TryGet<Colliding>(e)) || nonEmpty(pools.TryGet<Collider>(e)))
            return true;
    return false;
}

// A record is identified by the other entity and the partition. The colliding side is claimed for
// either contact type; a sync contact repeats the claim in the collider's list, where the
// colliding entity is the other one.
void RegisterContactJacobianPairs(entt::registry& reg, entt::entity colliding, CCollJacs<CollRole::Colliding>& jacs,
                                  int numBefore, ContactType type, ActiveCollision* first, ActiveCollision* last) {
    const bool collidingRigid = reg.all_of<TagRigidActor>(colliding);
    for (ActiveCollision* record = first; record != last; ++record) {
        const entt::entity c = record->colliderEntity;
        const int32_t partition = record->result.partitionIndex;
        const bool bothRigid = collidingRigid && reg.all_of<TagRigidActor>(c);
        const auto matches = [&](const JacData& entry, entt::entity other) {
            return entry.otherEntity == other && entry.partitionIndex == partition;
        };
        const auto known = std::find_if(jacs.begin(), jacs.begin() + numBefore,
                                        [&](const JacData& entry) { return matches(entry, c); });
        // A reused record keeps the bothRigid it was given when it was appended.
        if (known != jacs.begin() + numBefore) {
            record->collidingJacIndex = int32_t(known - jacs.begin());
            known->contactType = int32_t(type);
            // Points into the contact itself, so it dangles once the list holding the contact
            // reallocates.
            known->result = &record->result;
        } else {
            // Read before the append, so it is the position of the new record: with 4 records
            // present it is 4.
            record->collidingJacIndex = int32_t(jacs.size());
            JacData& entry = jacs.emplace_back();
            entry.contactType = int32_t(type);
            entry.result = &record->result;
            entry.bothRigid = bothRigid;
            entry.otherEntity = c;
            entry.partitionIndex = partition;
        }
        // An async contact leaves the collider's list and its own colliderJacIndex untouched.
        if (type != ContactType::Sync) continue;
        auto* colliderJacs = reg.try_get<CCollJacs<CollRole::Collider>>(c);
        if (colliderJacs == nullptr) continue;
        // Unlike on the colliding side, the whole list is searched, including what contacts have
        // appended in this pass, so a second contact of the same pair and partition finds the
        // record the first one added.
        const auto other = std::find_if(colliderJacs->begin(), colliderJacs->end(),
                                        [&](const JacData& entry) { return matches(entry, colliding); });
        if (other != colliderJacs->end()) {
            record->colliderJacIndex = int32_t(other - colliderJacs->begin());
            other->contactType = int32_t(type);
            other->result = &record->result;
        } else {
            record->colliderJacIndex = int32_t(colliderJacs->size());
            JacData& entry = colliderJacs->emplace_back();
            entry.contactType = int32_t(type);
            entry.result = &record->result;
            entry.bothRigid = bothRigid;
            entry.otherEntity = colliding;
            entry.partitionIndex = partition;
        }
    }
}

void ContactJacobiansPipeline(entt::registry& reg, int32_t gradTarget, const CIslandDescendants& descendants,
                              const TaskSemaphore& jacobianSemaphore) {
    using namespace contact_jacobians;
    if (!HasContactRecords(reg, descendants)) {
        // The early return waits too, so on either path the semaphore has been waited for when the
        // caller goes on.
        jacobianSemaphore.Wait();
        return;
    }
    // Settles which records exist and at which positions before the set-ups fill them.
    BringRecordsInStep(reg, descendants);
    jacobianSemaphore.Wait();
    if (gradTarget == 0)
        SetUpRigidJacobians<TimeStep::Current>(reg, descendants);
    else
        SetUpRigidJacobians<TimeStep::StageStart>(reg, descendants);
}

}  // namespace tavik
