/*
 * Keeps one signed-distance grid per distinct settings and builds each on request, on a worker
 * thread when there is one and inline otherwise. A request adds an entry with a null grid, which
 * marks the build as under way; the job later fills that entry or erases it on failure. The mutex
 * guards the entries, and the semaphore counts unfinished jobs so that the destructor can wait for
 * them. A grid given at construction bypasses all of this.
 */
#include <shape/tavik_shape.h>

#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tavik {

bool SameGridSdfSettings(const GridSdfParams& a, const GridSdfParams& b) {
    // A new member changes the size and stops compilation here. As bytes are compared, a float 0.0
    // and -0.0 would count as different settings.
    static_assert(sizeof(GridSdfParams) == 32, "every member is compared, and there is no padding");
    return std::memcmp(&a, &b, sizeof(GridSdfParams)) == 0;
}

GridSdfShape::GridSdfShape(std::shared_ptr<const GridSdf> gridSdf) : _givenGridSdf(std::move(gridSdf)) {}

// a build job holds a plain pointer to the shape: it must end before the shape does
GridSdfShape::~GridSdfShape() { _sdfSemaphore.Wait(); }

// The pointer goes into a vector, so it holds only until an entry is added or erased, and only
// under the lock.
GridSdfShape::KeyedGridSdf* GridSdfShape::FindGridSdf(const GridSdfParams& params) const {
    const auto at = std::find_if(_grids.begin(), _grids.end(),
                                 [&](const KeyedGridSdf& kept) { return SameGridSdfSettings(kept.params, params); });
    return at != _grids.end() ? &*at : nullptr;
}

std::shared_ptr<const GridSdf> GridSdfShape::GetGridSdf() const {
    if (_givenGridSdf) return _givenGridSdf;
    std::lock_guard lock(_mutex);
    // Entries stand in request order and unfinished ones are skipped: with the first still
    // building and the second ready, the second is returned.
    for (const KeyedGridSdf& kept : _grids)
        if (kept.grid) return kept.grid;
    return nullptr;
}

std::shared_ptr<const GridSdf> GridSdfShape::GetGridSdf(const GridSdfParams& params) const {
    if (_givenGridSdf) return _givenGridSdf;
    std::lock_guard lock(_mutex);
    const KeyedGridSdf* kept = FindGridSdf(params);
    // Null covers both settings that were not requested and a build still under way.
    return kept != nullptr ? kept->grid : nullptr;
}

std::shared_ptr<const GridSdf> GridSdfShape::RequestGridSdf(const GridSdfParams& params, bool* buildPending) const {
    return RequestGridSdf(params, buildPending, &BuildGridSdf);
}

std::shared_ptr<const GridSdf> GridSdfShape::RequestGridSdf(const GridSdfParams& params, bool* buildPending,
                                                            GridSdfBuilder build, bool* builtHere) const {
    *buildPending = false;
    if (builtHere != nullptr) *builtHere = false;
    if (_givenGridSdf) return _givenGridSdf;
    {
        // The scope ends before the job runs, because an inline build takes this same
        // non-recursive mutex and would deadlock.
        std::unique_lock lock(_mutex);
        if (const KeyedGridSdf* kept = FindGridSdf(params)) {
            *buildPending = kept->grid == nullptr;
            return kept->grid;
        }
        // the entry is made and the count raised only under the lock: at most one build per settings
        *buildPending = true;
        _grids.push_back(KeyedGridSdf{params, nullptr});
        _sdfSemaphore.Add(1);
    }
    std::shared_ptr<const TriangularMesh> surface = GetSurfaceMesh();
    TAVIK_ASSERT(surface != nullptr, "Every derived shape class should have one");
    // true when the shape got the grid; a failed build drops its entry, so that a later request builds again
    auto run = [shape = this, surface = std::move(surface), params, semaphore = _sdfSemaphore, build] {
        Error error;
        // Built without the lock, so other requests can proceed meanwhile and see this one as
        // pending.
        std::shared_ptr<const GridSdf> grid = build(surface, params, error);
        const bool built = error.IsOK();
        if (!built)
            TAVIK_LOG(LogChannel::Error, "Failed to create GridSdf: %s",
                      Format("%s(%d): %s", error.file ? error.file : "", error.line, error.message).c_str());
        {
            std::lock_guard lock(shape->_mutex);
            // Looked up again because other requests may have moved the entries during the build.
            KeyedGridSdf* kept = shape->FindGridSdf(params);
            TAVIK_ASSERT(kept != nullptr && kept->grid == nullptr, "A build's entry waits for it alone");
            if (built)
                kept->grid = std::move(grid);
            else
                shape->_grids.erase(shape->_grids.begin() + (kept - shape->_grids.data()));
        }
        // Must come last: once the count drops, the destructor may finish, so the shape is not
        // touched after this. The job uses its own copy of the semaphore.
        semaphore.Done(1);
        return built;
    };
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    if (scheduler != nullptr && scheduler->GetNumOtherThreads() > 0) {
        scheduler->AddTaskNoProfile(std::move(run), false);
        return nullptr;
    }
    // The pending flag stays true even though the build has ended, so the caller fetches the grid
    // with GetGridSdf(params).
    const bool built = run();
    if (builtHere != nullptr) *builtHere = built;
    return nullptr;
}

bool GridSdfShape::AdoptGridSdf(const GridSdfParams& params, std::shared_ptr<const GridSdf> grid) const {
    if (_givenGridSdf) return false;
    std::lock_guard lock(_mutex);
    // An entry whose build is still under way also counts, so an adopted grid cannot displace a
    // running job's entry.
    if (FindGridSdf(params) != nullptr) return false;
    _grids.push_back(KeyedGridSdf{params, std::move(grid)});
    return true;
}

}  // namespace tavik
