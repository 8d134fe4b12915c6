/*
 * Checks how the active tetrahedra and boundary faces of a reduced-order actor are chosen: by
 * stride, from a given list of tetrahedra, or from a sample mesh stored in the shape under a name.
 * Cube prepares the shape and its discretizations, with the sample mesh that Stored builds. The
 * tests pass one init value to both CreateActiveVolumeElements and CreateActiveBoundaryFaces and
 * compare the ids. Failed checks are recorded by an AssertCapture, which has to exist before the
 * call that triggers them.
 */
#include <gtest/gtest.h>
#include <rom/tavik_soft_rom_sample_mesh.h>
#include <tavik_core/elements/tetrahedral_discretization.h>

#include "physics/soft/soft_fixtures.h"
#include "support/assert_capture.h"

#include <memory>
#include <vector>

namespace tavik_soft_rom_sample_mesh_test {

using namespace tavik;
using namespace tavik::experimental;
using Ids = std::vector<int32_t>;

// Copies into a std::vector, which gtest can compare with an expected list and print on failure.
Ids ToIds(const DynamicArray<int32_t>& a) { return Ids(a.begin(), a.end()); }

// the cube of 2^3 cells (48 tetrahedra) with one stored sample mesh
struct Cube {
    std::shared_ptr<const TetrahedralMeshShape> shape;
    FemDiscretization<tetrahedral::Pk3DElement<1, 1>> volume;
    CFemBoundaryDiscretization boundary;

    // Takes the mesh of a plain cube and wraps it in a new shape, because the sample meshes are
    // handed over at construction. The argument is moved into the map under the name "stored", the
    // name the file-based tests look up.
    explicit Cube(SampleMeshInfo stored) {
        const std::shared_ptr<const TetrahedralMeshShape> plain = test::CubeShape(2);
        std::unordered_map<std::string, SampleMeshInfo> sampleMeshes;
        sampleMeshes.emplace("stored", std::move(stored));
        shape = std::make_shared<TetrahedralMeshShape>(plain->_mesh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       std::unordered_map<std::string, RomData>{}, std::move(sampleMeshes),
                                                       std::unordered_map<std::string, ContactSamplesBsh>{}, nullptr);
        Error error;
        // The volume discretization comes first, since the boundary one is created from it.
        volume = tetrahedral::CreateVolumeDiscretization<1>(*shape->_mesh, error);
        boundary = CFemBoundaryDiscretization::Create(*shape->_mesh, volume, ActorBoundaryElementType::P1Q3);
    }
    int NumTets() const { return shape->_mesh->GetNumElements(); }
    int NumFaces() const { return int(shape->_mesh->GetBoundaryFaces().size()); }
};

// Ids and weights are copied as given, without comparing their lengths, so a test can also build a
// sample mesh whose lists do not match.
SampleMeshInfo Stored(std::vector<int> volume, std::vector<float> volumeWeights, std::vector<int> faces,
                      std::vector<float> faceWeights) {
    SampleMeshInfo info;
    for (int v : volume) info.volumeElements.emplace_back(v);
    for (float w : volumeWeights) info.volumeElementWeights.emplace_back(w);
    for (int f : faces) info.boundaryElements.emplace_back(f);
    for (float w : faceWeights) info.boundaryElementWeights.emplace_back(w);
    return info;
}

// Gives 0, step, 2 step and so on below count: Every(5, 48) is 0, 5, ..., 45, ten ids. The step
// must be positive, as a step of 0 would never end the loop.
Ids Every(int step, int count) {
    Ids ids;
    for (int i = 0; i < count; i += step) ids.push_back(i);
    return ids;
}

TEST(RomSampleMesh, StridesSelectEveryStepFromTheFirst) {
    const Cube cube(Stored({}, {}, {}, {}));
    const int E = cube.NumTets(), F = cube.NumFaces();
    // Eight cells of six tetrahedra make 48. The 48 faces are six sides of four squares, each cut
    // into two triangles. The literal cases below depend on these counts.
    ASSERT_EQ(E, 48);
    ASSERT_EQ(F, 48);
    struct Case {
        int step;
        Ids volume, faces;
    };
    // A step equal to the count or beyond it still selects element 0, because the selection starts
    // there. kNoElements selects nothing at all.
    const Case cases[] = {
        {1, Every(1, E), Every(1, F)}, {5, Every(5, E), Every(5, F)}, {48, {0}, {0}}, {100, {0}, {0}}, {kNoElements, {}, {}},
    };
    for (const Case& c : cases) {
        const SampleMeshInitRandomSampling init{c.step, c.step};
        EXPECT_EQ(ToIds(CreateActiveVolumeElements(init, *cube.shape)._activeElements), c.volume) << c.step;
        EXPECT_EQ(ToIds(CreateActiveBoundaryFaces(init, *cube.shape, cube.boundary)._activeFaces), c.faces) << c.step;
    }
    // every tetrahedron, no face
    const SampleMeshInitRandomSampling volumeOnly{kNoElements, 1};
    EXPECT_EQ(CreateActiveVolumeElements(volumeOnly, *cube.shape)._activeElements.size(), size_t(E));
    const CActiveBoundaryFaces none = CreateActiveBoundaryFaces(volumeOnly, *cube.shape, cube.boundary);
    EXPECT_TRUE(none._activeFaces.empty());
    // The number of quadrature points per face is set even when no face is active.
    EXPECT_EQ(none._numQuadPerFace, 3);
    // Created only now, so the single report expected below belongs to the call with step 0.
    test::AssertCapture capture;
    CreateActiveVolumeElements(SampleMeshInitRandomSampling{0, 0}, *cube.shape);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "stepSize >= 1");
    EXPECT_EQ(capture.Messages()[0], "Invalid stepSize: must be kNoElements (-1) or >= 1");
}

TEST(RomSampleMesh, SpecificTetrahedraKeepTheirOrderAndBringTheFacesTheyOwn) {
    const Cube cube(Stored({}, {}, {}, {}));
    SampleMeshInitFromSpecificVolumeElements init;
    // Tetrahedron 7 is listed twice, and the volume list must keep both entries in the given
    // order.
    for (int e : {7, 3, 7, 20}) init.volumeElements.emplace_back(e);
    EXPECT_EQ(ToIds(CreateActiveVolumeElements(init, *cube.shape)._activeElements), (Ids{7, 3, 7, 20}));
    // The expected faces are gathered in ascending face order, each one once, although tetrahedron
    // 7 appears twice in the request.
    Ids owned;
    const Span<const TetrahedralMesh::BoundaryFaceInfo> owners = cube.shape->_mesh->GetBoundaryFaces();
    for (int f = 0; f < int(owners.size()); ++f)
        if (owners[size_t(f)].element == 3 || owners[size_t(f)].element == 7 || owners[size_t(f)].element == 20)
            owned.push_back(f);
    ASSERT_FALSE(owned.empty());
    EXPECT_EQ(ToIds(CreateActiveBoundaryFaces(init, *cube.shape, cube.boundary)._activeFaces), owned);
    // a tetrahedron with no boundary face gives no face
    std::vector<bool> onBoundary(size_t(cube.NumTets()), false);
    // Marks each tetrahedron that owns a boundary face; the first one left unmarked lies fully
    // inside. Its position in the vector is its element id.
    for (const auto& owner : owners) onBoundary[size_t(owner.element)] = true;
    const auto interior = std::find(onBoundary.begin(), onBoundary.end(), false);
    ASSERT_NE(interior, onBoundary.end());
    SampleMeshInitFromSpecificVolumeElements inside;
    inside.volumeElements.emplace_back(int(interior - onBoundary.begin()));
    EXPECT_TRUE(CreateActiveBoundaryFaces(inside, *cube.shape, cube.boundary)._activeFaces.empty());
}

TEST(RomSampleMesh, StoredSampleMeshesGiveTheirElementsAndWeights) {
    const Cube cube(Stored({4, 9}, {2.5f, 0.5f}, {1, 30}, {3, 4}));
    SampleMeshInitFromFile init;
    init.sampleMeshName = "stored";
    const CActiveVolumeElements volume = CreateActiveVolumeElements(init, *cube.shape);
    EXPECT_EQ(ToIds(volume._activeElements), (Ids{4, 9}));
    // Weights are looked up by element id, not by position in the active list: element 9 is second
    // in the list, and its 0.5 is read at index 9. Faces follow the same rule, with face 30
    // carrying the second weight, 4.
    EXPECT_EQ(volume._weights[4], 2.5f);
    EXPECT_EQ(volume._weights[9], 0.5f);
    const CActiveBoundaryFaces faces = CreateActiveBoundaryFaces(init, *cube.shape, cube.boundary);
    EXPECT_EQ(ToIds(faces._activeFaces), (Ids{1, 30}));
    EXPECT_EQ(faces._weights[30], 4.0f);

    // An unknown name must give an empty selection and exactly one message, so the caller gets a
    // usable value after the failed check.
    SampleMeshInitFromFile missing;
    missing.sampleMeshName = "absent";
    test::AssertCapture capture;
    EXPECT_TRUE(CreateActiveVolumeElements(missing, *cube.shape)._activeElements.empty());
    ASSERT_EQ(capture.Messages(), std::vector<std::string>{"Could not find sample mesh"});
    EXPECT_EQ(capture.Reports()[0].expression, "it != tetMeshShape.GetSampleMeshes().end()");
}

TEST(RomSampleMesh, AStoredFaceListLongerThanItsWeightsIsAFailedCheck) {
    // Two faces but one weight. The volume lists match each other, which leaves the face lists as
    // the only mismatch.
    const Cube cube(Stored({4}, {1}, {1, 2}, {1}));
    SampleMeshInitFromFile init;
    init.sampleMeshName = "stored";
    test::AssertCapture capture;
    EXPECT_TRUE(CreateActiveBoundaryFaces(init, *cube.shape, cube.boundary)._activeFaces.empty());
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "activeBoundaryFaceIndices.size() == activeBoundaryFaceWeights.size()");
}

}  // namespace tavik_soft_rom_sample_mesh_test
