#pragma once
// The node position and normal queries of an actor's simulation and surface meshes, in the
// actor's frame: rest coordinates plus the final displacement for deformable actors, the rest
// coordinates once for rigid and static ones.
#include "world/tavik_discretization_components.h"
#include "world/tavik_query_components.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_common_components.h"

#include <tavik_core/utils/task_semaphore.h>

namespace tavik {

// Every node of the simulation mesh at rest + displacement. A displacement shorter than
// 3 · nodes is a failed check and leaves the result as it was.
void UpdateQueryNodePositions(const CSimplicialMesh& mesh, const CFinalDisplacementRef<TimeStep::Current>& displacement,
                              CQueryNodePositions& query);
// Every used node of the surface mesh (ascending node id): a rigid or static actor's rest
// coordinates, filled once; otherwise rest + displacement (required then, else a failed check).
void UpdateQuerySurfaceNodePositions(const CSurfaceMesh& surface,
                                     const CFinalDisplacementRef<TimeStep::Current>* displacement,
                                     ecs::OptionalTag<TagRigidActor> isRigid, ecs::OptionalTag<TagStaticActor> isStatic,
                                     CQuerySurfaceNodePositions& positions);
// Unit normals at the used surface nodes, in the same order: the sum of the area vectors
// (p1 - p0) x (p2 - p1) of the node's triangles, normalized; a zero sum gives a zero normal.
// Filled once for rigid and static actors; nothing while the positions are empty.
void UpdateQuerySurfaceNodeNormals(const CQuerySurfaceNodePositions& positions, const CSurfaceMesh& surface,
                                   ecs::OptionalTag<TagRigidActor> isRigid, ecs::OptionalTag<TagStaticActor> isStatic,
                                   CQuerySurfaceNodeNormals& normals);

// The visual mesh's nodes: a rigid or static actor's rest coordinates, filled once; otherwise the
// simulation node positions carried through the visual mesh's embedding (both required: without
// them a failed check, and the results stay as they were). Then the visual normals when queried.
// Rods have their own visual update.
void UpdateQueryVisualNodePositionsAndNormals(entt::exclude_t<TagRodActor>, ecs::OptionalTag<TagRigidActor> isRigid,
                                              ecs::OptionalTag<TagStaticActor> isStatic, const CVisualMesh& visual,
                                              const CQueryNodePositions* nodePositions,
                                              CQueryVisualNodePositions& positions, CQueryVisualNodeNormals* normals);
// Unit normals at every visual node: the sum of the area vectors (p1 - p0) x (p2 - p0) of its
// triangles, normalized; a node without a triangle, or with a zero sum, gets zero. With
// `onlyIfEmpty`, normals already there are kept. Positions of another mesh are a failed check.
void UpdateQueryVisualNodeNormals(bool onlyIfEmpty, const CVisualMesh& visual, const CQueryVisualNodePositions& positions,
                                  CQueryVisualNodeNormals& normals);

// The node and surface positions at once on `e` (when it has their components), then the
// surface normals and the visual positions and normals as tasks counted on `semaphore`.
void ScheduleNodeQueryUpdates(TaskSemaphore semaphore, entt::registry& registry, entt::entity e);

}  // namespace tavik
