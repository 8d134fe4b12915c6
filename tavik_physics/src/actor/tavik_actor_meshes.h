#pragma once
// The meshes an actor shows through its programming interface, as views into its shared meshes.
#include <tavik/model_data.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::actor {

// What an actor's simulation mesh is, tested in this order.
enum class MeshKind {
    Simplicial,  // soft and shell actors: their tetrahedra or triangles
    Polyline,    // rods
    Rigid,       // rigid and static actors: their surface mesh
    None,
};

MeshKind GetMeshKind(const entt::registry& registry, entt::entity e);

// The simulation mesh of `e` by its kind: with the shape's skinning for simplicial meshes, a rod's
// polyline (two nodes per element) for polylines; empty for actors without a mesh.
MeshDataView MeshView(const entt::registry& registry, entt::entity e);
// The surface mesh, without skinning; empty when absent.
MeshDataView SurfaceMeshView(const entt::registry& registry, entt::entity e);
// The visual mesh, its linear embedding as the skinning; empty when absent.
MeshDataView VisualMeshView(const entt::registry& registry, entt::entity e);

}  // namespace tavik::actor
