#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

// the grid signed-distance field is not in this tree yet: building or making one is refused, so
// no grid exists to export
std::shared_ptr<const GridSdf> BuildGridSdf(const std::shared_ptr<const TriangularMesh>&, const GridSdfParams&,
                                            Error& error) {
    error.SetFirstError("Grid signed-distance fields are not available in this build.", __FILE__, __LINE__);
    return nullptr;
}

std::shared_ptr<const GridSdf> CreateGridSdf(GridSdfData&&, Error& error) {
    error.SetFirstError("Grid signed-distance fields are not available in this build.", __FILE__, __LINE__);
    return nullptr;
}

GridSdfData GetGridSdfData(const GridSdf&) {
    TAVIK_ASSERT(false, "no grid signed-distance field can exist in this build");
    return {};
}

}  // namespace tavik
