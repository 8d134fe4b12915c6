#pragma once
// Soft actors for the engine tests: tetrahedral shapes over a single reference tetrahedron or a
// unit cube of n^3 cells of six tetrahedra, and a scene fixture that creates actors from them.
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include "support/context_fixtures.h"
#include "support/tet_grid_elasticity.h"

#include <memory>
#include <vector>

namespace tavik::test {

// A tetrahedral-mesh shape over copies of the nodes and tetrahedra, no other data.
inline std::shared_ptr<const TetrahedralMeshShape> TetShape(const std::vector<NdArray<float, 3>>& nodes,
                                                            const std::vector<NdArray<int, 4>>& tets,
                                                            std::shared_ptr<const PerElementSoftMaterialData> material = {}) {
    auto mesh = std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(nodes.data(), nodes.size()),
                                                  Span<const NdArray<int, 4>>(tets.data(), tets.size()), nullptr,
                                                  nullptr);
    return std::make_shared<TetrahedralMeshShape>(std::move(mesh), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, std::unordered_map<std::string, RomData>{},
                                                  std::unordered_map<std::string, SampleMeshInfo>{},
                                                  std::unordered_map<std::string, ContactSamplesBsh>{},
                                                  std::move(material));
}

// The reference tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1): volume 1/6.
inline std::shared_ptr<const TetrahedralMeshShape> ReferenceTetShape() {
    return TetShape({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2, 3}});
}

// The unit cube of n^3 cells, six tetrahedra each (the element assembler tests' grid).
inline std::shared_ptr<const TetrahedralMeshShape> CubeShape(int n) {
    const TetGrid grid = MakeTetGrid(n);
    return TetShape(grid.nodes, std::vector<NdArray<int, 4>>(grid.tets.begin(), grid.tets.end()));
}

}  // namespace tavik::test
