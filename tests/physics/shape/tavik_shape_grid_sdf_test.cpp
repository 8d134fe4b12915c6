/*
 * Drives the grid state of a triangle mesh shape through a builder that a test can hold, release
 * or make fail. GatedBuild reaches the running test's Gate through g_gate, which the fixture sets
 * before the test body and clears after it. With two workers a request returns while the build
 * waits at the gate; with zero workers the build runs inside the request, so the gate has to be
 * open first. The grid is read back with GetGridSdf, after a wait on the shape's semaphore when
 * workers are used. The last two tests check model export of a tetrahedral shape and the ordering
 * of blending vectors.
 */
#include <scene/tavik_context.h>
#include <shape/tavik_shape.h>

#include <support/context_fixtures.h>
#include <support/log_capture.h>
#include <support/model_samples.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavik_shape_grid_sdf_test {

using namespace tavik;

// The builders below stand in for the grid build: the state machine only stores and hands out
// the pointer, so a grid is any non-null pointer here, never dereferenced.
std::shared_ptr<const GridSdf> FakeGrid() {
    // The result shares ownership of the int but points at it as a GridSdf. Two grids that are
    // alive together therefore have different addresses, which the tests use to tell one grid from
    // another.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<const GridSdf>(owner, reinterpret_cast<const GridSdf*>(owner.get()));
}

// Counts its builds and holds each until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex, and stays true once set, so later builds pass straight through.
    bool open = false;
    // Atomic because a worker increments it before taking the mutex while the test thread may read
    // it.
    std::atomic<int> builds{0};
    // Read by the builder under the mutex after the gate has opened, so a value written before
    // Open() is seen by a build that was already waiting.
    bool fail = false;

    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};
// GatedBuild has no parameter for the gate, so it finds it here. It is null outside a running
// fixture test, and the builder dereferences it unchecked.
Gate* g_gate = nullptr;

std::shared_ptr<const GridSdf> GatedBuild(const std::shared_ptr<const TriangularMesh>& surface, const GridSdfParams&,
                                          Error& error) {
    EXPECT_NE(surface, nullptr);
    // Counted before the wait, so a build that is still held at the gate is already included.
    ++g_gate->builds;
    std::unique_lock lock(g_gate->mutex);
    g_gate->changed.wait(lock, [] { return g_gate->open; });
    if (g_gate->fail) {
        // The file and line given here come back in the logged text as "builder.cpp(7)".
        error.SetFirstError("no grid for this surface", "builder.cpp", 7);
        return nullptr;
    }
    return FakeGrid();
}

// The last constructor argument is the ready-made grid; with the default null the shape starts
// without one.
std::unique_ptr<TriangularMeshShape> MakeTriangleShape(std::shared_ptr<GridSdf> grid = nullptr) {
    const NdArray<float, 3> nodes[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const NdArray<int, 3> triangles[] = {{0, 1, 2}};
    return std::make_unique<TriangularMeshShape>(std::make_unique<TriangularMesh>(nodes, triangles), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, std::move(grid));
}

class GridSdfRequest : public ::testing::Test {
protected:
    void SetUp() override { g_gate = &gate; }
    void TearDown() override { g_gate = nullptr; }
    // Googletest makes a new fixture object for each test, so each starts with a closed gate, zero
    // builds and no failure.
    Gate gate;
};

TEST_F(GridSdfRequest, OneBuildOnAWorkerThenTheGrid) {
    test::ContextOwner owner(2);
    const auto shape = MakeTriangleShape();
    bool pending = false;
    // The gate is still closed, so this returns at all just because the build runs on a worker;
    // run inline it would block the test thread before it reaches Open().
    EXPECT_EQ(shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild), nullptr);
    EXPECT_TRUE(pending);
    // The first build is still held, so this request joins it: it reports pending as well, and the
    // count below stays at 1.
    EXPECT_EQ(shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild), nullptr);
    EXPECT_TRUE(pending);
    EXPECT_EQ(shape->GetGridSdf(), nullptr);

    gate.Open();
    // Opening the gate only lets the builder go on. Without this wait the grid might not be stored
    // yet when it is read below.
    shape->GetSdfSemaphore().Wait();
    EXPECT_EQ(gate.builds.load(), 1);
    const std::shared_ptr<const GridSdf> grid = shape->GetGridSdf();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild), grid);
    EXPECT_FALSE(pending);
    EXPECT_EQ(gate.builds.load(), 1);
}

TEST_F(GridSdfRequest, WithoutWorkersTheBuildRunsInline) {
    test::ContextOwner owner(0);
    // Must come before the request: the build runs on this same thread, and nobody else could open
    // the gate.
    gate.Open();
    const auto shape = MakeTriangleShape();
    bool pending = false;
    // The build has finished by the time the call returns, yet the request still answers null with
    // pending set. The grid is handed out from the next call on.
    EXPECT_EQ(shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild), nullptr);
    EXPECT_TRUE(pending);
    EXPECT_NE(shape->GetGridSdf(), nullptr);
}

TEST_F(GridSdfRequest, AFailedBuildIsLoggedAndTheNextRequestBuildsAgain) {
    test::ContextOwner owner(0);
    gate.Open();
    gate.fail = true;
    const auto shape = MakeTriangleShape();
    test::LogCapture log;
    bool pending = false;
    shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild);
    EXPECT_EQ(shape->GetGridSdf(), nullptr);
    const std::vector<std::string> errors = log.Texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to create GridSdf: builder.cpp(7): no grid for this surface\n");
    // The failure left no grid and no pending build behind, so this starts a second build, which
    // fails too since the flag is still set.
    shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild);
    EXPECT_TRUE(pending);
    EXPECT_EQ(gate.builds.load(), 2);
}

// `builtHere` is true only for the request that ran a build that gave the grid.
TEST_F(GridSdfRequest, OnlyTheRequestThatBuiltInlineSaysSo) {
    test::ContextOwner owner(0);
    gate.Open();
    const auto shape = MakeTriangleShape();
    // Starts as true so that the false expected after the failed build must have been written by
    // the request.
    bool pending = false, builtHere = true;
    gate.fail = true;
    shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild, &builtHere);
    EXPECT_FALSE(builtHere);
    gate.fail = false;
    shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild, &builtHere);
    EXPECT_TRUE(builtHere);
    // This one is served from the stored grid, so it returns non-null and resets builtHere to
    // false.
    EXPECT_NE(shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild, &builtHere), nullptr);
    EXPECT_FALSE(builtHere);
}

// Requests under other settings each build a grid of their own and get it back; equal ones share.
TEST_F(GridSdfRequest, EachSettingsHasAGridOfItsOwn) {
    test::ContextOwner owner(0);
    gate.Open();
    const auto shape = MakeTriangleShape();
    GridSdfParams coarse;
    coarse.minGridResolution = {2, 2, 2};
    bool pending = false;
    shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild);
    shape->RequestGridSdf(coarse, &pending, GatedBuild);
    EXPECT_TRUE(pending);
    EXPECT_EQ(gate.builds.load(), 2);
    const std::shared_ptr<const GridSdf> a = shape->GetGridSdf(GridSdfParams{}), b = shape->GetGridSdf(coarse);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(shape->RequestGridSdf(coarse, &pending, GatedBuild), b);
    // Adoption is refused per settings: coarse already has grid b, so the offered one is dropped
    // and no build is started.
    EXPECT_FALSE(shape->AdoptGridSdf(coarse, FakeGrid()));
    EXPECT_EQ(gate.builds.load(), 2);
}

// A grid given from outside is taken only by a shape that has none and builds none.
TEST_F(GridSdfRequest, AnAdoptedGridNeverReplacesOneOrABuild) {
    test::ContextOwner owner(2);
    const std::shared_ptr<const GridSdf> given = FakeGrid();
    const auto empty = MakeTriangleShape();
    EXPECT_TRUE(empty->AdoptGridSdf(GridSdfParams{}, given));
    EXPECT_EQ(empty->GetGridSdf(), given);
    EXPECT_FALSE(empty->AdoptGridSdf(GridSdfParams{}, FakeGrid()));
    EXPECT_EQ(empty->GetGridSdf(), given);

    const auto building = MakeTriangleShape();
    bool pending = false;
    building->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild);
    // No grid is stored yet, but the held build already claims these settings, so adoption is
    // refused. The grid found after the wait is the built one, not the given one.
    EXPECT_FALSE(building->AdoptGridSdf(GridSdfParams{}, given));
    gate.Open();
    building->GetSdfSemaphore().Wait();
    EXPECT_NE(building->GetGridSdf(), nullptr);
    EXPECT_NE(building->GetGridSdf(), given);
    EXPECT_EQ(gate.builds.load(), 1);
}

TEST_F(GridSdfRequest, AShapeMadeWithAGridNeverBuilds) {
    // The constructor takes a pointer to a mutable grid, hence the cast. No context is created
    // here: the request is answered from the stored grid without running a build.
    const auto shape = MakeTriangleShape(std::const_pointer_cast<GridSdf>(FakeGrid()));
    bool pending = true;
    EXPECT_NE(shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild), nullptr);
    EXPECT_FALSE(pending);
    EXPECT_EQ(gate.builds.load(), 0);
}

TEST_F(GridSdfRequest, ExportWaitsForTheBuild) {
    test::ContextOwner owner(2);
    const auto shape = MakeTriangleShape();
    bool pending = false;
    shape->RequestGridSdf(GridSdfParams{}, &pending, GatedBuild);
    gate.fail = true;  // the build ends without a grid: the export has no sdf
    gate.Open();
    Error error;
    // There is no explicit wait before this call. The build may still be running when it starts,
    // so the finished semaphore below shows that the export itself waited.
    const ModelData model = shape->GetModelData(error);
    EXPECT_EQ(gate.builds.load(), 1);
    EXPECT_TRUE(shape->GetSdfSemaphore().IsDone());
    EXPECT_FALSE(model.sdf.has_value());
    ASSERT_TRUE(model.mesh.has_value());
    EXPECT_EQ(model.mesh->nodesPerElement, 3);
    EXPECT_FALSE(model.visualMesh || model.blending || model.constrainedNodes || model.material);
}

TEST(MeshShapeExport, TetrahedralShapesComeBackAsTheirModel) {
    test::ContextOwner owner(0);
    ModelData source = test::FullTetModel();
    source.sdf.reset();
    // a negatively oriented first tetrahedron comes back with its first two nodes swapped
    std::swap(source.mesh->connectivity[0], source.mesh->connectivity[1]);
    Error error;
    const ShapeHandle handle = owner.Impl().CreateModelShape(source, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::shared_ptr<const Shape> shape = owner.Impl().GetShapeSharedPtr(handle);
    const ModelData first = shape->GetModelData(error);
    const ModelData second = shape->GetModelData(error);
    test::ExpectSameModel(first, second);
    // The two exports are equal in content but own separate coordinate storage, so changing one
    // leaves the other as it was.
    EXPECT_NE(first.mesh->coordinates.data(), second.mesh->coordinates.data());

    ModelData expected = test::FullTetModel();
    expected.sdf.reset();
    // blending comes back in the names' order
    std::swap((*expected.blending)[0], (*expected.blending)[1]);
    test::ExpectSameModel(first, expected);

    // An error that is already set on entry makes the export return an empty model.
    Error held;
    held.SetFirstError("earlier", "f", 1);
    const ModelData none = shape->GetModelData(held);
    EXPECT_FALSE(none.mesh || none.visualMesh);
}

TEST(BlendingDataMap, VectorsFollowTheNames) {
    BlendingDataMap map;
    // "b" is inserted before "a", yet "a" comes out at index 0. The parallel vectors follow the
    // same order: weights of "a" at [0], indices of "b" at [1].
    map.targetMeshBySource["b"].indices = test::MakeArray<int>({1, 2});
    map.targetMeshBySource["a"].weights = test::MakeArray<float>({0.5f, 0.5f});
    map.CopyMapToVectors();
    ASSERT_EQ(map.sourceShapes.size(), 2u);
    EXPECT_EQ(std::string(map.sourceShapes[0]), "a");
    EXPECT_EQ(map.perSourceShapeWeights[0].size(), 2u);
    EXPECT_EQ(map.perSourceShapeIndices[1][1], 2);
}

}  // namespace tavik_shape_grid_sdf_test
