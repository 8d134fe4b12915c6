// The per-actor recording record: its typed entries, and the rigid state a recording scene writes
// into it after each step.
#include <scene/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <recording/tavik_recording_data.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/articulated_body/body_state.h>

#include <support/assert_capture.h>
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik {
namespace recording_data_test {

// The entry's values read back as floats.
std::vector<float> Floats(const CRecordingData::Entry& entry) {
    // The entry stores bytes, so 12 bytes become 3 floats. The value type is not checked here;
    // callers that care compare valueType themselves.
    std::vector<float> values(entry.data.size() / sizeof(float));
    std::memcpy(values.data(), entry.data.data(), entry.data.size());
    return values;
}

TEST(RecordingData, AttributesAndDatasetsKeepTypeShapeAndBytes) {
    CRecordingData record;
    // The two defaults differ: a record built without settings has the dynamic state flag off,
    // while default RecordingParams have it on.
    EXPECT_FALSE(record.params.recordDynamicActorState);
    EXPECT_TRUE(CRecordingData(RecordingParams{}).params.recordDynamicActorState);

    const float t[3] = {1, 2, 3};
    RecordAttribute<float>("translationCom", t, record);
    const int dims[2] = {2, 3};
    const float grid[6] = {1, 2, 3, 4, 5, 6};
    // The dims multiply to the number of values, 2 * 3 = 6, and are kept as given, whereas an
    // attribute gets a single dim from its value count.
    RecordDataset<float>("grid", dims, grid, record);
    const int count[1] = {6};
    RecordAttribute<int>("grid/count", count, record);
    // an attribute is replaced by a later one of its key
    const float u[2] = {7, 8};
    // Goes from three values to two, so that the replacement has to shrink both the bytes and the
    // dims; a leftover third value would show in the checks below.
    RecordAttribute<float>("translationCom", u, record);

    // Four writes leave three entries, because both writes of translationCom share one.
    ASSERT_EQ(record.entries.size(), 3u);
    // keys in byte order: "/" sorts before letters, so a dataset's attributes follow it
    std::vector<std::string> keys;
    for (const auto& [key, entry] : record.entries) keys.push_back(key);
    // The comparison also fixes the order in which a reader of the entries meets them: a dataset
    // first, then its attributes.
    EXPECT_EQ(keys, (std::vector<std::string>{"grid", "grid/count", "translationCom"}));

    const CRecordingData::Entry& attribute = record.entries.at("translationCom");
    EXPECT_TRUE(attribute.isAttribute);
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
    // This first write comes before the capture starts, so the two reports expected below belong
    // to the two calls after it.
    RecordDataset<float>("x", dims, one, record);
    test::AssertCapture capture;
    RecordDataset<float>("x", dims, one, record);
    // The dims claim one value but the span is empty; it is the values that the check looks at.
    // The key is new, so the duplicate check cannot be what reports.
    RecordDataset<float>("y", dims, Span<const float>(), record);
    const std::vector<test::AssertReport> reports = capture.Reports();
    // Stops the test on a wrong count, since the lines below index both reports.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].expression, "outEntry.data.empty()");
    EXPECT_EQ(reports[0].message,
              "RecordDataset called twice with the same key in a single step. Dataset keys must be unique per step.");
    EXPECT_EQ(reports[1].expression, "!values.empty()");
    EXPECT_EQ(reports[1].message, "Empty datasets are not allowed");
}

class RecordingSceneTest : public test::SceneFixture {
protected:
    // Makes a rigid actor from a sphere mesh. An empty spin leaves the angular velocity parameter
    // unset. The mesh is rebuilt from its coordinates and triangles because the shape takes sole
    // ownership through a unique_ptr, while the helper hands out a shared_ptr.
    Actor* Ball(std::optional<NdArray<float, 3>> spin) {
        const std::shared_ptr<TriangularMesh> mesh = test::SphereSurface(0.1f, 8, 16);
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
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    static entt::entity EntityOf(const Actor* actor) {
        // The entity is the lower 32 bits of the actor's handle; the cast to uint32_t drops the
        // upper half.
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }
    // What a recorder does when it starts: the tag and settings in the context, a record per actor.
    CRecordingData& StartRecording(const Actor* actor, const RecordingParams& params) {
        entt::registry& registry = scene->GetRegistry();
        registry.ctx().emplace<TagSceneRecordingEnabled>();
        // Replaces settings already in the context, where emplace would keep the old ones.
        registry.ctx().insert_or_assign(params);
        // The entity must not have a record yet, as emplace does not replace one. The reference
        // returned points into the registry and is good only while the component stays there.
        return registry.emplace<CRecordingData>(EntityOf(actor), params);
    }
};

TEST_F(RecordingSceneTest, ARecordingStepWritesTheRigidStateAfterTheLastStage) {
    Actor* ball = Ball(NdArray<float, 3>{0, 0, 2});
    // The record is taken before the step and is empty until then; Step fills it through the
    // registry.
    const CRecordingData& record = StartRecording(ball, RecordingParams{});
    scene->Step(0.01);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : record.entries) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"omega", "rotationCom", "translationCom", "vcom", "vsym"}));
    for (const auto& [key, entry] : record.entries) {
        EXPECT_TRUE(entry.isAttribute) << key;
        EXPECT_EQ(entry.valueType, 1) << key;
        ASSERT_EQ(entry.dims.size(), 1u) << key;
        // For example, rotationCom has 16 bytes, so its one dim must be 4, and vsym has 36 bytes
        // and a dim of 9.
        EXPECT_EQ(entry.dims[0], entry.data.size() / sizeof(float)) << key;
    }
    // the values are the solved state, bit for bit
    const entt::registry& registry = scene->GetRegistry();
    // Read after the step, so a record written before the last stage changed the state would
    // differ from these values.
    const TransformRT& pose = registry.get<CRigidState<TimeStep::Current>>(EntityOf(ball)).value;
    const RigidBodyVel& v = registry.get<CRigidVel<TimeStep::Current>>(EntityOf(ball)).value;
    EXPECT_EQ(Floats(record.entries.at("translationCom")),
              (std::vector<float>{pose.translation[0], pose.translation[1], pose.translation[2]}));
    EXPECT_EQ(Floats(record.entries.at("rotationCom")),
              (std::vector<float>{pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w}));
    EXPECT_EQ(Floats(record.entries.at("vcom")), (std::vector<float>{v.vcom[0], v.vcom[1], v.vcom[2]}));
    EXPECT_EQ(Floats(record.entries.at("omega")), (std::vector<float>{v.omega[0], v.omega[1], v.omega[2]}));
    const std::vector<float> S = Floats(record.entries.at("vsym"));
    // Spells out the full symmetric 3 x 3 matrix from its packed form: vsym[0] holds the diagonal
    // xx, yy, zz and vsym[1] holds xy, xz, yz. Each off-diagonal value therefore appears twice, xy
    // at places 1 and 3, for instance.
    const float expected[9] = {v.vsym[0][0], v.vsym[1][0], v.vsym[1][1], v.vsym[1][0], v.vsym[0][1],
                               v.vsym[1][2], v.vsym[1][1], v.vsym[1][2], v.vsym[0][2]};
    EXPECT_EQ(S, std::vector<float>(expected, expected + 9));
    // free fall for one backward-Euler step of 0.01 s: v = -0.098 (float rounding of g h)
    EXPECT_NEAR(Floats(record.entries.at("vcom"))[1], -0.098f, 1e-6);
    // a spin about z: the symmetric part lies in the xy block, (1 - cos wh)/h (I - z z^T) up to
    // the step's own rounding
    EXPECT_GT(S[0], 0);
    // S[8] is the zz entry, which a spin about z leaves at exactly zero. S[0] is xx: with w = 2
    // and h = 0.01 the angle is 0.02 and the value about 0.02.
    EXPECT_EQ(S[8], 0);
}

TEST_F(RecordingSceneTest, NothingIsRecordedWithoutTheTagOrTheDynamicStateFlag) {
    Actor* ball = Ball(std::nullopt);
    // Only the component is added; the test puts neither the tag nor settings into the context
    // before this step.
    CRecordingData& record = scene->GetRegistry().emplace<CRecordingData>(EntityOf(ball));
    scene->Step(0.01);
    EXPECT_TRUE(record.entries.empty());
    RecordingParams params;
    params.recordDynamicActorState = false;
    // StartRecording emplaces a new record, so the old one has to go first. The reference named
    // record is dangling from here on and must not be read again.
    scene->GetRegistry().remove<CRecordingData>(EntityOf(ball));
    // Now the tag and the record are both in place and only the flag is off, so the flag alone
    // must keep the entries empty.
    const CRecordingData& off = StartRecording(ball, params);
    scene->Step(0.01);
    EXPECT_TRUE(off.entries.empty());
}

}  // namespace recording_data_test
}  // namespace tavik
