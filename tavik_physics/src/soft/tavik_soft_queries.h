#pragma once
// The query results of soft actors, in the local frame: the elastic energy (and once, that of the
// rest configuration), the deformation gradient of every tetrahedron and the current position of
// every tetrahedron's quadrature point.
#include "world/tavik_discretization_components.h"
#include "world/tavik_query_components.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"
#include "soft/tavik_soft_components.h"
#include "soft/tavik_soft_material.h"

#include <tavik_core/elements/fem_discretization.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/utils/task_semaphore.h>

namespace tavik::soft {

// Without stress both energies are 0 and the result is ready; otherwise the rest energy is computed
// once per component, then the energy of the stress displacement.
void UpdateQueryElasticEnergy(entt::get_t<TagSoftActor>, ecs::OptionalTag<TagUseStress> useStress,
                              const CStressDisplacementRef& displacement,
                              const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& elements,
                              const CSoftMaterialParams& material, const CLocal2GlobalMap& map,
                              const CNodalBasedStructure& structure, CQueryElasticEnergy& query,
                              const CActiveVolumeElements* active);
// F_e = I + sum_k u_k grad N_k^T per tetrahedron, row-major.
void UpdateQueryElementsDeformationGradient(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>,
                                            const CFinalDisplacementRef<TimeStep::Current>& displacement,
                                            const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& elements,
                                            const CLocal2GlobalMap& map, CQueryElementsDeformationGradient& query);
// The quadrature point of every tetrahedron moved by sum_k N_k u_k.
void UpdateQueryQuadraturePointsPosition(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>,
                                         const CFinalDisplacementRef<TimeStep::Current>& displacement,
                                         const FemDiscretization<tetrahedral::Pk3DElement<1, 1>>& elements,
                                         const CLocal2GlobalMap& map, CQueryQuadraturePointsPosition& query);

// The three as tasks of `semaphore` on a soft actor that has their components.
void ScheduleSoftQueryUpdates(TaskSemaphore semaphore, entt::registry& registry, entt::entity e);

}  // namespace tavik::soft
