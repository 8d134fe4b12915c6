/*
 * Checks how a context turns model data, raw arrays, files and byte buffers into shapes, and what
 * its queries return for each kind of shape. A successful creator or loader registers the shape
 * and returns a handle, and the queries look the shape up again through that handle; a refused
 * call reports through the Error it was given. An Error keeps the first message set on it, so
 * cases that expect a failure use a fresh one, while runs of calls that should succeed share one
 * and check it at the end. The FileCache tests cover the cache in front of the loaders: which
 * requests share one shape object, and how long a failed load is remembered.
 */
#include <articulated/tavik_articulated_actor_params.h>
#include <scene/tavik_context.h>
#include <shape/tavik_shape.h>

#include <tavik/polyline_shape.h>

#include <support/context_fixtures.h>
#include <support/model_samples.h>
#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace tavik_context_shape_loading_test {

using namespace tavik;
namespace fs = std::filesystem;
using V3 = NdArray<float, 3>;

// Maps success to an empty string, so a table of cases can write "" for "must succeed" and compare
// every outcome the same way.
std::string Message(const Error& error) { return error.IsOK() ? "" : error.message; }

// The model starts with all four descriptions and loses the winning one at each step, which shows
// the next in rank.
TEST(ShapeFromModelData, BoxBeatsPlaneBeatsSphereBeatsMesh) {
    test::ContextOwner owner(0);
    ModelData model;
    model.mesh = test::OneTetrahedron();
    model.sphere = Sphere{{0, 0, 0}, 1};
    model.plane = Plane{{0, 1, 0}, 0};
    model.box.emplace().rotation = Quaternion{0, 0, 0.70710678f, 0.70710678f};
    // The first entry drops nothing. The drops add up, so the order of the entries matters: by the
    // time "sphere" is dropped, only the mesh is left.
    const struct {
        const char* drop;
        int alternative;  // of the bounding volume; -1 for the mesh shape
    } steps[] = {{"", 2}, {"box", 3}, {"plane", 0}, {"sphere", -1}};
    for (const auto& step : steps) {
        if (std::string(step.drop) == "box") model.box.reset();
        if (std::string(step.drop) == "plane") model.plane.reset();
        if (std::string(step.drop) == "sphere") model.sphere.reset();
        Error error;
        // A copy is handed over, because the later steps go on removing parts from the same model.
        const std::shared_ptr<const Shape> shape = owner.Impl().CreateShapeFromModelData(ModelData(model), error);
        ASSERT_TRUE(shape) << step.drop;
        // typeid on a reference to a polymorphic object gives its dynamic type, which tells the
        // two shape classes apart behind the base pointer.
        const Shape& kind = *shape;
        if (step.alternative < 0) {
            EXPECT_EQ(typeid(kind), typeid(TetrahedralMeshShape));
        } else {
            EXPECT_EQ(typeid(kind), typeid(ImplicitRigidShape));
            EXPECT_EQ(int(shape->GetBoundingVolume(error).index()), step.alternative) << step.drop;
        }
    }
    // the box's rotation turned into rows: x goes to y
    model = ModelData();
    // The quaternion is stored x, y, z, w, so this is a quarter turn about z. With z = w = 0.7071,
    // entry [1][0] is 2(xy + wz) = 1 and entry [0][1] is 2(xy - wz) = -1; a transposed matrix
    // would swap the signs.
    model.box.emplace().rotation = Quaternion{0, 0, 0.70710678f, 0.70710678f};
    Error error;
    const Obb obb = std::get<Obb>(owner.Impl().CreateShapeFromModelData(ModelData(model), error)->GetBoundingVolume(error));
    EXPECT_NEAR(obb.transform.rotation[1][0], 1.0f, 1e-6f);
    EXPECT_NEAR(obb.transform.rotation[0][1], -1.0f, 1e-6f);

    Error none;
    // With nothing to choose from, the result is a null pointer together with a message, not a
    // default shape.
    EXPECT_EQ(owner.Impl().CreateShapeFromModelData(ModelData(), none), nullptr);
    EXPECT_STREQ(none.message, "Model does not contain a supported shape type.");
}

TEST(ShapeCreators, CorrectValidateAndRegister) {
    test::ContextOwner owner(0);
    ContextImpl& context = owner.Impl();
    const float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int triangle[] = {0, 1, 2};
    Error error;
    const ShapeHandle tri = context.CreateTriMeshShape(corners, triangle, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const MeshDataView view = context.GetShapeMesh(tri, error);
    EXPECT_EQ(view.nodesPerElement, 3);
    // Coordinates are counted as single floats: 3 nodes of 3 components make 9.
    EXPECT_EQ(view.coordinates.size(), 9u);
    EXPECT_EQ(view.connectivity.size(), 3u);
    EXPECT_EQ(context.GetShapeSurfaceMesh(tri, error).connectivity.size(), 3u);

    // Two indices cannot fill a triangle of three. The refused call returns handle value 0 and
    // must register nothing, so the count stays at the one mesh created above.
    const int two[] = {0, 1};
    Error refused;
    EXPECT_EQ(context.CreateTriMeshShape(corners, two, refused).value, 0u);
    EXPECT_FALSE(refused.IsOK());
    EXPECT_EQ(context.GetNumShapes(), 1);

    const ShapeHandle sphere = context.CreateSphereShape({0, 0, 0}, 2, error);
    // A sphere has no mesh. That gives an empty view and is no failure, as the check of the shared
    // error further down confirms.
    EXPECT_EQ(context.GetShapeMesh(sphere, error).coordinates.size(), 0u);
    // The normal is passed with length 2 and has to come back with length 1.
    const ShapeHandle plane = context.CreatePlaneShape({0, 2, 0}, 1, error);
    const Plane p = std::get<Plane>(context.GetShapeSharedPtr(plane)->GetBoundingVolume(error));
    EXPECT_EQ(p.normal, (V3{0, 1, 0}));

    // CreateModelShape refuses a model with both a mesh and a box, where CreateShapeFromModelData
    // would pick the box by rank.
    ModelData both;
    both.mesh = test::OneTetrahedron();
    both.box.emplace();
    Error two_shapes;
    context.CreateModelShape(both, two_shapes);
    EXPECT_STREQ(two_shapes.message, "Model file must contain exactly one type of shape.");

    // Center 0 and radius 2 give corners at -2 and 2 on each axis.
    const Aabb box = context.GetShapeAabb(sphere, error);
    EXPECT_EQ(box.min, (V3{-2, -2, -2}));
    EXPECT_EQ(box.max, (V3{2, 2, 2}));
    EXPECT_TRUE(error.IsOK());
    ShapeHandle bogus;
    bogus.value = 99999;
    const struct {
        std::function<void(Error&)> query;
        const char* message;
    } invalid[] = {
        {[&](Error& e) { EXPECT_EQ(context.GetShapeAabb(bogus, e).max, (V3{0, 0, 0})); }, "Not a valid shape handle"},
        {[&](Error& e) { context.GetShapeMesh(bogus, e); }, "Cannot get shape mesh. Invalid shape handle."},
        {[&](Error& e) { context.GetShapeSurfaceMesh(bogus, e); }, "Cannot get shape surface mesh. Invalid shape handle."},
        {[&](Error& e) { context.GetShapeVisualMesh(bogus, e); }, "Cannot get shape visual mesh. Invalid shape handle."},
    };
    // Each query gets its own Error; with a shared one the first message would stay and hide the
    // later ones.
    for (const auto& c : invalid) {
        Error e;
        c.query(e);
        EXPECT_STREQ(e.message, c.message);
    }
}

// Builds two links joined in a chain, then checks the description that only this kind of shape can
// give.
TEST(ShapeQueries, ArticulatedShapeInfoOnlyForArticulatedShapes) {
    test::ContextOwner owner(0);
    ContextImpl& context = owner.Impl();
    ArticulatedActorParams params;
    params.links.resize(2);
    params.links[1].parentLink = 0;
    params.joints.resize(2);
    params.joints[0].type = ArticulatedJointType::Free;
    params.joints[1].type = ArticulatedJointType::Revolute;
    Error error;
    const std::shared_ptr<const ArticulatedBodyShape> shape = GetArticulatedShape(params, error);
    ASSERT_NE(shape, nullptr);
    const ShapeHandle articulated = context.RegisterShape(shape, error);
    const ArticulatedShapeInfo info = context.GetArticulatedShapeInfo(articulated, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // views into the shape itself, not copies
    EXPECT_EQ(info.dofInfos.data(), shape->_jointsData->dofInfos.data());
    EXPECT_EQ(info.linkNames.data(), shape->_boneData->linkNames.data());
    ASSERT_EQ(info.dofInfos.size(), 2u);
    // The free joint takes the first six degrees of freedom, 0 to 5, so the revolute joint after
    // it starts at offset 6.
    EXPECT_EQ(info.dofInfos[1].offset, 6);
    EXPECT_EQ(context.GetShapeMesh(articulated, error).coordinates.size(), 0u);
    EXPECT_TRUE(error.IsOK());
    // Unlike the mesh query, which returns an empty view without an error, the bounds query fails
    // here and returns a zero box with a message.
    EXPECT_EQ(context.GetShapeAabb(articulated, error).max, (V3{0, 0, 0}));
    EXPECT_STREQ(error.message,
                 "Bounding volume is not available for an articulated shape (independent of the link meshes).");

    // The previous Error now holds the bounding volume failure, so creating the sphere needs a new
    // one.
    Error created;
    const ShapeHandle sphere = context.CreateSphereShape({0, 0, 0}, 1, created);
    ASSERT_TRUE(created.IsOK());
    ShapeHandle bogus;
    bogus.value = 99999;
    // A valid handle to the wrong kind of shape and a handle that names no shape are refused with
    // the same message and the same empty description.
    for (const ShapeHandle& handle : {sphere, bogus}) {
        Error refused;
        const ArticulatedShapeInfo none = context.GetArticulatedShapeInfo(handle, refused);
        EXPECT_STREQ(refused.message, "Cannot get articulated body description. Invalid shape parameter.");
        EXPECT_EQ(none.jointTypes.size(), 0u);
        EXPECT_EQ(none.linkTransforms.data(), nullptr);
    }
    // An Error that has already failed makes the query return an empty description even for a
    // valid handle, and the earlier message is kept.
    Error earlier;
    earlier.SetFirstError("earlier", "here", 1);
    EXPECT_EQ(context.GetArticulatedShapeInfo(articulated, earlier).dofInfos.size(), 0u);
    EXPECT_STREQ(earlier.message, "earlier");
}

TEST(ShapeCreators, PolylineShapes) {
    test::ContextOwner owner(0);
    ContextImpl& context = owner.Impl();
    const V3 square[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Nodes 1 and 2 coincide, so element 1 has length 0 while element 0 is fine; the message has
    // to name the right element.
    const V3 doubled[] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    // Each entry breaks one rule. The closed flag changes the minimum from 2 nodes to 3, and it
    // also changes the element count: the open square has 4 nodes but 3 elements, so the single
    // axis in the last entry is too few.
    const struct {
        const char* name;
        Context* context;
        Span<const V3> nodes;
        Span<const V3> axes;
        bool closed;
        const char* message;
    } refused[] = {
        {"no context", nullptr, square, {}, false, "Invalid context"},
        {"closed with 2 nodes", owner.context, Span<const V3>(square, 2), {}, true,
         "Must have at least 3 nodes for a closed-loop polyline."},
        {"open with 1 node", owner.context, Span<const V3>(square, 1), {}, false, "Must have at least 2 nodes."},
        {"coincident nodes", owner.context, doubled, {}, false,
         "Polyline elements must have nonzero length (nodes cannot be coincident). Element 1 (nodes 1 and 2) is 0 m long, "
         "below 1e-06 m."},
        {"one axis for three elements", owner.context, square, Span<const V3>(square + 1, 1), false,
         "Element frame axes array size is incorrect. Expected one axis per element."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(experimental::CreatePolylineShape(c.context, c.nodes, c.axes, c.closed, error).value, 0u);
        EXPECT_STREQ(error.message, c.message);
    }
    // None of the refused calls may leave a shape behind.
    EXPECT_EQ(context.GetNumShapes(), 0);

    // axes of length 2 come back unit; no axes give a Bishop frame
    const V3 longAxes[] = {{0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}};
    // Both rounds expect the same axes: the given ones are scaled from (0, 0, 2) to (0, 0, 1), and
    // for this square in the xy plane the computed frame also gives unit z.
    for (const bool withAxes : {true, false}) {
        Error error;
        const ShapeHandle handle = experimental::CreatePolylineShape(
            owner.context, square, withAxes ? Span<const V3>(longAxes) : Span<const V3>(), true, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // The raw pointer outlives the temporary shared pointer because the context still holds
        // the registered shape.
        const auto* shape = dynamic_cast<const PolylineShape*>(context.GetShapeSharedPtr(handle).get());
        ASSERT_NE(shape, nullptr);
        EXPECT_TRUE(shape->_isClosedLoop);
        // A closed loop has as many elements as nodes; the fourth one runs from node 3 back to
        // node 0, as the connectivity below shows.
        ASSERT_EQ(shape->_elementFrameAxes.size(), 4u);
        for (const V3& axis : shape->_elementFrameAxes) EXPECT_EQ(axis, (V3{0, 0, 1}));
        const MeshDataView view = context.GetShapeMesh(handle, error);
        EXPECT_EQ(view.nodesPerElement, 2);
        EXPECT_EQ(view.coordinates.size(), 12u);
        EXPECT_EQ(std::vector<int>(view.connectivity.begin(), view.connectivity.end()),
                  (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 0}));
        EXPECT_EQ(context.GetShapeVisualMesh(handle, error).coordinates.size(), 0u);
        EXPECT_TRUE(error.IsOK());
    }

    // a model's polyline with a visual mesh skinned to its elements
    ModelData model;
    // Three nodes at x = 0, 2 and 4 with two nodes per element and no connectivity; they are taken
    // in order as an open line with two elements.
    MeshData& rod = model.mesh.emplace();
    rod.nodesPerElement = 2;
    for (float v : {0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 4.0f, 0.0f, 0.0f}) rod.coordinates.emplace_back(v);
    MeshData& visual = model.visualMesh.emplace();
    visual.nodesPerElement = 3;
    for (float v : {1.0f, 1.0f, 0.0f, 3.0f, 1.0f, 0.0f, 2.0f, 0.0f, 1.0f}) visual.coordinates.emplace_back(v);
    for (int v : {0, 1, 2}) visual.connectivity.emplace_back(v);
    SkinningData& skinning = visual.skinning.emplace();
    skinning.weightsPerNode = 1;
    // The indices name rod elements, not nodes. The vertex at x = 1 lies beside element 0 (0 to 2)
    // and the one at x = 3 beside element 1 (2 to 4); the vertex at x = 2 sits at their shared
    // node and is bound to element 1.
    for (int e : {0, 1, 1}) skinning.indices.emplace_back(e);
    for (int k = 0; k < 3; ++k) skinning.weights.emplace_back(1.0f);
    Error error;
    const ShapeHandle handle = context.CreateModelShape(model, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto* shape = dynamic_cast<const PolylineShape*>(context.GetShapeSharedPtr(handle).get());
    ASSERT_NE(shape, nullptr);
    EXPECT_FALSE(shape->_isClosedLoop);
    ASSERT_NE(shape->_rodVisualEmbedding, nullptr);
    const MeshDataView visualView = context.GetShapeVisualMesh(handle, error);
    EXPECT_EQ(visualView.nodesPerElement, 3);
    EXPECT_EQ(visualView.coordinates.size(), 9u);
    // The view leaves the skinning out for a polyline, though the shape keeps it: the model data
    // read back below still has the same element indices.
    EXPECT_FALSE(visualView.skinning.has_value());
    const ModelData back = shape->GetModelData(error);
    // Both optionals must be filled before the next check dereferences them, hence an assertion
    // that ends the test.
    ASSERT_TRUE(back.visualMesh && back.visualMesh->skinning);
    EXPECT_EQ(std::vector<int>(back.visualMesh->skinning->indices.begin(), back.visualMesh->skinning->indices.end()),
              (std::vector<int>{0, 1, 1}));
}

// In contrast to the polyline, a tetrahedral shape hands out its skinning with both the visual
// mesh and the simulation mesh.
TEST(ShapeCreators, VisualMeshViewCarriesItsEmbedding) {
    test::ContextOwner owner(0);
    ModelData model = test::FullTetModel();
    model.sdf.reset();
    Error error;
    const ShapeHandle handle = owner.Impl().CreateModelShape(model, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const MeshDataView visual = owner.Impl().GetShapeVisualMesh(handle, error);
    ASSERT_TRUE(visual.skinning.has_value());
    EXPECT_EQ(visual.skinning->weightsPerNode, 4);
    EXPECT_EQ(visual.coordinates.size(), 9u);
    const MeshDataView mesh = owner.Impl().GetShapeMesh(handle, error);
    ASSERT_TRUE(mesh.skinning.has_value());
    EXPECT_EQ(mesh.skinning->weights.size(), 16u);
    // the surface of five tetrahedra filling a cube: twelve triangles
    EXPECT_EQ(owner.Impl().GetShapeSurfaceMesh(handle, error).connectivity.size(), 36u);
}

// Shape loads against one context with the cache on.
class FileCache : public ::testing::Test {
protected:
    void SetUp() override { context().EnableFileCache(true); }
    ContextImpl& context() { return owner.Impl(); }
    std::string WriteSphere(const std::string& name) {
        const std::string path = scratch.File(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller can load it.
        std::ofstream(path) << R"({"sphere": {"center": [0, 0, 0], "radius": 1}})";
        return path;
    }

    // Members are destroyed in reverse order, so the scratch directory goes first and the context
    // after it.
    test::ContextOwner owner{2};
    test::ScratchDir scratch{"tavik_file_cache"};
};

// Eight threads ask for the same key at once; one load has to serve them all.
TEST_F(FileCache, OneLoadPerKeyUnderConcurrency) {
    constexpr int kThreads = 8;
    std::atomic<int> arrived{0}, loads{0};
    const auto shape = test::MakeSphere();
    const ContextImpl::ShapeLoader loader = [&](Error&) -> std::shared_ptr<const Shape> {
        ++loads;
        // every request has started: the others find the key this load inserted
        while (arrived.load() < kThreads) std::this_thread::yield();
        return shape;
    };
    // Sized before the threads start, so each thread writes only its own element and needs no
    // lock.
    std::vector<ShapeHandle> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Must come before the load call. The loader spins until all eight threads have been
            // counted, and a thread that waits for the cached result could not count itself any
            // more, so the loader would never return.
            ++arrived;
            Error error;
            handles[size_t(t)] = context().LoadShapeWithFileCache("key", loader, error);
            EXPECT_TRUE(error.IsOK());
        });
    }
    // Joining first makes the handles written by the threads visible to the checks below.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(loads.load(), 1);
    for (const ShapeHandle& handle : handles) EXPECT_EQ(context().GetShapeSharedPtr(handle), shape);
    // The shape object is shared, but every request registers it under a handle of its own, so the
    // count is 8 and not 1.
    EXPECT_EQ(context().GetNumShapes(), kThreads);
}

TEST_F(FileCache, FailuresAreCachedUntilCleared) {
    int loads = 0;
    const ContextImpl::ShapeLoader failing = [&](Error& error) -> std::shared_ptr<const Shape> {
        ++loads;
        error.SetFirstError("cannot read", "loader.cpp", 3);
        return nullptr;
    };
    // An exception from a loader must not escape the call; it becomes an Error with a fixed text
    // and is cached like a reported failure.
    const ContextImpl::ShapeLoader throwing = [&](Error&) -> std::shared_ptr<const Shape> {
        ++loads;
        throw std::runtime_error("boom");
    };
    // Both loaders are declared as ShapeLoader, so the two tuples have the same type and can form
    // one list; plain lambdas would have different types.
    for (const auto& [key, loader, message] :
         {std::tuple{"a.json:1", failing, "cannot read"}, std::tuple{"b.json:1", throwing, "Shape loading failed with an exception."}}) {
        loads = 0;
        // The second round must give the same message without running the loader, which leaves the
        // counter at 1.
        for (int round = 0; round < 2; ++round) {
            Error error;
            EXPECT_EQ(context().LoadShapeWithFileCache(key, loader, error).value, 0u);
            EXPECT_STREQ(error.message, message);
        }
        EXPECT_EQ(loads, 1) << key;
    }
    loads = 0;
    // Only the file name is given, yet the entry "a.json:1" goes: clearing covers keys made of the
    // path, a colon and a suffix.
    context().ClearFileFromCache("a.json");
    Error again;
    context().LoadShapeWithFileCache("a.json:1", failing, again);
    EXPECT_EQ(loads, 1);  // the key is tried again
}

TEST_F(FileCache, FilesLoadOncePerScaleAndTransform) {
    const std::string path = WriteSphere("sphere.json");
    Error error;
    const ShapeHandle a = context().LoadShapeFromFile(path, error);
    const ShapeHandle b = context().LoadShapeFromFile(path, error);
    const ShapeHandle scaled = context().LoadShapeFromFile(path, {2, 2, 2}, TransformRT{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Two loads of the same path give two handles to one object. The scale belongs to the key, so
    // the scaled load gets its own object, with radius 1 x 2 = 2.
    EXPECT_NE(a.value, b.value);
    EXPECT_EQ(context().GetShapeSharedPtr(a), context().GetShapeSharedPtr(b));
    EXPECT_NE(context().GetShapeSharedPtr(a), context().GetShapeSharedPtr(scaled));
    EXPECT_EQ(std::get<Sphere>(context().GetShapeSharedPtr(scaled)->GetBoundingVolume(error)).radius, 2.0f);

    // With the cache off, the same path is read again and yields a new object, although the
    // earlier shape is still registered.
    context().EnableFileCache(false);
    const ShapeHandle c = context().LoadShapeFromFile(path, error);
    EXPECT_NE(context().GetShapeSharedPtr(a), context().GetShapeSharedPtr(c));
}

TEST_F(FileCache, AMissingFileIsTriedAgainOnlyAfterClearing) {
    const std::string path = scratch.File("late.json");
    Error first, second;
    context().LoadShapeFromFile(path, first);
    EXPECT_STREQ(first.message, "Unable to open file.");
    // The file exists from here on, but the remembered failure still answers the next load with
    // the old message.
    WriteSphere("late.json");
    context().LoadShapeFromFile(path, second);
    EXPECT_STREQ(second.message, "Unable to open file.");
    context().ClearFileFromCache(path + ".old");  // a longer path: the entry stays
    Error third;
    context().LoadShapeFromFile(path, third);
    EXPECT_FALSE(third.IsOK());
    context().ClearFileFromCache(path);
    Error fourth;
    EXPECT_NE(context().LoadShapeFromFile(path, fourth).value, 0u);
    EXPECT_TRUE(fourth.IsOK());
}

TEST_F(FileCache, ArgumentChecks) {
    const std::string path = WriteSphere("checked.json");
    // One bad component is set in each transform, so the printed values show which part was
    // rejected; the rotation's last component, 1, is its default.
    TransformRT nanTranslation;
    nanTranslation.translation[1] = NAN;
    TransformRT infiniteRotation;
    infiniteRotation.rotation.z = INFINITY;
    // the fixed texts, then the value that is wrong and what is allowed
    const struct {
        std::string path;
        V3 scale;
        TransformRT transform;
        const char* message;
    } cases[] = {
        {path, {1, 0, 1}, {},
         "Invalid shape scale. Scale must be non-zero on all 3 axes. The scale (1, 0, 1) has a component of magnitude "
         "0: each must be above 1e-06 in magnitude."},
        {path, {1, 1, -1e-7f}, {},
         "Invalid shape scale. Scale must be non-zero on all 3 axes. The scale (1, 1, -1e-07) has a component of "
         "magnitude 1e-07: each must be above 1e-06 in magnitude."},
        {"", {1, NAN, 1}, {}, "Invalid shape scale. Non-finite values detected. The scale (1, nan, 1) must be finite."},
        {path, {1, 1, 1}, nanTranslation,
         "Invalid shape scale. Non-finite values detected. The translation (0, nan, 0) must be finite."},
        {path, {1, 1, 1}, infiniteRotation,
         "Invalid shape scale. Non-finite values detected. The rotation (0, 0, inf, 1) must be finite."},
        {"", {1, 1, 1}, {}, "Invalid file path"},
        {path, {-1, 1, 1}, {}, ""},
        {path, {1.1e-6f, 1.1e-6f, -1.1e-6f}, {}, ""},
    };
    // An empty message means the load must succeed: negative scales are allowed, and 1.1e-6 lies
    // just above the limit of 1e-06. The entry with an empty path and a NaN scale expects the
    // scale message, so the scale is checked before the path.
    for (const auto& c : cases) {
        Error error;
        context().LoadShapeFromFile(c.path, c.scale, c.transform, error);
        EXPECT_EQ(Message(error), c.message);
        Error fromBytes;
        // A tetrahedron as OBJ text, four vertices and four faces, with indices that count from 1.
        const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
        context().LoadShapeFromBytes(Span<const char>(obj.data(), obj.size()), MeshFileType::Obj, c.scale, c.transform,
                                     fromBytes);
        // A byte buffer has no path, so entries with an empty path are not compared here, nor are
        // those that expect success. The four that remain must give the same text as the file
        // load.
        if (c.path.empty() || *c.message == '\0') continue;
        EXPECT_EQ(Message(fromBytes), c.message);
    }
    // An empty buffer is refused with its own message; this overload takes no scale or transform.
    Error noData;
    context().LoadShapeFromBytes(Span<const char>(), MeshFileType::Obj, noData);
    EXPECT_STREQ(noData.message, "No data");
}

}  // namespace tavik_context_shape_loading_test
