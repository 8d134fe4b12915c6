// The discretization module's component registrations and the light surface discretization.
#include <world/tavik_discretization_components.h>
#include <ecs/tavik_ecs_registry.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_discretization_components_test {

// Expands to one entt type hash per template argument. A braced list keeps the order of the
// arguments, so the result can be compared with the registration order.
template <typename... Ts>
std::vector<uint32_t> IdsOf() {
    return {entt::type_id<Ts>().hash()...};
}

TEST(DiscretizationComponentRegistration, RegistersTheThirtyFiveTypesInOrder) {
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    discretization::InitializeOnce(registry);
    // find returns a pointer into the registry's context, so both initializers have to run before
    // this lookup.
    const auto& types = registry.ctx().find<ecs::CComponentMetadata>()->componentTypes;
    std::vector<uint32_t> ids;
    for (const ecs::ComponentTypeInfo& type : types) ids.push_back(type.enttId);
    using tetrahedral::Pk3DElement;
    using tetrahedral::Pk3DElementTrace;
    using triangular::Pk2DElement;
    using segment::Pk1DElement;
    // The full expected order, one type for each position. A new registration has to be added here
    // at the same place, and the count below raised with it.
    const std::vector<uint32_t> expected = IdsOf<
        CMeshPivot, CSimplicialMesh, CTetrahedralMesh, CTriangularMesh, CSurfaceMesh, CVisualMesh, CLocal2GlobalMap,
        CBoundaryLocal2GlobalMap, CContactLocal2GlobalMap, CFullSparsityPattern, CReducedSparsityPattern,
        FemDiscretization<Pk3DElement<1, 1>>, FemDiscretization<Pk3DElement<1, 4>>,
        FemDiscretization<Pk3DElementTrace<Pk3DElement<1, 1>, 1>>, FemDiscretization<Pk3DElementTrace<Pk3DElement<1, 1>, 3>>,
        FemDiscretization<Pk3DElementTrace<Pk3DElement<1, 1>, 6>>, FemDiscretization<Pk3DElementTrace<Pk3DElement<1, 1>, 7>>,
        FemDiscretization<Pk3DElementTrace<Pk3DElement<1, 1>, 12>>,
        FemDiscretization<Pk3DElementTrace<Pk3DElement<1, 1>, 16>>, CFemBoundaryDiscretization,
        FemDiscretization<Pk2DElement<1, 1>>, FemDiscretization<Pk2DElement<1, 3>>, FemDiscretization<Pk2DElement<1, 6>>,
        FemDiscretization<Pk2DElement<1, 7>>, FemDiscretization<Pk2DElement<1, 12>>,
        FemDiscretization<Pk2DElement<1, 16>>, CFemSurfaceDiscretization, CFemSurfaceDiscretizationLite,
        FemDiscretization<Pk1DElement<1, 1>>, FemDiscretization<Pk1DElement<1, 2>>, FemDiscretization<Pk1DElement<1, 3>>,
        CFemSegmentDiscretization, CActiveVolumeElements, CActiveBoundaryFaces, CActiveUniqueNodes>();
    // Checks the list written above, not the registry; the comparison after it covers both the
    // length and the order of what was registered.
    ASSERT_EQ(expected.size(), 35u);
    EXPECT_EQ(ids, expected);
}

TEST(SurfaceDiscretizationLite, ViewsTheUsedNodesAndTheKindOfTheElementType) {
    // node 1 is used by no triangle: the views skip it and renumber the triangles
    const std::vector<NdArray<float, 3>> x = {{0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The triangles use nodes 0, 2, 3 and 4, so four of the five coordinates remain and the
    // indices above 1 can no longer be used as they are.
    const std::vector<NdArray<int, 3>> triangles = {{0, 2, 3}, {2, 4, 3}};
    const TriangularMesh mesh(x, triangles);
    const auto lite = CFemSurfaceDiscretizationLite::Create(ActorBoundaryElementType::ExperimentalP1Q12, mesh);
    EXPECT_EQ(lite.kind.index(), 4u);
    // The sizes are asserted first because the loops below index both views.
    ASSERT_EQ(lite.coordinates.size(), 4u);
    ASSERT_EQ(lite.triangles.size(), 2u);
    // Compares the position of every corner through the old and the new indices. This holds for
    // any consistent renumbering, so the test does not fix which new number a node gets.
    for (size_t t = 0; t < 2; ++t)
        for (int j = 0; j < 3; ++j)
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(lite.coordinates[size_t(lite.triangles[t][j])][a], x[size_t(triangles[t][j])][a]);
    // Has to exist before the failing call, so that the report lands here.
    test::AssertCapture capture;
    // The value 6 names no accepted element type: Create reports it once and still returns an
    // object, whose kind is the first alternative.
    EXPECT_EQ(CFemSurfaceDiscretizationLite::Create(ActorBoundaryElementType(6), mesh).kind.index(), 0u);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Invalid surface element type."});
}

}  // namespace tavik_discretization_components_test
}  // namespace tavik
