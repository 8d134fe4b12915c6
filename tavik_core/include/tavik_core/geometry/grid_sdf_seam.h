#pragma once
// The one seam between the model and shape code and the grid signed-distance field: building a
// grid over a surface, making one from stored data, and exporting its data. Everything that needs
// a grid goes through these three calls.
#include <tavik/error.h>
#include <tavik/grid_sdf_params.h>
#include <tavik_core/geometry/model_data.h>

#include <memory>

namespace tavik {

class GridSdf;
class TriangularMesh;

// A grid over the closed surface, or null with the error set.
std::shared_ptr<const GridSdf> BuildGridSdf(const std::shared_ptr<const TriangularMesh>& surface,
                                            const GridSdfParams& params, Error& error);
// A grid from stored data (validated beforehand), or null with the error set.
std::shared_ptr<const GridSdf> CreateGridSdf(GridSdfData&& data, Error& error);
// The stored form of the grid, placement included.
GridSdfData GetGridSdfData(const GridSdf& grid);

}  // namespace tavik
