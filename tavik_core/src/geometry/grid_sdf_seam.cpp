/*
 * Free functions that build a GridSdf from a mesh or from stored data and read that data back;
 * both makers return null when error is already set.
 */
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_seam.h>

namespace tavik {

std::shared_ptr<const GridSdf> BuildGridSdf(const std::shared_ptr<const TriangularMesh>& surface,
                                            const GridSdfParams& params, Error& error) {
    if (!error.IsOK()) return nullptr;
    auto grid = std::make_shared<GridSdf>(surface, params, error);
    // A failed build still yields an object, so the error decides, and null replaces it.
    if (!error.IsOK()) return nullptr;
    return grid;
}

std::shared_ptr<const GridSdf> CreateGridSdf(GridSdfData&& data, Error& error) {
    if (!error.IsOK()) return nullptr;
    return std::make_shared<GridSdf>(GridSdf::Create(std::move(data)));
}

GridSdfData GetGridSdfData(const GridSdf& grid) {
    GridSdfData data;
    grid.GetGridSdfData(data);
    return data;
}

}  // namespace tavik
