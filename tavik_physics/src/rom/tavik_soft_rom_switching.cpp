/*
 * Moves a soft actor between its reduced-order and full-order models by swapping components on the
 * entity. TagRomActor is the state: its presence selects which direction is tested, so an entity
 * makes at most one switch per call. Both directions first set the tag, DoF sizes and reduced
 * solver block, then exchange the sample mesh with a cache on the same entity, and last recompute
 * what depends on the sample mesh, namely mass and contact samples. The scene-wide entry point
 * also reports each size change to the actor's compound.
 */
#include <rom/tavik_soft_rom_switching.h>

#include <constraint/tavik_compound.h>
#include <contact/tavik_active_collisions.h>
#include <rom/tavik_soft_rom_sample_mesh.h>
#include <soft/tavik_soft_mass.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>

#include <memory>
#include <variant>
#include <vector>

namespace tavik::rom {

namespace tavik_soft_rom_switching_local {

enum class Direction { ToFullOrder = 0, ToReduced = 1 };

template <ContactType CT>
int64_t ContactsOf(const entt::registry& registry, entt::entity e) {
    int64_t count = 0;
    // An actor without the component counts as having no contacts. Samples are summed over the
    // collision records, so a sample listed in two records counts twice: records with 3 and 5
    // samples give 8.
    if (const auto* active = registry.try_get<CActiveCollisions<CT, TimeStep::Current>>(e))
        for (const ActiveCollision& record : *active) count += int64_t(record.result.sampleIndices.size());
    return count;
}

bool Due(const entt::registry& registry, entt::entity e, const CRomFomSwitchingParams& params, Direction direction) {
    if (const auto* steps = std::get_if<experimental::RomFomSwitchingTestOnlyParams>(&params.value)) {
        const auto* counter = registry.ctx().find<CSceneStepCounter>();
        const int64_t step = counter != nullptr ? int64_t(counter->value) : 0;
        // The step must match exactly, so a switch step that was passed while the actor was in the
        // other mode has no later effect. Without a scene counter the step is taken as 0.
        return step == int64_t(direction == Direction::ToFullOrder ? steps->switchToFomAtStep : steps->switchToRomAtStep);
    }
    const auto& contacts = std::get<experimental::RomFomSwitchingContactInformedParams>(params.value);
    const int64_t count = ContactsOf<ContactType::Async>(registry, e) + ContactsOf<ContactType::Sync>(registry, e);
    // The two conditions are exact complements: with a minimum of 10, a count of 10 asks for full
    // order and 9 for reduced. There is no band between them, so a count that moves around the
    // threshold can switch the actor at each call.
    switch (direction) {
        case Direction::ToFullOrder: return count >= contacts.minContactsForFom;
        case Direction::ToReduced: return count < contacts.minContactsForFom;
    }
    TAVIK_ASSERT(false, "Unexpected switch direction.");
    return false;
}

void InvalidateWeights(entt::registry& registry, entt::entity e) {
    // Both switches change the actor's DoF layout, so weights computed for the earlier one are
    // marked as no longer valid.
    if (auto* weights = registry.try_get<CActorConvergenceWeights>(e)) weights->isValid = false;
}

void ToFullOrder(entt::registry& registry, entt::entity e) {
    registry.remove<TagRomActor>(e);
    // Three displacement components per node, and no quaternion, so DoF and pose sizes are equal:
    // 1000 nodes give 3000 of each.
    const int fullDofs = 3 * registry.get<CTetrahedralMesh>(e).mesh->GetNumNodes();
    registry.emplace_or_replace<CActorDofInfo>(e, CActorDofInfo{fullDofs, fullDofs});
    registry.get<CActorSnle>(e).DisableReduced();
    InvalidateWeights(registry, e);
    // Without a sample mesh the mass and contact samples already cover the whole mesh, and nothing
    // has to be put aside or recomputed.
    if (!registry.any_of<CActiveVolumeElements, CActiveBoundaryFaces, CActiveUniqueNodes>(e)) return;
    TAVIK_ASSERT((registry.all_of<CActiveVolumeElements, CActiveBoundaryFaces, CActiveUniqueNodes>(e)));
    CSampleMeshCaching& cache = registry.get_or_emplace<CSampleMeshCaching>(e);
    if (auto* volume = registry.try_get<CActiveVolumeElements>(e))
        cache.volumeElements = std::make_unique<CActiveVolumeElements>(std::move(*volume));
    if (auto* faces = registry.try_get<CActiveBoundaryFaces>(e))
        cache.boundaryFaces = std::make_unique<CActiveBoundaryFaces>(std::move(*faces));
    if (auto* nodes = registry.try_get<CActiveUniqueNodes>(e))
        cache.uniqueNodes = std::make_unique<CActiveUniqueNodes>(std::move(*nodes));
    // The components were moved from above and hold no usable sets. They must be gone before the
    // mass update and the refresh, which look at what the entity carries now.
    registry.remove<CActiveVolumeElements, CActiveBoundaryFaces, CActiveUniqueNodes>(e);
    soft::UpdateSoftMassOf(registry, e);
    RefreshContactSamples(registry, e);
}

void ToReduced(entt::registry& registry, entt::entity e) {
    // A plain emplace requires that the tag is absent; the pipeline calls this only in that case.
    registry.emplace<TagRomActor>(e);
    const ModelProperties& p = registry.get<CRomCommonProperties>(e).properties;
    // The sizes come from the common properties, which keep the mode count last committed, and not
    // from the component that the full-order switch overwrote.
    registry.emplace_or_replace<CActorDofInfo>(e, CActorDofInfo{p.numDofs, p.solutionSize});
    using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    Dense reduced;
    reduced.Resize(p.numDofs, p.numDofs);
    reduced.Fill(0.0f);
    registry.get<CActorSnle>(e).EnableReduced(OwningMatrixVariant<float>(std::move(reduced)));
    InvalidateWeights(registry, e);
    CSampleMeshCaching* cache = registry.try_get<CSampleMeshCaching>(e);
    // No cached sample mesh means that the actor never had one put aside, so the mass and samples
    // in use remain right.
    if (cache == nullptr || cache->volumeElements == nullptr || cache->boundaryFaces == nullptr ||
        cache->uniqueNodes == nullptr)
        return;
    // The contents are moved out while the cache keeps its non-null pointers. The next switch to
    // full order replaces all three before they are read again.
    registry.emplace_or_replace<CActiveVolumeElements>(e, std::move(*cache->volumeElements));
    registry.emplace_or_replace<CActiveBoundaryFaces>(e, std::move(*cache->boundaryFaces));
    registry.emplace_or_replace<CActiveUniqueNodes>(e, std::move(*cache->uniqueNodes));
    soft::UpdateSoftMassOf(registry, e);
    RefreshContactSamples(registry, e);
}

}  // namespace tavik_soft_rom_switching_local

void RomFomSwitchingPipeline(entt::registry& registry, entt::entity e, const CRomFomSwitchingParams& params) {
    using namespace tavik_soft_rom_switching_local;
    // The else branch is tied to the tag as it was on entry, so a switch just made cannot be
    // undone in the same call.
    if (registry.all_of<TagRomActor>(e)) {
        if (Due(registry, e, params, Direction::ToFullOrder)) ToFullOrder(registry, e);
    } else if (Due(registry, e, params, Direction::ToReduced)) {
        ToReduced(registry, e);
    }
}

void RomFomSwitchingPipelines(entt::registry& registry) {
    // a copy: a switch adds and removes components
    const auto view = registry.view<CRomFomSwitchingParams>();
    const std::vector<entt::entity> entities(view.begin(), view.end());
    for (const entt::entity e : entities) {
        // Taken by value, because the switch replaces this component and a reference would then
        // show the new sizes.
        const CActorDofInfo before = registry.get<CActorDofInfo>(e);
        RomFomSwitchingPipeline(registry, e, registry.get<CRomFomSwitchingParams>(e));
        const CActorDofInfo& after = registry.get<CActorDofInfo>(e);
        // a member's compound follows its sizes
        OnMemberSizesChanged(registry, e, after.dofsSize - before.dofsSize, after.posesSize - before.posesSize);
    }
}

}  // namespace tavik::rom
