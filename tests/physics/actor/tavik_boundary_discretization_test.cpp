/*
 * Builds the boundary face elements of a one-tetrahedron mesh and checks which quadrature rule
 * each requested type selects. The fixture makes the mesh and its volume discretization, and each
 * test passes the mesh with a volume to Create, then reads the alternative held by the returned
 * variant. Failed checks inside Create are captured as messages, so the fallback results can be
 * examined too.
 */
#include <world/tavik_discretization_components.h>

#include <support/assert_capture.h>
#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace boundary_discretization_test {

using tetrahedral::Pk3DElement;
// k is the number of quadrature points per face; 1, 3 and 6 sit at variant indices 0, 1 and 2.
template <int k>
using Traces = FemDiscretization<tetrahedral::Pk3DElementTrace<Pk3DElement<1, 1>, k>>;

struct OneTetrahedron : ::testing::Test {
    // listed inverted: the mesh turns it positive, so every trace's normal points out
    std::vector<NdArray<float, 3>> x = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<NdArray<int, 4>> t = {{0, 2, 1, 3}};
    // Members initialise in declaration order: x and t must precede mesh, and error must precede
    // volume.
    TetrahedralMesh mesh{{x.data(), x.size()}, {t.data(), t.size()}, nullptr, nullptr};
    Error error;
    FemDiscretization<Pk3DElement<1, 1>> volume = tetrahedral::CreateVolumeDiscretization<1>(mesh, error);
};

TEST_F(OneTetrahedron, DefaultGivesOneThreePointTracePerFaceInBoundaryOrder) {
    ASSERT_TRUE(error.IsOK());
    const auto boundary = CFemBoundaryDiscretization::Create(mesh, volume, ActorBoundaryElementType::Default);
    ASSERT_EQ(boundary.variant.index(), 1u);
    const auto& traces = std::get<Traces<3>>(boundary.variant).femElements;
    ASSERT_EQ(traces.size(), 4u);
    int seen = 0;
    for (size_t i = 0; i < traces.size(); ++i) {
        // Traces point at their parent element, so volume must outlive boundary.
        EXPECT_EQ(traces[i].parent, &volume.femElements[0]);
        EXPECT_EQ(traces[i].face, mesh.GetBoundaryFaces()[i].localFace);
        // One bit per local face: four traces giving 0b1111 means no face is repeated.
        seen |= 1 << traces[i].face;
        // outward: away from the centroid (1/4, 1/4, 1/4)
        float outward = 0;
        // On the face x = 0 with normal (-1, 0, 0) this sums to -1 * (0 - 0.25) = 0.25.
        for (int a = 0; a < 3; ++a) outward += traces[i].normals[0][a] * (traces[i].quadraturePoints[0][a] - 0.25f);
        EXPECT_GT(outward, 0.0f) << "face " << traces[i].face;
        EXPECT_GT(traces[i].integrationWeights[0], 0.0f);
    }
    EXPECT_EQ(seen, 0b1111);
}

TEST_F(OneTetrahedron, AnInvalidTypeIsACheckAndGivesTheCentroidRule) {
    test::AssertCapture capture;
    const auto boundary = CFemBoundaryDiscretization::Create(mesh, volume, ActorBoundaryElementType(6));
    ASSERT_EQ(boundary.variant.index(), 0u);
    EXPECT_EQ(std::get<Traces<1>>(boundary.variant).femElements.size(), 4u);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Invalid boundary element type."});
}

TEST_F(OneTetrahedron, AVolumeOfAnotherMeshGivesNoTraces) {
    test::AssertCapture capture;
    const FemDiscretization<Pk3DElement<1, 1>> empty;
    const auto boundary = CFemBoundaryDiscretization::Create(mesh, empty, ActorBoundaryElementType::P1Q6);
    // The requested type still picks the alternative, even though its element list stays empty.
    ASSERT_EQ(boundary.variant.index(), 2u);
    EXPECT_TRUE(std::get<Traces<6>>(boundary.variant).femElements.empty());
    EXPECT_EQ(capture.Messages().size(), 1u);
}

}  // namespace boundary_discretization_test
}  // namespace tavik
