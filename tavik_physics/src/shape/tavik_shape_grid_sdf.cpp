#include <shape/tavik_shape.h>

#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>

#include <functional>

namespace tavik {

GridSdfShape::GridSdfShape(std::shared_ptr<const GridSdf> gridSdf) : _gridSdf(std::move(gridSdf)) {}

// a build job holds a plain pointer to the shape: it must end before the shape does
GridSdfShape::~GridSdfShape() { _sdfSemaphore.Wait(); }

std::shared_ptr<const GridSdf> GridSdfShape::GetGridSdf() const {
    std::lock_guard lock(_mutex);
    return _gridSdf;
}

std::shared_ptr<const GridSdf> GridSdfShape::RequestGridSdf(const GridSdfParams& params, bool* buildPending) const {
    return RequestGridSdf(params, buildPending, &BuildGridSdf);
}

std::shared_ptr<const GridSdf> GridSdfShape::RequestGridSdf(const GridSdfParams& params, bool* buildPending,
                                                            GridSdfBuilder build, bool* builtHere) const {
    *buildPending = false;
    if (builtHere != nullptr) *builtHere = false;
    {
        std::unique_lock lock(_mutex);
        if (_gridSdf) return _gridSdf;
        *buildPending = true;
        // the count is read and raised only under the lock: at most one build per shape
        if (!_sdfSemaphore.IsDone()) return nullptr;
        _sdfSemaphore.Add(1);
    }
    std::shared_ptr<const TriangularMesh> surface = GetSurfaceMesh();
    TAVIK_ASSERT(surface != nullptr, "Every derived shape class should have one");
    // true when the shape got the grid
    auto run = [shape = this, surface = std::move(surface), params, semaphore = _sdfSemaphore, build] {
        Error error;
        std::shared_ptr<const GridSdf> grid = build(surface, params, error);
        const bool built = error.IsOK();
        if (!built) {
            TAVIK_LOG(LogChannel::Error, "Failed to create GridSdf: %s",
                      Format("%s(%d): %s", error.file ? error.file : "", error.line, error.message).c_str());
        } else {
            std::lock_guard lock(shape->_mutex);
            shape->_gridSdf = std::move(grid);
        }
        semaphore.Done(1);
        return built;
    };
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    if (scheduler != nullptr && scheduler->GetNumOtherThreads() > 0) {
        scheduler->AddTaskNoProfile(std::move(run), false);
        return nullptr;
    }
    const bool built = run();
    if (builtHere != nullptr) *builtHere = built;
    return nullptr;
}

bool GridSdfShape::AdoptGridSdf(std::shared_ptr<const GridSdf> grid) const {
    std::lock_guard lock(_mutex);
    if (_gridSdf || !_sdfSemaphore.IsDone()) return false;
    _gridSdf = std::move(grid);
    return true;
}

}  // namespace tavik
