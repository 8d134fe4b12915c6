/*
 * Checks that ComputeLumpedMassMatrix reduces a sparse matrix to one sum per row. Small hand-made
 * patterns cover empty rows, missing rows, summation order and a value array that is too short.
 * The last test assembles a consistent mass matrix from tetrahedra and compares the lumped total
 * with the mass of the cube.
 */
#include <tavik_core/elements/lumped_mass.h>
#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace tavik {
namespace lumped_mass_test {

// Row i owns the values from offsets[i] up to offsets[i + 1]: {0, 2, 3} gives row 0 the first two
// values and row 1 the third. All targets are column 0, since the sums expected here do not depend
// on the columns.
Graph<int, int, DynamicArray> Pattern(const std::vector<int>& offsets, int numTargets) {
    const std::vector<int> targets(size_t(numTargets), 0);
    return {DynamicArray<int>(offsets.begin(), offsets.end()), DynamicArray<int>(targets.begin(), targets.end())};
}

TEST(LumpedMass, RowSumsOfSmallPatterns) {
    DynamicArray<float> lumped;
    const std::vector<float> values = {1, 2, 4};
    deformable::ComputeLumpedMassMatrix(Pattern({0, 2, 3}, 3), {values.data(), values.size()}, lumped);
    ASSERT_EQ(lumped.size(), 2u);
    EXPECT_EQ(lumped[0], 3.0f);
    EXPECT_EQ(lumped[1], 4.0f);
    // an empty row gets 0, no offsets give no rows
    deformable::ComputeLumpedMassMatrix(Pattern({0, 0, 3}, 3), {values.data(), values.size()}, lumped);
    // Offsets {0, 0, 3} leave row 0 empty and give row 1 everything, 1 + 2 + 4 = 7. The array
    // still held 3 and 4 from the call before, so old contents must be replaced, not added to.
    EXPECT_EQ(lumped[0], 0.0f);
    EXPECT_EQ(lumped[1], 7.0f);
    deformable::ComputeLumpedMassMatrix(Pattern({}, 0), {}, lumped);
    EXPECT_EQ(lumped.size(), 0u);
}

TEST(LumpedMass, FortyTenthsSumToExactlyFourInTheBlockOrder) {
    const std::vector<float> values(40, 0.1f);
    float sequential = 0;
    for (float v : values) sequential += v;
    EXPECT_NE(sequential, 4.0f);  // the order matters: one by one gives 3.9999983
    DynamicArray<float> lumped;
    deformable::ComputeLumpedMassMatrix(Pattern({0, 40}, 40), {values.data(), values.size()}, lumped);
    ASSERT_EQ(lumped.size(), 1u);
    // Compared exactly, not within a tolerance, so that a change in the order of summation shows
    // up.
    EXPECT_EQ(lumped[0], 4.0f);
}

TEST(LumpedMass, TooFewValuesIsACheckAndLeavesNoRows) {
    test::AssertCapture capture;
    // Starts with three entries, so that size 0 afterwards shows the failed call emptied the
    // array.
    DynamicArray<float> lumped(3);
    const std::vector<float> values = {1, 2};
    deformable::ComputeLumpedMassMatrix(Pattern({0, 2, 3}, 3), {values.data(), values.size()}, lumped);
    EXPECT_EQ(lumped.size(), 0u);
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{
                  "Mass matrix values size must match the number of non-zeros in the sparsity pattern."});
}

// M_ij = ρ Σ_q W_q N_i N_j of every 4-point element, assembled over the node pairs of the mesh
TEST(LumpedMass, ConsistentMassOfAUnitCubeLumpsToItsMass) {
    const auto [x, t] = UniformCubeTetMeshData({2, 2, 2}, {1, 1, 1});
    const TetrahedralMesh mesh({x.data(), x.size()}, {t.data(), t.size()}, nullptr, nullptr);
    Error error;
    const auto volume = tetrahedral::CreateVolumeDiscretization<4>(mesh, error);
    ASSERT_TRUE(error.IsOK());
    const float rho = 2.5f;
    // One ordered map per row: contributions of several elements to the same node pair add up in
    // one entry, and the columns come out sorted for the flat value array.
    std::vector<std::map<int, float>> rows(x.size());
    for (const auto& el : volume.femElements) {
        const auto nodes = mesh.GetTetrahedron(el.elementIndex);
        for (int q = 0; q < 4; ++q)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    rows[size_t(nodes[i])][nodes[j]] +=
                        rho * el.integrationWeights[q] * el.basisValues[q][i] * el.basisValues[q][j];
    }
    std::vector<int> offsets = {0};
    std::vector<float> values;
    for (const auto& row : rows) {
        for (const auto& [column, m] : row) values.push_back(m);
        offsets.push_back(int(values.size()));
    }
    DynamicArray<float> lumped;
    deformable::ComputeLumpedMassMatrix(Pattern(offsets, int(values.size())), {values.data(), values.size()}, lumped);
    ASSERT_EQ(lumped.size(), x.size());
    double total = 0;
    for (float m : lumped) {
        EXPECT_GT(m, 0.0f);
        total += m;
    }
    // The basis functions sum to 1 at each point, so the sum over all i and j leaves density times
    // volume, 2.5 * 1.
    EXPECT_NEAR(total, rho * 1.0, 1e-5);
}

}  // namespace lumped_mass_test
}  // namespace tavik
