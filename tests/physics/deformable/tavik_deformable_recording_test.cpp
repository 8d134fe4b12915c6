// What a recorded step keeps of soft, shell and rod actors, on hand-built entities.
#include <deformable/tavik_deformable_recording.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_deformable_recording_test {

using deformable::CDisplacementSlice;
using deformable::CVelocitySlice;
// Builds actors by hand in a registry, runs deformable::RecordingPipeline over them and reads back
// what it left in CRecordingData. Fill gives the source components ascending ramps with different
// starts, so a value stored under the wrong key is visible from its number. Get and Range then
// supply the recorded and the expected side of a comparison. The last test feeds lengths that
// disagree and checks both the messages and how many entries were written before recording
// stopped.
constexpr DisplacementLayer kDefault = DisplacementLayer::Default;
constexpr DisplacementLayer kSkinned = DisplacementLayer::Skinned;

// Fill(v, 3, 10) leaves 10, 11, 12. Small whole numbers are exact in float, so the tests can
// compare with plain equality.
template <typename Vector>
void Fill(Vector& v, int n, float first) {
    v.Resize(n);
    for (int i = 0; i < n; ++i) v.data()[i] = first + float(i);
}

// entry.data.size() counts bytes, so 24 bytes become 6 floats. The copy uses the full byte count,
// so it must be a multiple of sizeof(float). memcpy avoids reading the bytes through a float
// pointer.
std::vector<float> Floats(const CRecordingData::Entry& entry) {
    std::vector<float> values(entry.data.size() / sizeof(float));
    std::memcpy(values.data(), entry.data.data(), entry.data.size());
    return values;
}

struct Recorded {
    std::vector<uint64_t> dims;
    std::vector<float> values;
};

// A missing key gives empty dims and values, so the caller's comparison fails with a readable
// difference instead of dereferencing end().
Recorded Get(const CRecordingData& record, const std::string& key) {
    const auto found = record.entries.find(key);
    if (found == record.entries.end()) return {};
    return {found->second.dims, Floats(found->second)};
}

std::vector<float> Range(int n, float first) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(first + float(i));
    return v;
}

TEST(DeformableRecording, SoftActorsRecordThreeValuesPerNodeWithTheirSkinnedLayers) {
    entt::registry registry;
    const entt::entity e = registry.create();
    Fill(registry.emplace<CDisplacementSlice<kDefault>>(e).value, 6, 0);
    Fill(registry.emplace<CVelocitySlice<kDefault>>(e).value, 6, 10);
    Fill(registry.emplace<CDisplacementSlice<kSkinned>>(e).value, 6, 20);
    Fill(registry.emplace<CVelocitySlice<kSkinned>>(e).value, 6, 30);
    registry.emplace<CRigidTransformEval>(e).value = TransformRT{{0, 0, 1, 0}, {1, 2, 3}};
    registry.emplace<CRecordingData>(e);
    // an actor without recording data is passed over
    const entt::entity silent = registry.create();
    Fill(registry.emplace<CVelocitySlice<kDefault>>(silent).value, 3, 0);
    // The actor without recording data comes first, so a pipeline that stopped there instead of
    // skipping it would leave e without entries.
    const entt::entity actors[] = {silent, e};
    deformable::RecordingPipeline(registry, Span<const entt::entity>(actors, 2));

    const CRecordingData& record = registry.get<CRecordingData>(e);
    // Six values at three per node make two nodes.
    const std::vector<uint64_t> dims = {2, 3};
    const struct {
        const char* key;
        float first;
    } datasets[] = {{"displacement", 0}, {"velocity", 10}, {"displacementSkinned", 20}, {"velocitySkinned", 30}};
    for (const auto& d : datasets) {
        const Recorded r = Get(record, d.key);
        EXPECT_EQ(r.dims, dims) << d.key;
        EXPECT_EQ(r.values, Range(6, d.first)) << d.key;
    }
    EXPECT_EQ(Get(record, "pivotEvalTranslation").values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(Get(record, "pivotEvalRotation").values, (std::vector<float>{0, 0, 1, 0}));
    // Four node datasets plus the two pivot entries; an extra entry fails here even though the
    // lookups above would not notice it.
    EXPECT_EQ(record.entries.size(), 6u);
}

TEST(DeformableRecording, RodsRecordFourValuesPerNodeFromTheirPoseAndTheirFrames) {
    entt::registry registry;
    const entt::entity e = registry.create();
    registry.emplace<TagRodActor>(e);
    CRodPose<TimeStep::Current>& pose = registry.emplace<CRodPose<TimeStep::Current>>(e);
    // The rod has no CDisplacementSlice, so "displacement" can only come from the pose. Eight
    // values at four per node give dims {2, 4}.
    Fill(pose.value.displacements, 8, 0);
    pose.value.frameAxes.emplace_back(NdArray<float, 3>{0, 0, 1});
    Fill(registry.emplace<CVelocitySlice<kDefault>>(e).value, 8, 10);
    registry.emplace<CRecordingData>(e);
    const entt::entity actors[] = {e};
    deformable::RecordingPipeline(registry, Span<const entt::entity>(actors, 1));
    const CRecordingData& record = registry.get<CRecordingData>(e);
    EXPECT_EQ(Get(record, "displacement").dims, (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(Get(record, "displacement").values, Range(8, 0));
    EXPECT_EQ(Get(record, "velocity").values, Range(8, 10));
    EXPECT_EQ(Get(record, "elementFrameAxes").dims, (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(Get(record, "elementFrameAxes").values, (std::vector<float>{0, 0, 1}));
}

TEST(DeformableRecording, InconsistentLengthsAreChecksAndStopTheRecord) {
    struct Case {
        const char* name;
        int displacement;  // values; -1: none
        int velocity;
        int skinned;  // -1: none
        std::vector<std::string> messages;
        size_t entries;
    };
    // The entry counts show where recording stops. Seven values do not divide by three, so nothing
    // is stored; with 6 against 9 the displacement is already in; a short skinned layer is met
    // after displacement and velocity, hence 2.
    const Case cases[] = {
        {"no displacement", -1, 6, -1, {"Expected either CDisplacementSlice or CRodPose"}, 0},
        {"not whole nodes", 7, 7, -1, {"Unexpected number of displacement values per node"}, 0},
        {"velocity longer", 6, 9, -1, {"Displacement/velocity size mismatch"}, 1},
        {"skinned shorter", 6, 6, 3, {"Size mismatch"}, 2},
    };
    for (const Case& c : cases) {
        entt::registry registry;
        const entt::entity e = registry.create();
        // A length of -1 leaves the component off the entity, which differs from attaching an
        // empty one.
        if (c.displacement >= 0) Fill(registry.emplace<CDisplacementSlice<kDefault>>(e).value, c.displacement, 0);
        Fill(registry.emplace<CVelocitySlice<kDefault>>(e).value, c.velocity, 0);
        if (c.skinned >= 0) Fill(registry.emplace<CDisplacementSlice<kSkinned>>(e).value, c.skinned, 0);
        registry.emplace<CRecordingData>(e);
        test::AssertCapture capture;
        const entt::entity actors[] = {e};
        deformable::RecordingPipeline(registry, Span<const entt::entity>(actors, 1));
        EXPECT_EQ(capture.Messages(), c.messages) << c.name;
        EXPECT_EQ(registry.get<CRecordingData>(e).entries.size(), c.entries) << c.name;
    }
}

}  // namespace tavik_deformable_recording_test
}  // namespace tavik
