/*
 * Gives an entity its grid SDF collider, whether the shape has the grid already, builds it inside
 * the request or leaves it to a worker. EmplaceSdfCollider adds the CSdfCollider in each case;
 * while a worker builds, its sdf stays unset and a CSdfColliderPending beside it holds the shape
 * and parameters to fetch the grid with. WaitForPendingSdfColliders later blocks on those builds,
 * fills the colliders and drops the pending records, and GetColliderGridSdf serves a reader that
 * comes before that. SdfBuildShare lets shapes with equal surfaces and settings take one built
 * grid.
 */
#include <contact/tavik_sdf_collider.h>

#include <world/tavik_common_components.h>
#include <shape/tavik_shape.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/exact_cast.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <vector>

namespace tavik {

namespace {

// Equal bits of the mesh's own kind: a derived kind could hold more than HasSameBits sees.
bool SameSurface(const TriangularMesh& a, const TriangularMesh& b) {
    // One shared mesh needs no comparison of its data, and this also accepts a derived kind as
    // equal to itself, which the next test would refuse.
    if (&a == &b) return true;
    return typeid(a) == typeid(TriangularMesh) && typeid(b) == typeid(TriangularMesh) && a.HasSameBits(b);
}

}  // namespace

// Leaves the shape as it is if it already has a grid for these parameters or has no surface mesh.
// Otherwise the first kept grid that matches is adopted; the settings are compared first, so
// meshes are compared only where the settings agree.
void SdfBuildShare::Offer(const GridSdfShape& shape, const GridSdfParams& params) const {
    if (_built.empty() || shape.GetGridSdf(params) != nullptr) return;
    const std::shared_ptr<const TriangularMesh>& surface = shape.GetSurfaceMesh();
    if (surface == nullptr) return;
    for (const Built& built : _built)
        if (SameGridSdfSettings(built.params, params) && SameSurface(*built.surface, *surface)) {
            shape.AdoptGridSdf(params, built.grid);
            return;
        }
}

void SdfBuildShare::Keep(std::shared_ptr<const TriangularMesh> surface, const GridSdfParams& params,
                         std::shared_ptr<const GridSdf> grid) {
    _built.push_back(Built{std::move(surface), params, std::move(grid)});
}

void EmplaceSdfCollider(entt::registry& registry, entt::entity entity, std::shared_ptr<const GridSdfShape> shape,
                        const GridSdfParams& params, const std::string& actorName, SdfBuildShare* share) {
    // Has to come before the request: afterwards a build of the same grid could already be
    // running.
    if (share != nullptr) share->Offer(*shape, params);
    bool buildPending = false, builtHere = false;
    std::shared_ptr<const GridSdf> grid = shape->RequestGridSdf(params, &buildPending, &BuildGridSdf, &builtHere);
    CSdfCollider& collider = registry.emplace<CSdfCollider>(entity);
    if (grid == nullptr) {
        // a build on a worker may end at any moment: the semaphore is read once, so that a build
        // ending between two reads cannot leave the collider without its grid and without a wait
        if (!shape->GetSdfSemaphore().IsDone()) {
            // The diagnostics are put off as well, since they measure the grid:
            // WaitForPendingSdfCollider runs them once the build has ended.
            CSdfColliderPending& pending = registry.emplace<CSdfColliderPending>(entity);
            pending.shape = std::move(shape);
            pending.params = params;
            return;
        }
        // a build without worker threads ran inside the request (a failed one left no grid)
        grid = shape->GetGridSdf(params);
        if (share != nullptr && builtHere) share->Keep(shape->GetSurfaceMesh(), params, grid);
    }
    collider.sdf = grid;
    LogSdfColliderDiagnostics(collider, actorName);
}

// Blocks until the build ends. The grid can still be null if the build failed, and the diagnostics
// then return without a message. The pending component is left for the caller to remove.
void WaitForPendingSdfCollider(const CActorInfo& info, CSdfColliderPending& pending, CSdfCollider& collider) {
    TaskSemaphore build = pending.shape->GetSdfSemaphore();
    build.Wait();
    collider.sdf = pending.shape->GetGridSdf(pending.params);
    LogSdfColliderDiagnostics(collider, info.name);
}

void WaitForPendingSdfColliders(entt::registry& registry) {
    if (registry.storage<CSdfColliderPending>().empty()) return;
    for (const entt::entity e : registry.view<CActorInfo, CSdfColliderPending, CSdfCollider>())
        WaitForPendingSdfCollider(registry.get<CActorInfo>(e), registry.get<CSdfColliderPending>(e),
                                  registry.get<CSdfCollider>(e));
    // Cleared only after the loop, as each record supplies the shape and parameters its collider
    // is filled from. A filled collider then keeps the grid alive through its own shared pointer.
    registry.clear<CSdfColliderPending>();
}

// May block: if the collider has no grid yet but a build is pending, this waits for it and returns
// the shape's grid without storing it in the collider. Null if there is no pending record either,
// or if the build left no grid. The caller gets no ownership.
const GridSdf* GetColliderGridSdf(const entt::registry& registry, entt::entity entity) {
    const auto* collider = registry.try_get<CSdfCollider>(entity);
    if (collider != nullptr && collider->sdf != nullptr) return ExactCast<GridSdf>(collider->sdf.get());
    const auto* pending = registry.try_get<CSdfColliderPending>(entity);
    if (pending == nullptr || pending->shape == nullptr) return nullptr;
    TaskSemaphore build = pending->shape->GetSdfSemaphore();
    build.Wait();
    // the shape keeps its grid for as long as the pending record holds the shape
    return pending->shape->GetGridSdf(pending->params).get();
}

void LogSdfColliderDiagnostics(const SdfCollider& collider, const std::string& actorName) {
    const auto* grid = ExactCast<GridSdf>(collider.sdf.get());
    if (grid == nullptr || grid->GetDistanceGrid() == nullptr) return;
    // the cells across the shape (a flat one's axis: all of them): the margin's add no resolution
    const DenseGrid3D<float>& lattice = *grid->GetDistanceGrid();
    int across[3];
    for (int a = 0; a < 3; ++a) {
        // An extent of 0.4 with cells of 0.05 counts 8 cells; one of 0.01 rounds to 0 and is
        // raised to 1. A flat axis has no extent to divide, so it takes the lattice's own cell
        // count, one less than its dims.
        const float extent = lattice.negativeValueBounds.max[a] - lattice.negativeValueBounds.min[a];
        across[a] = extent > 0 && lattice.cellSize[a] > 0 ? std::max(1, int(std::lround(extent / lattice.cellSize[a])))
                                                          : lattice.dims[a] - 1;
    }
    const int cx = across[0], cy = across[1], cz = across[2];
    // The coarsest axis decides: 40 x 40 x 5 cells warn, 40 x 40 x 6 do not.
    if (std::min({cx, cy, cz}) <= 5)
        TAVIK_LOG(LogChannel::Warning,
                  "Actor '%s': SDF grid has very low resolution (%d x %d x %d cells).\n"
                  "  This may cause inaccurate collision detection.\n"
                  "  - For simple shapes like boxes or spheres, consider using ColliderType::Box or "
                  "ColliderType::Sphere instead.\n"
                  "  - For complex shapes, consider increasing the SDF grid resolution (see GridSdfParams "
                  "documentation for details).",
                  actorName.c_str(), cx, cy, cz);
    // Tested apart from the resolution, so one grid can draw both warnings.
    if (!grid->meshIsClosed)
        TAVIK_LOG(LogChannel::Warning,
                  "Actor '%s': The collider mesh is not topologically closed (not a closed surface).\n"
                  "  The SDF sign may be incorrect, causing unreliable collision detection near the open "
                  "boundaries.",
                  actorName.c_str());
}

void LogMeshColliderDiagnostics(const MeshColliderBvh<Aabb>& collider, const std::string& actorName) {
    if (!collider.IsMeshClosed())
        TAVIK_LOG(LogChannel::Warning,
                  "Actor '%s': The collider mesh is not topologically closed (not a closed surface).\n"
                  "  Collision detection may be unreliable near the open boundaries.",
                  actorName.c_str());
}

}  // namespace tavik
