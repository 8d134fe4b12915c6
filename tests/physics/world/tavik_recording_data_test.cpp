// The per-actor recording record: its typed entries, and the rigid state a recording scene writes
// into it after each step.
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <world/tavik_recording_data.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/group_rw_h5.h>

#include <support/assert_capture.h>
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik {
namespace recording_data_test {

// The entry's values read back as floats.
std::vector<float> Floats(const CRecordingData::Entry& entry) {
    // The entry must hold floats: its byte count has to be a multiple of four, because the copy
    // below moves every byte. Twelve bytes give three values. Copying, instead of casting the
    // pointer, needs no alignment of the byte buffer.
    std::vector<float> values(entry.data.size() / sizeof(float));
    std::memcpy(values.data(), entry.data.data(), entry.data.size());
    return values;
}

TEST(RecordingData, AttributesAndDatasetsKeepTypeShapeAndBytes) {
    CRecordingData record;
    EXPECT_FALSE(record.params.recordDynamicActorState);
    // A default record has the flag off although default RecordingParams have it on, so a record
    // made without params does not ask for the dynamic state.
    EXPECT_TRUE(CRecordingData(RecordingParams{}).params.recordDynamicActorState);

    const float t[3] = {1, 2, 3};
    RecordAttribute<float>("translationCom", t, record);
    const int dims[2] = {2, 3};
    const float grid[6] = {1, 2, 3, 4, 5, 6};
    RecordDataset<float>("grid", dims, grid, record);
    const int count[1] = {6};
    // The part before the slash names the dataset that the attribute belongs to, here "grid".
    RecordAttribute<int>("grid/count", count, record);
    // an attribute is replaced by a later one of its key
    const float u[2] = {7, 8};
    // Two values follow three under the same key, so a merge or a stale shape would show: dims
    // must go from {3} to {2} and the bytes from twelve to eight.
    RecordAttribute<float>("translationCom", u, record);

    // Four distinct-looking calls leave three entries, since the second "translationCom" took the
    // place of the first. The fatal check comes before the lookups by key.
    ASSERT_EQ(record.entries.size(), 3u);
    // keys in byte order: "/" sorts before letters, so a dataset's attributes follow it
    std::vector<std::string> keys;
    for (const auto& [key, entry] : record.entries) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"grid", "grid/count", "translationCom"}));

    const CRecordingData::Entry& attribute = record.entries.at("translationCom");
    EXPECT_TRUE(attribute.isAttribute);
    // The type code follows the template argument: 1 for float here, 2 for int at the end of this
    // test. The file test below uses 0 for double.
    EXPECT_EQ(attribute.valueType, 1);
    EXPECT_EQ(attribute.dims, (std::vector<uint64_t>{2}));
    EXPECT_EQ(Floats(attribute), (std::vector<float>{7, 8}));
    const CRecordingData::Entry& dataset = record.entries.at("grid");
    EXPECT_FALSE(dataset.isAttribute);
    EXPECT_EQ(dataset.dims, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(Floats(dataset), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(record.entries.at("grid/count").valueType, 2);
}

TEST(RecordingData, ADatasetTwiceInOneStepOrEmptyIsAProgrammingError) {
    CRecordingData record;
    const int dims[1] = {1};
    const float one[1] = {1};
    RecordDataset<float>("x", dims, one, record);
    // The capture starts after the first, valid call, so it holds just the reports of the two
    // wrong calls. Both calls return under it, which lets one test check them in turn.
    test::AssertCapture capture;
    RecordDataset<float>("x", dims, one, record);
    RecordDataset<float>("y", dims, Span<const float>(), record);
    const std::vector<test::AssertReport> reports = capture.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].expression, "outEntry.data.empty()");
    EXPECT_EQ(reports[0].message,
              "RecordDataset called twice with the same key in a single step. Dataset keys must be unique per step.");
    EXPECT_EQ(reports[1].expression, "!values.empty()");
    EXPECT_EQ(reports[1].message, "Empty datasets are not allowed");
}

// Gives the keys in the container's own order, without sorting, so the comparisons that use it
// also check that order.
std::vector<std::string> Keys(const CRecordingData& record) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : record.entries) keys.push_back(key);
    return keys;
}

// The int counterpart of Floats, with the same demand on the byte count. It does not look at
// valueType, so the caller must know that the entry holds ints.
std::vector<int> Ints(const CRecordingData::Entry& entry) {
    std::vector<int> values(entry.data.size() / sizeof(int));
    std::memcpy(values.data(), entry.data.data(), entry.data.size());
    return values;
}

// A CSR matrix is one dataset of its values carrying its shape, then its index datasets; one
// without non-zeros is a single zero, never an empty dataset.
TEST(RecordingData, SparseMatricesAreGroupsOfEntries) {
    CRecordingData record;
    // [[4, 1], [0, 3]]
    const int rowOffsets[3] = {0, 2, 3};
    // Row 0 owns the values from offset 0 up to 2, which are 4 in column 0 and 1 in column 1. Row
    // 1 owns those from 2 up to 3, which is 3 in column 1.
    const int colIndices[3] = {0, 1, 1};
    const float values[3] = {4, 1, 3};
    RecordDatasetSparseMatrixCSR<float>("massMatrix", 2, 2, rowOffsets, colIndices, values, record);
    // The shape is held in attributes, with a slash, while the index arrays are datasets of their
    // own, with an underscore. "_" sorts after "/", so the three attributes still come directly
    // behind "massMatrix" and ahead of the next dataset.
    EXPECT_EQ(Keys(record), (std::vector<std::string>{"massMatrix", "massMatrix/numCols", "massMatrix/numNonZeros",
                                                      "massMatrix/numRows", "massMatrix_colIndices",
                                                      "massMatrix_rowOffsets"}));
    const CRecordingData::Entry& matrix = record.entries.at("massMatrix");
    EXPECT_FALSE(matrix.isAttribute);
    // The dataset's shape is the number of stored values, not the 2 by 2 of the matrix, which can
    // be had only from the attributes.
    EXPECT_EQ(matrix.dims, (std::vector<uint64_t>{3}));
    EXPECT_EQ(Floats(matrix), (std::vector<float>{4, 1, 3}));
    EXPECT_EQ(Ints(record.entries.at("massMatrix/numRows")), (std::vector<int>{2}));
    EXPECT_EQ(Ints(record.entries.at("massMatrix/numCols")), (std::vector<int>{2}));
    EXPECT_EQ(Ints(record.entries.at("massMatrix/numNonZeros")), (std::vector<int>{3}));
    // One offset more than there are rows: 2 + 1 = 3.
    EXPECT_EQ(record.entries.at("massMatrix_rowOffsets").dims, (std::vector<uint64_t>{3}));
    EXPECT_EQ(Ints(record.entries.at("massMatrix_rowOffsets")), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(Ints(record.entries.at("massMatrix_colIndices")), (std::vector<int>{0, 1, 1}));

    CRecordingData empty;
    // Three rows need four offsets, all 0 as no row holds a value.
    const int zeroOffsets[4] = {0, 0, 0, 0};
    RecordDatasetSparseMatrixCSR<float>("m", 3, 4, zeroOffsets, {}, {}, empty);
    // Neither index dataset is written, not even the row offsets, which do have four elements
    // here. A reader has to look at numNonZeros first: 0 marks the lone zero as a filler and not
    // as a stored element.
    EXPECT_EQ(Keys(empty), (std::vector<std::string>{"m", "m/numCols", "m/numNonZeros", "m/numRows"}));
    EXPECT_EQ(empty.entries.at("m").dims, (std::vector<uint64_t>{1}));
    EXPECT_EQ(Floats(empty.entries.at("m")), (std::vector<float>{0}));
    EXPECT_EQ(Ints(empty.entries.at("m/numRows")), (std::vector<int>{3}));
    EXPECT_EQ(Ints(empty.entries.at("m/numCols")), (std::vector<int>{4}));
    EXPECT_EQ(Ints(empty.entries.at("m/numNonZeros")), (std::vector<int>{0}));
}

TEST(RecordingData, ATransformIsTwoFloatAttributes) {
    CRecordingData record;
    TransformRT transform;
    transform.translation = {1, 2, 3};
    // The four squares add up to 1 and each component is exact in binary, so the values can be
    // compared without a tolerance.
    transform.rotation = Quaternion{0.5f, -0.5f, 0.5f, 0.5f};
    WriteTransformAttributes("pivotEvalTranslation", "pivotEvalRotation", transform, record);
    EXPECT_EQ(Floats(record.entries.at("pivotEvalTranslation")), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(Floats(record.entries.at("pivotEvalRotation")), (std::vector<float>{0.5f, -0.5f, 0.5f, 0.5f}));
    for (const auto& [key, entry] : record.entries) {
        EXPECT_TRUE(entry.isAttribute) << key;
        // The shape is worked out from the bytes: {3} for the translation and {4} for the
        // rotation.
        EXPECT_EQ(entry.dims, (std::vector<uint64_t>{entry.data.size() / sizeof(float)})) << key;
    }
}

class RecordingFileTest : public testing::Test {
protected:
    void SetUp() override {
        Error error;
        _dir = CreateTempDirectory("recording_data", error);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // unset path.
        ASSERT_TRUE(error.IsOK()) << error.message;
        path = (_dir.GetPath() / "record.h5").string();
    }
    // Writes `record` in both passes into the group "actor" of a new file.
    void Write(const CRecordingData& record, Error& error) {
        std::unique_ptr<GroupWriter> writer = CreateGroupWriterHDF5(path, error);
        // A failure here leaves only this helper and the calling test goes on, which is why the
        // error is also handed back to the caller.
        ASSERT_TRUE(error.IsOK()) << error.message;
        // The guard is declared after the writer and is therefore destroyed first, so the group is
        // left while the writer still exists. Both are gone when Write returns, before a test
        // opens the file for reading.
        const GroupScopeGuard<GroupWriter> group = writer->EnterGroup("actor", error);
        WriteRecordingData(record, *writer, error, 0);
        WriteRecordingData(record, *writer, error, 1);
    }
    std::string path;

private:
    // Held by the fixture and not by SetUp, because the file is read back long after SetUp has
    // returned.
    TempDirCleanup _dir;
};

// Pass 0 puts the slash-free attributes on the group; pass 1 each dataset followed by its own
// attributes, of every value type.
TEST_F(RecordingFileTest, EntriesLandOnTheGroupOrOnTheirDataset) {
    CRecordingData record;
    const float omega[3] = {1, 2, 3};
    RecordAttribute<float>("omega", omega, record);
    const int count[1] = {7};
    RecordAttribute<int>("count", count, record);
    const int dims[2] = {2, 3};
    const float grid[6] = {1, 2, 3, 4, 5, 6};
    RecordDataset<float>("grid", dims, grid, record);
    const int rowOffsets[3] = {0, 1, 2};
    const int colIndices[2] = {0, 1};
    const float values[2] = {5, 6};
    RecordDatasetSparseMatrixCSR<float>("massMatrix", 2, 2, rowOffsets, colIndices, values, record);
    // This entry is filled by hand to cover the double type. Type code, dims and bytes have to
    // agree: one element of eight bytes.
    CRecordingData::Entry& time = record.entries["time"];
    time.valueType = 0;
    time.isAttribute = true;
    const double seconds = 0.25;
    time.dims = {1};
    time.data.resize(sizeof(double));
    std::memcpy(time.data.data(), &seconds, sizeof(double));
    Error error;
    Write(record, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(path, error);
    const GroupScopeGuard<GroupReader> group = reader->EnterGroup("actor", error);
    DynamicArray<std::string> attributes = reader->ListAttributes(error);
    // Sorted so that the check does not depend on the order in which the reader lists attributes.
    std::sort(attributes.begin(), attributes.end());
    EXPECT_EQ(std::vector<std::string>(attributes.begin(), attributes.end()),
              (std::vector<std::string>{"count", "omega", "time"}));
    float readOmega[3] = {};
    reader->ReadAttribute("omega", Span<float>(readOmega), error);
    EXPECT_EQ(std::vector<float>(readOmega, readOmega + 3), (std::vector<float>{1, 2, 3}));
    double readTime = 0;
    reader->ReadSingleAttribute("time", readTime, error);
    EXPECT_EQ(readTime, 0.25);
    // Compared as listed, without sorting. The attributes of "massMatrix" must not turn up here as
    // datasets.
    const DynamicArray<std::string> datasets = reader->ListDataSets(error);
    EXPECT_EQ(std::vector<std::string>(datasets.begin(), datasets.end()),
              (std::vector<std::string>{"grid", "massMatrix", "massMatrix_colIndices", "massMatrix_rowOffsets"}));
    const DynamicArray<uint64_t> gridDims = reader->GetDataSetDims("grid", error);
    EXPECT_EQ(std::vector<uint64_t>(gridDims.begin(), gridDims.end()), (std::vector<uint64_t>{2, 3}));
    float matrix[2] = {};
    reader->ReadDataSet("massMatrix", Span<float>(matrix), error);
    EXPECT_EQ(std::vector<float>(matrix, matrix + 2), (std::vector<float>{5, 6}));
    int nnz = 0;
    // The bare name is not among the group's attributes checked above. It belongs to the dataset
    // read just before, so this call has to stay behind that read.
    reader->ReadSingleAttribute("numNonZeros", nnz, error);
    EXPECT_EQ(nnz, 2);
    ASSERT_TRUE(error.IsOK()) << error.message;
}

// "a.b" sorts between "a" and "a/x", so the attribute would land on the wrong dataset.
TEST_F(RecordingFileTest, AnAttributeMustFollowItsDataset) {
    CRecordingData record;
    const int dims[1] = {1};
    const float one[1] = {1};
    RecordDataset<float>("a", dims, one, record);
    RecordDataset<float>("a.b", dims, one, record);
    // "." is the byte just before "/", so the writer meets "a", "a.b", "a/x" in that order. At
    // "a/x" the last dataset is "a.b", which does not match the "a" in the key.
    RecordAttribute<float>("a/x", one, record);
    test::AssertCapture capture;
    Error error;
    Write(record, error);
    const std::vector<test::AssertReport> reports = capture.Reports();
    // One report for two passes: the key has a slash, so only the dataset pass deals with it.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "prevDatasetName == datasetName");
    EXPECT_EQ(reports[0].message, "Dataset not found for attribute");
}

class RecordingSceneTest : public test::SceneFixture {
protected:
    Actor* Ball(std::optional<NdArray<float, 3>> spin) {
        const std::shared_ptr<TriangularMesh> mesh = test::SphereSurface(0.1f, 8, 16);
        // The helper's mesh is shared, while the shape takes sole ownership of its mesh, so
        // coordinates and triangles are copied into a new one.
        std::vector<NdArray<float, 3>> x(mesh->GetCoordinates().begin(), mesh->GetCoordinates().end());
        std::vector<NdArray<int, 3>> triangles;
        for (int t = 0; t < mesh->GetNumElements(); ++t) triangles.push_back(mesh->GetTriangle(t));
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles),
                                                                            nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                            nullptr));
        params.angularVelocity = spin;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        // A non-fatal check, because the fatal gtest macros can be used only in functions that
        // return void.
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    static entt::entity EntityOf(const Actor* actor) {
        // Relies on the low 32 bits of the actor's handle being its entity id in the scene's
        // registry.
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }
    // What a recorder does when it starts: the tag and settings in the context, a record per actor.
    CRecordingData& StartRecording(const Actor* actor, const RecordingParams& params) {
        entt::registry& registry = scene->GetRegistry();
        registry.ctx().emplace<TagSceneRecordingEnabled>();
        registry.ctx().insert_or_assign(params);
        // The actor must not have a record yet, since entt's emplace may not be called for a
        // component the entity already owns. The returned reference points into the registry and
        // ends with the record.
        return registry.emplace<CRecordingData>(EntityOf(actor), params);
    }
};

TEST_F(RecordingSceneTest, ARecordingStepWritesTheRigidStateAfterTheLastStage) {
    Actor* ball = Ball(NdArray<float, 3>{0, 0, 2});
    // Recording has to start before the step. The reference is then read after it, with no further
    // lookup.
    const CRecordingData& record = StartRecording(ball, RecordingParams{});
    scene->Step(0.01);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : record.entries) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"omega", "rotationCom", "translationCom", "vcom", "vsym"}));
    for (const auto& [key, entry] : record.entries) {
        EXPECT_TRUE(entry.isAttribute) << key;
        EXPECT_EQ(entry.valueType, 1) << key;
        ASSERT_EQ(entry.dims.size(), 1u) << key;
        EXPECT_EQ(entry.dims[0], entry.data.size() / sizeof(float)) << key;
    }
    // the values are the solved state, bit for bit
    const entt::registry& registry = scene->GetRegistry();
    const TransformRT& pose = registry.get<CRigidState<TimeStep::Current>>(EntityOf(ball)).value;
    const RigidBodyVel& v = registry.get<CRigidVel<TimeStep::Current>>(EntityOf(ball)).value;
    EXPECT_EQ(Floats(record.entries.at("translationCom")),
              (std::vector<float>{pose.translation[0], pose.translation[1], pose.translation[2]}));
    EXPECT_EQ(Floats(record.entries.at("rotationCom")),
              (std::vector<float>{pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w}));
    EXPECT_EQ(Floats(record.entries.at("vcom")), (std::vector<float>{v.vcom[0], v.vcom[1], v.vcom[2]}));
    EXPECT_EQ(Floats(record.entries.at("omega")), (std::vector<float>{v.omega[0], v.omega[1], v.omega[2]}));
    const std::vector<float> S = Floats(record.entries.at("vsym"));
    // The state keeps a symmetric matrix as two vectors, vsym[0] with the diagonal and vsym[1]
    // with the xy, xz and yz entries. The record holds all nine entries, so each off-diagonal one
    // appears twice: entries 1 and 3 are both vsym[1][0].
    const float expected[9] = {v.vsym[0][0], v.vsym[1][0], v.vsym[1][1], v.vsym[1][0], v.vsym[0][1],
                               v.vsym[1][2], v.vsym[1][1], v.vsym[1][2], v.vsym[0][2]};
    EXPECT_EQ(S, std::vector<float>(expected, expected + 9));
    // free fall for one backward-Euler step of 0.01 s: v = -0.098 (float rounding of g h)
    EXPECT_NEAR(Floats(record.entries.at("vcom"))[1], -0.098f, 1e-6);
    // a spin about z: the symmetric part lies in the xy block, (1 - cos wh)/h (I - z z^T) up to
    // the step's own rounding (the turn of the stored quaternions off z)
    EXPECT_GT(S[0], 0);
    // With w = 2 and h = 0.01, the xx entry is about (1 - cos 0.02) / 0.01 = 0.02, so the zz entry
    // may be at most about 2e-14.
    EXPECT_LE(std::abs(S[8]), 1e-12f * S[0]);
}

TEST_F(RecordingSceneTest, NothingIsRecordedWithoutTheTagOrTheDynamicStateFlag) {
    Actor* ball = Ball(std::nullopt);
    CRecordingData& record = scene->GetRegistry().emplace<CRecordingData>(EntityOf(ball));
    scene->Step(0.01);
    EXPECT_TRUE(record.entries.empty());
    RecordingParams params;
    // The second case has the tag in place and turns off only the flag, so the flag alone must
    // keep the record empty.
    params.recordDynamicActorState = false;
    // The old record has to go before StartRecording adds a new one to the same entity. From here
    // on the reference taken above is dangling and must not be read.
    scene->GetRegistry().remove<CRecordingData>(EntityOf(ball));
    const CRecordingData& off = StartRecording(ball, params);
    scene->Step(0.01);
    EXPECT_TRUE(off.entries.empty());
}

}  // namespace recording_data_test
}  // namespace tavik
