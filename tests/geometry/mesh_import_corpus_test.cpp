// Files that other tools wrote (tests/data/meshes/README says which), read through the model front
// door: each gives the triangles its format implies. The box must come back closed, every edge
// shared by two triangles; the polygons must be cut inside their outlines, so the triangles'
// areas add up to the polygons' closed-form areas with no triangle turned over.
#include <tavik_core/geometry/model_utils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <utility>

#include "support/data_dir.h"

namespace mesh_import_corpus_test {

using namespace tavik;

enum class Shape { Box, Polygons };

struct CorpusFile {
    const char* name;
    Shape shape;
};

constexpr CorpusFile kFiles[] = {
    {"box_meshio.obj", Shape::Box},           {"box_meshio_ascii.ply", Shape::Box},
    {"box_meshio_binary_le.ply", Shape::Box}, {"box_vtk_binary_be.ply", Shape::Box},
    {"box_assimp_binary.ply", Shape::Box},    {"box_meshio_ascii.stl", Shape::Box},
    {"box_meshio_binary.stl", Shape::Box},    {"box_meshio.off", Shape::Box},
    {"polygons_meshio.obj", Shape::Polygons}, {"polygons_assimp.obj", Shape::Polygons},
    {"polygons_meshio_ascii.ply", Shape::Polygons}, {"polygons_vtk_ascii.ply", Shape::Polygons},
};

// gmsh's surface mesh of the box: 60 nodes and, being closed, 2 * 60 - 4 triangles
constexpr size_t kBoxNodes = 60;
constexpr size_t kBoxTriangles = 116;
// corners 6 + 10 + 40, triangles 4 + 8 + 38
constexpr size_t kPolygonNodes = 56;
constexpr size_t kPolygonTriangles = 50;

// the L of three unit squares, the five-pointed star of radii 1 and 0.4 (ten triangles of two
// radii 36 degrees apart) and the regular 40-gon of radius 1
double PolygonsArea() {
    const double degree = std::numbers::pi / 180;
    return 3.0 + 10 * 0.5 * 1.0 * 0.4 * std::sin(36 * degree) + 40 * 0.5 * std::sin(9 * degree);
}

void ExpectClosed(const MeshData& mesh) {
    std::map<std::pair<int32_t, int32_t>, int> uses;
    for (size_t t = 0; t < mesh.connectivity.size(); t += 3) {
        for (size_t e = 0; e < 3; ++e) {
            const int32_t a = mesh.connectivity[t + e], b = mesh.connectivity[t + (e + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    for (const auto& [edge, count] : uses) EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
}

// the polygons lie in z = 0 and turn counter-clockwise seen from +z
void ExpectCutInside(const MeshData& mesh) {
    double area = 0;
    for (size_t t = 0; t < mesh.connectivity.size(); t += 3) {
        const float* p = &mesh.coordinates[3 * size_t(mesh.connectivity[t])];
        const float* q = &mesh.coordinates[3 * size_t(mesh.connectivity[t + 1])];
        const float* r = &mesh.coordinates[3 * size_t(mesh.connectivity[t + 2])];
        const double signedArea = 0.5 * ((double(q[0]) - p[0]) * (double(r[1]) - p[1]) -
                                         (double(q[1]) - p[1]) * (double(r[0]) - p[0]));
        EXPECT_GT(signedArea, 0) << "triangle " << t / 3;
        area += std::abs(signedArea);
    }
    // the corners are floats (1e-7 relative): 1e-5 is far below what a fan from the star's tip
    // would add where its triangles overlap
    EXPECT_NEAR(area, PolygonsArea(), 1e-5);
}

TEST(MeshImportCorpus, FilesOfOtherToolsGiveTheTrianglesTheirFormatImplies) {
    for (const CorpusFile& file : kFiles) {
        SCOPED_TRACE(file.name);
        Error error;
        const ModelData model = model::LoadFromFile(test::DataDir() + "/meshes/" + file.name, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_TRUE(model.mesh.has_value());
        const MeshData& mesh = *model.mesh;
        EXPECT_EQ(mesh.nodesPerElement, 3);
        const bool box = file.shape == Shape::Box;
        EXPECT_EQ(mesh.coordinates.size(), 3 * (box ? kBoxNodes : kPolygonNodes));
        EXPECT_EQ(mesh.connectivity.size(), 3 * (box ? kBoxTriangles : kPolygonTriangles));
        if (box)
            ExpectClosed(mesh);
        else
            ExpectCutInside(mesh);
    }
}

}  // namespace mesh_import_corpus_test
