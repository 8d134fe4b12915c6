#pragma once
// Reduced-order cubes for the tests: the unit cube of n^3 cells of six tetrahedra, with a linear
// basis of its lowest-stiffness modes (the eigenvectors of its P1 elasticity, its six rigid-body
// modes among them) or every DoF, as a shape carrying the basis or as an HDF5 model file.
#include <shape/tavik_shape.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/group_rw_h5.h>

#include "support/tet_grid_elasticity.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavik::test {

// The `count` eigenvectors of the grid's stiffness of smallest eigenvalue, as orthonormal columns.
inline RomMatrix LowestStiffnessModes(const TetGrid& grid, int count) {
    const std::vector<float> rest(size_t(grid.NumDofs()), 0.0f);
    const Eigen::MatrixXd K(AssembleElasticReference(grid, rest).stiffness);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(K);
    RomMatrix basis;
    basis.Resize(grid.NumDofs(), count);
    for (int i = 0; i < grid.NumDofs(); ++i)
        for (int j = 0; j < count; ++j) basis(i, j) = float(solver.eigenvectors()(i, j));
    return basis;
}

// Every DoF its own mode.
inline RomMatrix IdentityBasis(int dofs) {
    RomMatrix basis;
    basis.Resize(dofs, dofs);
    basis.Fill(0.0f);
    for (int i = 0; i < dofs; ++i) basis(i, i) = 1.0f;
    return basis;
}

inline std::shared_ptr<const TetrahedralMeshShape> RomCubeShape(const TetGrid& grid, const std::string& name,
                                                                RomMatrix basis, uint8_t transformLayer = 0) {
    auto mesh = std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(grid.nodes.data(), grid.nodes.size()),
                                                  Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size()),
                                                  nullptr, nullptr);
    std::unordered_map<std::string, RomData> roms;
    roms.emplace(name, RomData(LinearRomData{transformLayer, std::move(basis)}));
    return std::make_shared<TetrahedralMeshShape>(std::move(mesh), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  std::move(roms), std::unordered_map<std::string, SampleMeshInfo>{},
                                                  std::unordered_map<std::string, ContactSamplesBsh>{}, nullptr);
}

// A model file of the grid's mesh with the basis stored under rom/<name> ("linear", no rigid transform).
inline void WriteRomModelFile(const std::string& path, const TetGrid& grid, const std::string& name,
                              const RomMatrix& basis) {
    Error e;
    {
        std::unique_ptr<GroupWriter> w = CreateGroupWriterHDF5(path, e);
        ASSERT_TRUE(w);
        {
            auto mesh = w->EnterGroup("mesh", e);
            std::vector<float> coordinates;
            for (const NdArray<float, 3>& x : grid.nodes) coordinates.insert(coordinates.end(), x.begin(), x.end());
            std::vector<int> connectivity;
            for (const NdArray<int, 4>& t : grid.tets) connectivity.insert(connectivity.end(), t.begin(), t.end());
            const uint64_t coordinateDims[2] = {grid.nodes.size(), 3};
            const uint64_t connectivityDims[2] = {grid.tets.size(), 4};
            w->WriteDataSet("coordinates", Span<const float>(coordinates), Span<const uint64_t>(coordinateDims), e);
            w->WriteDataSet("connectivity", Span<const int>(connectivity), Span<const uint64_t>(connectivityDims), e);
        }
        auto rom = w->EnterGroup("rom", e);
        auto model = w->EnterGroup(name.c_str(), e);
        const std::string type = "linear", layer = "none";
        w->WriteStringAttribute("type", Span<const char>(type.data(), type.size()), e);
        w->WriteStringAttribute("transform_layer", Span<const char>(layer.data(), layer.size()), e);
        const std::vector<float> values(basis.data(), basis.data() + size_t(basis.Rows()) * size_t(basis.Cols()));
        const uint64_t dims[2] = {uint64_t(basis.Rows()), uint64_t(basis.Cols())};
        w->WriteDataSet("basis", Span<const float>(values), Span<const uint64_t>(dims), e);
    }
    ASSERT_TRUE(e.IsOK()) << e.message;
}

}  // namespace tavik::test
