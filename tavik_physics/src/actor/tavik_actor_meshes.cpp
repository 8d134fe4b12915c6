/*
 * Chooses which mesh stands for an entity from the components it holds, and wraps that mesh in a
 * view. The kind test decides the route of the simulation mesh, and rigid and static actors share
 * the surface mesh route. The views point into mesh data held by the components, so they must not
 * outlive it.
 */
#include <actor/tavik_actor_meshes.h>

#include <world/tavik_discretization_components.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_common_components.h>
#include <shape/tavik_mesh_views.h>
#include <shape/tavik_shape.h>

namespace tavik::actor {

// A simplicial component whose mesh pointer is null does not count, and the later tests still run.
// MeshView relies on this when it dereferences the mesh without a check of its own.
MeshKind GetMeshKind(const entt::registry& registry, entt::entity e) {
    const CSimplicialMesh* simplicial = registry.try_get<CSimplicialMesh>(e);
    if (simplicial != nullptr && simplicial->mesh != nullptr) return MeshKind::Simplicial;
    if (registry.all_of<CPolylineMesh>(e)) return MeshKind::Polyline;
    if (registry.any_of<TagRigidActor, TagStaticActor>(e)) return MeshKind::Rigid;
    return MeshKind::None;
}

MeshDataView MeshView(const entt::registry& registry, entt::entity e) {
    switch (GetMeshKind(registry, e)) {
        case MeshKind::Simplicial: {
            MeshDataView view = MeshViewOf(*registry.get<CSimplicialMesh>(e).mesh);
            const CShape* shape = registry.try_get<CShape>(e);
            // Skinning belongs to the shape and not to the mesh, so it is added here only when the
            // entity has a shape that carries it.
            if (shape != nullptr && shape->shape != nullptr && shape->shape->GetMeshSkinning())
                view.skinning = SkinningDataView(*shape->shape->GetMeshSkinning());
            return view;
        }
        case MeshKind::Polyline: {
            // the rod's own numbering: two nodes per element, 3 coordinates per node
            static_assert(sizeof(NdArray<float, 3>) == 3 * sizeof(float));
            const CPolylineMesh& polyline = registry.get<CPolylineMesh>(e);
            MeshDataView view;
            view.nodesPerElement = 2;
            // Taking nodes[0] of an empty list would be out of bounds, hence the null pointer with
            // length 0. The length counts floats: 4 nodes give 12.
            view.coordinates = Span<const float>(polyline.nodes.empty() ? nullptr : polyline.nodes[0].data(),
                                                 3 * polyline.nodes.size());
            view.connectivity = polyline.connectivity;
            return view;
        }
        // A rigid or static actor without a surface mesh ends up with an empty view here, not an
        // error.
        case MeshKind::Rigid: return SurfaceMeshView(registry, e);
        case MeshKind::None: return {};
    }
    // Reached only if the kind holds a value outside the enumeration.
    return {};
}

MeshDataView SurfaceMeshView(const entt::registry& registry, entt::entity e) {
    const CSurfaceMesh* surface = registry.try_get<CSurfaceMesh>(e);
    return surface != nullptr && surface->mesh != nullptr ? MeshViewOf(*surface->mesh) : MeshDataView();
}

MeshDataView VisualMeshView(const entt::registry& registry, entt::entity e) {
    const CVisualMesh* visual = registry.try_get<CVisualMesh>(e);
    return visual != nullptr && visual->mesh != nullptr ? MeshViewOf(*visual->mesh, visual->embedding.get())
                                                        : MeshDataView();
}

}  // namespace tavik::actor
