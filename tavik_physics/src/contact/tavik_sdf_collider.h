#pragma once
// Signed-distance colliders: the grid an actor's collider searches with, the wait for grids still
// being built in the background, and the warnings about colliders that detect poorly.
#include <contact/tavik_collider_components.h>

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/ecs/registry.h>

#include <memory>
#include <string>
#include <vector>

namespace tavik {

struct CActorInfo;
class GridSdfShape;
class TriangularMesh;

// The grids the requests of one creation batch built on its own thread, offered to the batch's
// later shapes whose surface has the same bits and whose request the same settings: a build reads
// nothing else, so theirs would give the same grid (shapes loaded from copies of one file).
class SdfBuildShare {
public:
    // Gives `shape` a kept grid when it has none, builds none, and one fits its surface and `params`.
    void Offer(const GridSdfShape& shape, const GridSdfParams& params) const;
    // Keeps the grid a request of this batch built from `surface` with `params`.
    void Keep(std::shared_ptr<const TriangularMesh> surface, const GridSdfParams& params,
              std::shared_ptr<const GridSdf> grid);

private:
    struct Built {
        std::shared_ptr<const TriangularMesh> surface;
        GridSdfParams params;
        std::shared_ptr<const GridSdf> grid;
    };
    std::vector<Built> _built;
};

// The signed-distance collider of `entity` over `shape`'s grid: the grid when it is built (at once
// when there are no worker threads), else an empty collider and a pending record that the next
// pre-step completes. Logs the diagnostics of a grid it gets. With `share`, a grid it keeps may
// stand in for the build, and a grid built here is kept there.
void EmplaceSdfCollider(entt::registry& registry, entt::entity entity, std::shared_ptr<const GridSdfShape> shape,
                        const GridSdfParams& params, const std::string& actorName, SdfBuildShare* share = nullptr);

// Waits for the pending build and moves its grid into the collider, then logs the diagnostics.
void WaitForPendingSdfCollider(const CActorInfo& info, CSdfColliderPending& pending, CSdfCollider& collider);

// Completes every pending collider of the registry and removes the pending records.
void WaitForPendingSdfColliders(entt::registry& registry);

// The grid the actor's collider searches with: the built one, the pending shape's once its build
// is done (waiting for it), or null when the build failed.
const GridSdf* GetColliderGridSdf(const entt::registry& registry, entt::entity entity);

void LogSdfColliderDiagnostics(const SdfCollider& collider, const std::string& actorName);
void LogMeshColliderDiagnostics(const MeshColliderBvh<Aabb>& collider, const std::string& actorName);

}  // namespace tavik
