// The shape operations as an application reaches them: through the public Context only.
#include <tavik/context.h>
#include <tavik/model_utils.h>

#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tavik_context_shape_interface_test {

using namespace tavik;
namespace fs = std::filesystem;
using V3 = NdArray<float, 3>;

// An OK error gives an empty string, so its message is not read in that case. Returning
// std::string makes EXPECT_EQ compare the text and not two char pointers.
std::string Message(const Error& error) { return error.IsOK() ? "" : error.message; }

// Ties one context to a scope, so it is destroyed even when an ASSERT leaves the test early.
// Copying is deleted because two owners would destroy the same pointer twice.
struct OwnedContext {
    OwnedContext() : context(CreateContext(0)) {}
    ~OwnedContext() { DestroyContext(context); }
    OwnedContext(const OwnedContext&) = delete;
    OwnedContext& operator=(const OwnedContext&) = delete;
    Context* context;
};

// a unit right tetrahedron at the origin, and its four faces wound outwards
const std::vector<float> kCorners = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<int> kTet = {0, 1, 2, 3};
// Flat list of node indices, three per face: 4 faces give the 12 entries that the connectivity
// checks expect. The first face 0, 2, 1 has its normal along -z, away from node 3.
const std::vector<int> kFaces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
// The same tetrahedron as OBJ text. OBJ counts vertices from 1, so "f 1 3 2" is the face 0, 2, 1
// of kFaces, and the faces come in the same order.
constexpr const char* kObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

// Returns a fresh mesh by value, so a test can spoil its own copy without touching the shared
// arrays. The number of faces is not stored; it follows from 12 indices at 3 nodes per element.
MeshData FaceMesh() {
    MeshData mesh;
    mesh.nodesPerElement = 3;
    mesh.coordinates.assign(kCorners.begin(), kCorners.end());
    mesh.connectivity.assign(kFaces.begin(), kFaces.end());
    return mesh;
}

// Compares with an absolute tolerance of 1e-5, which suits the small coordinates used here. EXPECT
// keeps going after a mismatch, so one run reports every wrong side with its axis and the caller's
// label.
void ExpectBox(const Aabb& box, V3 min, V3 max, const std::string& what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(box.min[i], min[i], 1e-5f) << what << " min " << i;
        EXPECT_NEAR(box.max[i], max[i], 1e-5f) << what << " max " << i;
    }
}

// Runs each creator through the same checks, creating and releasing one shape per row. The
// implicit shapes must answer the mesh query with an empty view and no error.
TEST(ContextShapeInterface, EveryCreatorRegistersAShapeWithItsMeshAndBounds) {
    OwnedContext owner;
    Context& context = *owner.context;
    const MeshData faces = FaceMesh();
    ModelData model;
    model.mesh = FaceMesh();
    const struct {
        const char* name;
        std::function<ShapeHandle(Error&)> create;
        int nodesPerElement;  // of GetShapeMesh; 0 for the implicit shapes
        // Counts single indices, not elements: 4 triangles of 3 nodes give 12, one tetrahedron of
        // 4 nodes gives 4.
        size_t connectivity;
    } cases[] = {
        {"tri", [&](Error& e) { return context.CreateTriMeshShape(kCorners, kFaces, e); }, 3, 12},
        {"tet", [&](Error& e) { return context.CreateTetMeshShape(kCorners, kTet, e); }, 4, 4},
        {"mesh", [&](Error& e) { return context.CreateMeshShape(faces, e); }, 3, 12},
        {"mesh view", [&](Error& e) { return context.CreateMeshShape(MeshDataView(faces), e); }, 3, 12},
        {"model", [&](Error& e) { return context.CreateModelShape(model, e); }, 3, 12},
        {"model view", [&](Error& e) { return context.CreateModelShape(ModelDataView(model), e); }, 3, 12},
        {"sphere", [&](Error& e) { return context.CreateSphereShape({0.5f, 0.5f, 0.5f}, 0.5f, e); }, 0, 0},
    };
    // The count the context should report. It goes up before the comparison after creation and
    // down before the one after release, so a shape left behind shows up at its own row.
    int registered = 0;
    for (const auto& c : cases) {
        Error error;
        const ShapeHandle shape = c.create(error);
        ASSERT_TRUE(error.IsOK()) << c.name << ": " << Message(error);
        EXPECT_NE(shape.value, 0u) << c.name;
        EXPECT_EQ(context.GetNumShapes(), ++registered) << c.name;
        const MeshDataView mesh = context.GetShapeMesh(shape, error);
        EXPECT_EQ(mesh.nodesPerElement, c.nodesPerElement) << c.name;
        EXPECT_EQ(mesh.connectivity.size(), c.connectivity) << c.name;
        // Nodes must come back with the same values in the same order, so creation may not merge
        // or reorder them. The size is asserted first, and the implicit shapes have no nodes to
        // compare.
        if (c.nodesPerElement != 0) {
            ASSERT_EQ(mesh.coordinates.size(), kCorners.size()) << c.name;
            EXPECT_EQ(std::vector<float>(mesh.coordinates.begin(), mesh.coordinates.end()), kCorners) << c.name;
        }
        // every one of these shapes lies in the unit cube and touches all its lower faces
        ExpectBox(context.GetShapeAabb(shape, error), {0, 0, 0}, {1, 1, 1}, c.name);
        EXPECT_TRUE(error.IsOK()) << c.name << ": " << Message(error);
        context.ReleaseShape(shape);
        EXPECT_EQ(context.GetNumShapes(), --registered) << c.name;
    }
    // the plane's normal of length 2 comes back normalised through its bounds: only y is bounded
    Error error;
    // With normal (0, 2, 0) and offset 1 the bound must be y = 1. Solving 2y = 1 with the raw
    // normal would give 0.5 instead, so the offset counts along the unit normal.
    const ShapeHandle plane = context.CreatePlaneShape({0, 2, 0}, 1, error);
    const Aabb box = context.GetShapeAabb(plane, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    EXPECT_FLOAT_EQ(box.max[1], 1);
    EXPECT_EQ(context.GetShapeMesh(plane, error).connectivity.size(), 0u);
    EXPECT_TRUE(error.IsOK());
}

// A refusal has three signs, checked together for each row: an error is set, the handle is 0 and
// the number of shapes stays 0.
TEST(ContextShapeInterface, RefusedDataRegistersNothing) {
    OwnedContext owner;
    Context& context = *owner.context;
    MeshData fiveNodes = FaceMesh();
    fiveNodes.nodesPerElement = 5;
    // Every index is in range, but four of them make one triangle and leave one over, so the
    // length alone is wrong.
    const std::vector<int> ragged = {0, 1, 2, 3};
    // A complete triangle whose last index is past the end: kCorners holds 12 floats, so its nodes
    // are 0 to 3.
    const std::vector<int> outOfRange = {0, 1, 7};
    const struct {
        const char* name;
        std::function<ShapeHandle(Error&)> create;
    } cases[] = {
        {"ragged triangles", [&](Error& e) { return context.CreateTriMeshShape(kCorners, ragged, e); }},
        {"index out of range", [&](Error& e) { return context.CreateTriMeshShape(kCorners, outOfRange, e); }},
        {"five nodes per element", [&](Error& e) { return context.CreateMeshShape(fiveNodes, e); }},
        {"empty model", [&](Error& e) { return context.CreateModelShape(ModelData(), e); }},
        {"zero radius", [&](Error& e) { return context.CreateSphereShape({0, 0, 0}, 0, e); }},
    };
    for (const auto& c : cases) {
        // Each row needs a new Error, since one already set makes a creator refuse even good data,
        // as the last part of this test shows.
        Error error;
        const ShapeHandle shape = c.create(error);
        EXPECT_FALSE(error.IsOK()) << c.name;
        EXPECT_EQ(shape.value, 0u) << c.name;
        EXPECT_EQ(context.GetNumShapes(), 0) << c.name;
    }
    // an error set before the call wins and nothing is created
    Error held;
    held.SetFirstError("earlier", "here", 1);
    // The arrays are the valid ones used above, so the refusal can only come from the error
    // already held.
    EXPECT_EQ(context.CreateTriMeshShape(kCorners, kFaces, held).value, 0u);
    EXPECT_STREQ(held.message, "earlier");
    EXPECT_EQ(context.GetNumShapes(), 0);
}

TEST(ContextShapeInterface, QueriesOfAnUnknownHandleAreRefusedByName) {
    OwnedContext owner;
    Context& context = *owner.context;
    Error error;
    const ShapeHandle sphere = context.CreateSphereShape({0, 0, 0}, 1, error);
    ShapeHandle unknown;
    // Built from a live handle, so the context is not empty and the value is not simply the zero
    // that a failed creation returns.
    unknown.value = sphere.value + 100;
    // The messages are compared in full, so changing their wording breaks this table. The aabb row
    // also checks the returned box: a refused query must give zeros for both corners.
    const struct {
        const char* name;
        std::function<void(const ShapeHandle&, Error&)> query;
        const char* message;
    } cases[] = {
        {"mesh", [&](const ShapeHandle& s, Error& e) { context.GetShapeMesh(s, e); },
         "Cannot get shape mesh. Invalid shape handle."},
        {"surface", [&](const ShapeHandle& s, Error& e) { context.GetShapeSurfaceMesh(s, e); },
         "Cannot get shape surface mesh. Invalid shape handle."},
        {"visual", [&](const ShapeHandle& s, Error& e) { context.GetShapeVisualMesh(s, e); },
         "Cannot get shape visual mesh. Invalid shape handle."},
        {"aabb", [&](const ShapeHandle& s, Error& e) { ExpectBox(context.GetShapeAabb(s, e), {}, {}, "aabb"); },
         "Not a valid shape handle"},
        {"articulated", [&](const ShapeHandle& s, Error& e) { context.GetArticulatedShapeInfo(s, e); },
         "Cannot get articulated body description. Invalid shape parameter."},
    };
    for (const auto& c : cases) {
        Error refused;
        c.query(unknown, refused);
        EXPECT_EQ(Message(refused), c.message) << c.name;
    }
    // a registered shape of another kind is refused by the articulated query alone
    Error notArticulated;
    // The sphere is registered, yet the message is the same as for an unknown handle, so a caller
    // cannot tell the two cases apart by the text. The returned description has no links.
    const ArticulatedShapeInfo info = context.GetArticulatedShapeInfo(sphere, notArticulated);
    EXPECT_EQ(Message(notArticulated), "Cannot get articulated body description. Invalid shape parameter.");
    EXPECT_TRUE(info.linkNames.empty());
}

// The test framework builds a new fixture object for each test, so no shapes, cached files or
// scratch files pass from one test to the next.
class FileShapes : public testing::Test {
protected:
    std::string WriteObj(const std::string& name) {
        const std::string path = scratch.File(name);
        // The stream is a temporary that closes at the end of this statement, so the text is
        // flushed before the path is returned and loaded.
        std::ofstream(path) << kObj;
        return path;
    }
    Context& context() const { return *owner.context; }

    OwnedContext owner;
    test::ScratchDir scratch{"tavik_shape_interface"};
};

TEST_F(FileShapes, BytesLoadWithScaleAndTransform) {
    const std::string obj = kObj;
    Error error;
    const ShapeHandle plain = context().LoadShapeFromBytes(Span<const char>(obj.data(), obj.size()), MeshFileType::Obj,
                                                           error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    ExpectBox(context().GetShapeAabb(plain, error), {0, 0, 0}, {1, 1, 1}, "plain");
    EXPECT_EQ(context().GetShapeMesh(plain, error).nodesPerElement, 3);

    TransformRT moved;
    moved.translation = {10, 0, 0};
    const ShapeHandle scaled = context().LoadShapeFromBytes(Span<const char>(obj.data(), obj.size()),
                                                            MeshFileType::Obj, {2, 3, 4}, moved, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    // Scaling comes before the move: x runs from 0 * 2 + 10 = 10 to 1 * 2 + 10 = 12. Moving first
    // would give 20 to 22.
    ExpectBox(context().GetShapeAabb(scaled, error), {10, 0, 0}, {12, 3, 4}, "scaled");
    EXPECT_EQ(context().GetNumShapes(), 2);
}

// The cache is filled by one good load, then hit with bad bytes in several formats, and finally
// asked for the path again. The file is deleted early, so a later success cannot come from disk.
TEST_F(FileShapes, BadBytesAreRefusedAndLeaveTheCacheAsItWas) {
    const std::string path = WriteObj("cached.obj");
    // Must come before the first load, because that load is what puts the path into the cache.
    context().EnableFileCache(true);
    EXPECT_TRUE(context().IsFileCacheEnabled());
    Error error;
    const ShapeHandle first = context().LoadShapeFromFile(path, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    fs::remove(path);  // from here on only the cache can serve the path

    const std::string junk = "this is not a model file {";
    const struct {
        const char* name;
        Span<const char> bytes;
        MeshFileType type;
        const char* message;  // empty: the reader's own words, checked to be there
    } cases[] = {
        {"no bytes", Span<const char>(), MeshFileType::Obj, "No data"},
        {"json junk", Span<const char>(junk.data(), junk.size()), MeshFileType::Native, ""},
        {"ply junk", Span<const char>(junk.data(), junk.size()), MeshFileType::Ply, ""},
        {"off junk", Span<const char>(junk.data(), junk.size()), MeshFileType::Off, ""},
        {"stl junk", Span<const char>(junk.data(), junk.size()), MeshFileType::Stl, ""},
        {"obj junk", Span<const char>(junk.data(), junk.size()), MeshFileType::Obj, ""},
    };
    for (const auto& c : cases) {
        Error refused;
        const ShapeHandle shape = context().LoadShapeFromBytes(c.bytes, c.type, refused);
        EXPECT_FALSE(refused.IsOK()) << c.name;
        EXPECT_NE(Message(refused), "") << c.name;
        if (c.message[0] != 0) {
            EXPECT_EQ(Message(refused), c.message) << c.name;
        }
        EXPECT_EQ(shape.value, 0u) << c.name;
        // The one shape is the cached load from the start of the test; a refused load adds none.
        EXPECT_EQ(context().GetNumShapes(), 1) << c.name;
    }

    // the cached load still serves the deleted file under a new id
    Error again;
    const ShapeHandle second = context().LoadShapeFromFile(path, again);
    ASSERT_TRUE(again.IsOK()) << Message(again);
    EXPECT_NE(second.value, first.value);
    // Equal addresses, not just equal contents, show that both handles share one coordinate buffer
    // and that nothing was read a second time.
    EXPECT_EQ(context().GetShapeMesh(second, again).coordinates.data(),
              context().GetShapeMesh(first, again).coordinates.data());

    // dropping the path from the cache makes the next load read the (missing) file
    context().ClearFileFromCache(path);
    Error missing;
    // Both earlier handles are still registered here, so a live shape does not keep its path
    // loadable once the cache entry is gone.
    EXPECT_EQ(context().LoadShapeFromFile(path, missing).value, 0u);
    EXPECT_FALSE(missing.IsOK());
}

TEST_F(FileShapes, CacheSwitchAndClearing) {
    const std::string path = WriteObj("switch.obj");
    Error error;
    EXPECT_FALSE(context().IsFileCacheEnabled());
    // Both shapes stay registered while their buffers are compared. If the first were released,
    // its memory could be reused and the addresses could match by chance.
    const ShapeHandle a = context().LoadShapeFromFile(path, error);
    const ShapeHandle b = context().LoadShapeFromFile(path, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    // uncached: two loads, two shape objects
    EXPECT_NE(context().GetShapeMesh(a, error).coordinates.data(), context().GetShapeMesh(b, error).coordinates.data());

    context().EnableFileCache(true);
    const ShapeHandle c = context().LoadShapeFromFile(path, error);
    // Clearing drops the cache's entries but not the registered shapes: the mesh of c is still
    // read below, while d has to come from a new read of the file.
    context().ClearFileCache();
    const ShapeHandle d = context().LoadShapeFromFile(path, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    EXPECT_NE(context().GetShapeMesh(c, error).coordinates.data(), context().GetShapeMesh(d, error).coordinates.data());
    // turning it off empties it: a deleted file is no longer served
    fs::remove(path);
    context().EnableFileCache(false);
    EXPECT_FALSE(context().IsFileCacheEnabled());
    // Switching the cache on again is what gives the last check its meaning. With it off, loading
    // a deleted file would fail whether or not the old entry had survived.
    context().EnableFileCache(true);
    Error missing;
    EXPECT_EQ(context().LoadShapeFromFile(path, missing).value, 0u);
    EXPECT_FALSE(missing.IsOK());
}

TEST(ModelUtilsInterface, LoadCorrectAndSaveWithoutAContext) {
    const std::string obj = kObj;
    Error error;
    ModelData model = model_utils::LoadFromBytes(Span<const char>(obj.data(), obj.size()), MeshFileType::Obj, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    ASSERT_TRUE(model.mesh.has_value());
    // Scale is applied before translation, so node 1 ends at 1 * 2 + 1 = 3; the other order would
    // give 4. The same Error goes on to Validate, and one assertion covers both calls.
    model_utils::BakeTransform(model, {2, 2, 2}, Quaternion{}, {1, 0, 0}, error);
    model_utils::Validate(ModelDataView(model), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    EXPECT_FLOAT_EQ(model.mesh->coordinates[3], 3);  // node 1 at x = 1, scaled by 2, moved by 1
    const DynamicString json = model_utils::SaveToJsonString(model, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    Error reread;
    const ModelData back = model_utils::LoadFromBytes(Span<const char>(json.data(), json.size()),
                                                      MeshFileType::Native, reread);
    ASSERT_TRUE(reread.IsOK()) << Message(reread);
    ASSERT_TRUE(back.mesh.has_value());
    // The comparison is exact, with no tolerance. After the transform the coordinates are small
    // whole numbers, which a float holds exactly, so writing them as text and reading them back
    // must not change them.
    EXPECT_EQ(std::vector<float>(back.mesh->coordinates.begin(), back.mesh->coordinates.end()),
              std::vector<float>(model.mesh->coordinates.begin(), model.mesh->coordinates.end()));
}

}  // namespace tavik_context_shape_interface_test
