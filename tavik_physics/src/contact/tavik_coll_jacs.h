#pragma once
// The contact-Jacobian records of an actor's contact pairs, one list per role: as the colliding
// actor (its samples touch) and as the collider of a two-way pair. Records persist from pass to
// pass, keyed by (other entity, partition), so a pair that stays in contact reuses its storage.
#include <contact/tavik_active_collisions.h>

#include <tavik/dynamic_array.h>
#include <tavik_core/contact/contact_jac.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/no_copy.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavik {

enum class CollRole : int32_t { Colliding = 0, Collider = 1 };

struct JacData {
    int32_t contactType = 0;  // Async 1 or Sync 2 once claimed in the current pass, else 0
    const ContactDetectionResult* result = nullptr;  // inside the colliding actor's ActiveCollision
    std::unique_ptr<std::array<ContactJac, 2>> jacs = std::make_unique<std::array<ContactJac, 2>>();
    bool bothRigid = false;  // both actors carry TagRigidActor
    entt::entity otherEntity = entt::null;
    int32_t partitionIndex = 0;
};

template <CollRole R>
struct CCollJacs : std::vector<JacData>, NoCopy {
    // The records claimed with contacts this pass, in record order, in an array of `allocator`.
    DynamicArray<JacData*> GetPtrsNonEmpty(Allocator* allocator) {
        DynamicArray<JacData*> out(allocator);
        out.reserve(size());
        for (JacData& entry : *this)
            if (entry.result != nullptr && !entry.result->sampleIndices.empty()) out.emplace_back(&entry);
        return out;
    }
};

// Claims or appends the records of the active collisions [first, last) of `colliding`, all of type
// `type`: the colliding side searches only its first `numBefore` records, the collider side (Sync
// only) its whole list. Writes each record's Jacobian indices into the active collision.
void RegisterContactJacobianPairs(entt::registry& registry, entt::entity colliding,
                                  CCollJacs<CollRole::Colliding>& collidingJacs, int numBefore, ContactType type,
                                  ActiveCollision* first, ActiveCollision* last);

}  // namespace tavik
