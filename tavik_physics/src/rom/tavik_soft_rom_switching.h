#pragma once
// Switching a reduced-order soft actor to the full-order model and back, decided once per step
// before it: at given step counts, or by its contact count of the last step. Nothing is projected:
// the displacement and velocity of every node are current in either mode.
#include <rom/tavik_soft_rom_components.h>

#include <tavik_core/ecs/registry.h>

namespace tavik::rom {

// At most one switch of `e` (which carries `params`): reduced to full order removes TagRomActor,
// the reduced block and the sample mesh (kept aside) and takes back the full mass; full to reduced
// restores them.
void RomFomSwitchingPipeline(entt::registry& registry, entt::entity e, const CRomFomSwitchingParams& params);

// RomFomSwitchingPipeline on every entity with switching settings.
void RomFomSwitchingPipelines(entt::registry& registry);

}  // namespace tavik::rom
