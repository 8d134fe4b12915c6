// The query results a recording step stores per actor: keys, value types and counts, and when
// nothing is written.
#include <world/tavik_query_components.h>
#include <recording/tavik_query_recording.h>
#include <world/tavik_recording_data.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace tavik {
namespace query_recording_test {

// Reads an entry back as T and checks how it is described on the way: it must be an attribute,
// valueType must be 1 for float and 2 otherwise, and dims must hold one number, the value count.
// Two positions therefore have to come with dims {6}, not {2, 3}.
template <typename T>
std::vector<T> Values(const CRecordingData& record, const std::string& key) {
    // at() throws on a missing key, so the test fails here instead of comparing against an empty
    // entry.
    const CRecordingData::Entry& entry = record.entries.at(key);
    EXPECT_TRUE(entry.isAttribute) << key;
    const int32_t valueType = std::is_same_v<T, float> ? 1 : 2;
    EXPECT_EQ(entry.valueType, valueType) << key;
    // The count comes from the stored bytes, not from dims, so the dims check below compares two
    // separate figures: 24 bytes make 6 floats, and dims must say 6.
    std::vector<T> values(entry.data.size() / sizeof(T));
    std::memcpy(values.data(), entry.data.data(), entry.data.size());
    EXPECT_EQ(entry.dims, (std::vector<uint64_t>{values.size()})) << key;
    return values;
}

// Keeps the iteration order of the entries. The tests compare the result with a complete sorted
// list, so an extra key fails them just as a missing one does.
std::vector<std::string> Keys(const CRecordingData& record) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : record.entries) keys.emplace_back(key);
    return keys;
}

// Turns on the three query flags together, so that what gets written depends only on the query
// results passed in.
RecordingParams AllQueries() {
    RecordingParams params;
    params.recordContactPoints = params.recordNodeContactForces = params.recordSdfDistances = true;
    return params;
}

// Most fields are derived from base, so that two points differ and a swapped field shows up.
// Point(1) has posA {1, 2, 3}, posB {4, 5, 6}, force {10, 20, 30}, sampleIndex 101, elementIndex
// 51 and intWeight 0.25.
QueryContactPoint Point(float base) {
    QueryContactPoint p;
    // The upper half is 7 in both handles and the lower halves are 5 and 9. Recording the wrong
    // half would give 7 for both actors.
    p.actorA = (uint64_t{7} << 32) | 5;
    p.actorB = (uint64_t{7} << 32) | 9;
    p.distance = -base;
    p.posA = {base, base + 1, base + 2};
    p.posB = {base + 3, base + 4, base + 5};
    p.normal = {0, 1, 0};
    p.force = {base * 10, base * 20, base * 30};
    p.pointVelocityA = {1, 0, 0};
    p.pointVelocityB = {0, 0, 1};
    p.sampleIndex = int32_t(base) + 100;
    // A quarter of 1 or 2 is exact in float, so the test can compare with EXPECT_EQ.
    p.intWeight = base / 4;
    p.elementIndex = int32_t(base) + 50;
    p.parametricCoords = {0.25f, 0.5f, base};
    return p;
}

TEST(QueryRecording, ContactPointsAreIndexAlignedAttributes) {
    CQueryContactPoints query;
    // No query update runs in this test, so the flag is set by hand; without it nothing would be
    // recorded.
    query.valid = true;
    query.points.emplace_back(Point(1));
    query.points.emplace_back(Point(2));
    CRecordingData record(AllQueries());
    RecordQueryContactPoints(query, record);
    EXPECT_EQ(Keys(record),
              (std::vector<std::string>{"contacts_actorA", "contacts_actorB", "contacts_distance",
                                        "contacts_elementIndex", "contacts_force", "contacts_intWeight",
                                        "contacts_normal", "contacts_parametricCoords", "contacts_pointVelocityA",
                                        "contacts_pointVelocityB", "contacts_posA", "contacts_posB",
                                        "contacts_sampleIndex"}));
    // the entities only: the handles' lower halves
    EXPECT_EQ(Values<int>(record, "contacts_actorA"), (std::vector<int>{5, 5}));
    EXPECT_EQ(Values<int>(record, "contacts_actorB"), (std::vector<int>{9, 9}));
    EXPECT_EQ(Values<float>(record, "contacts_distance"), (std::vector<float>{-1, -2}));
    // Vectors are laid out point after point: the first gives 1, 2, 3 and the second 2, 3, 4, so
    // point i starts at index 3 * i.
    EXPECT_EQ(Values<float>(record, "contacts_posA"), (std::vector<float>{1, 2, 3, 2, 3, 4}));
    EXPECT_EQ(Values<float>(record, "contacts_posB"), (std::vector<float>{4, 5, 6, 5, 6, 7}));
    EXPECT_EQ(Values<float>(record, "contacts_normal"), (std::vector<float>{0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(Values<float>(record, "contacts_force"), (std::vector<float>{10, 20, 30, 20, 40, 60}));
    EXPECT_EQ(Values<float>(record, "contacts_pointVelocityA"), (std::vector<float>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Values<float>(record, "contacts_pointVelocityB"), (std::vector<float>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(Values<int>(record, "contacts_sampleIndex"), (std::vector<int>{101, 102}));
    EXPECT_EQ(Values<float>(record, "contacts_intWeight"), (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(Values<int>(record, "contacts_elementIndex"), (std::vector<int>{51, 52}));
    // The third component is base, which tells the layouts apart: grouping by component would give
    // 0.25, 0.25, 0.5, 0.5, 1, 2.
    EXPECT_EQ(Values<float>(record, "contacts_parametricCoords"), (std::vector<float>{0.25f, 0.5f, 1, 0.25f, 0.5f, 2}));

    // recorded again in the same step: the later values replace the earlier ones
    query.points.resize(1);
    // The second call has one point where the first had two. Three values afterwards, not six or
    // nine, show that nothing is appended and no tail of the old data stays.
    RecordQueryContactPoints(query, record);
    EXPECT_EQ(Values<float>(record, "contacts_posA"), (std::vector<float>{1, 2, 3}));
}

TEST(QueryRecording, NodeForcesAndDistances) {
    CQueryNodeContactForces forces;
    forces.valid = true;
    // The node numbers 3 and 8 differ from the list positions 0 and 1, so writing the position
    // instead of the node would be noticed.
    forces.forces.emplace_back(NodeContactForce{3, {1, 2, 3}});
    forces.forces.emplace_back(NodeContactForce{8, {4, 5, 6}});
    CQuerySdfDistances distances;
    distances.valid = true;
    // The four lists run in parallel: element 0 of each belongs to the same sample, so they have
    // to be filled together.
    distances.sampleIndices.emplace_back(4);
    distances.distances.emplace_back(-0.5f);
    distances.worldPositions.emplace_back(NdArray<float, 3>{1, 2, 3});
    distances.gradients.emplace_back(NdArray<float, 3>{0, 0, 1});
    CRecordingData record(AllQueries());
    RecordQueryNodeContactForces(forces, record);
    RecordQuerySdfDistances(distances, record);
    EXPECT_EQ(Keys(record), (std::vector<std::string>{"contact_forces_force", "contact_forces_node",
                                                      "max_sdf_far_distance_evaluation", "sdf_distances_distance_grads",
                                                      "sdf_distances_distances", "sdf_distances_sample_indices",
                                                      "sdf_distances_world_positions"}));
    EXPECT_EQ(Values<float>(record, "contact_forces_force"), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Values<int>(record, "contact_forces_node"), (std::vector<int>{3, 8}));
    EXPECT_EQ(Values<float>(record, "sdf_distances_world_positions"), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(Values<float>(record, "sdf_distances_distance_grads"), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(Values<float>(record, "sdf_distances_distances"), (std::vector<float>{-0.5f}));
    EXPECT_EQ(Values<int>(record, "sdf_distances_sample_indices"), (std::vector<int>{4}));
    // no far evaluation
    EXPECT_EQ(Values<float>(record, "max_sdf_far_distance_evaluation"), (std::vector<float>{0}));
}

// Each writes only with its flag on, an update run and a result to show.
TEST(QueryRecording, NothingWithoutFlagUpdateOrResult) {
    struct Case {
        const char* name;
        bool flag;
        bool valid;
        bool empty;
    };
    // Each case breaks exactly one of the three conditions and keeps the other two, so each
    // condition must be enough by itself to stop the writing.
    for (const Case& c : {Case{"flag off", false, true, false}, Case{"not updated", true, false, false},
                          Case{"no result", true, true, true}}) {
        SCOPED_TRACE(c.name);
        RecordingParams params;
        params.recordContactPoints = params.recordNodeContactForces = params.recordSdfDistances = c.flag;
        CRecordingData record(params);
        CQueryContactPoints points;
        CQueryNodeContactForces forces;
        CQuerySdfDistances distances;
        points.valid = forces.valid = distances.valid = c.valid;
        if (!c.empty) {
            points.points.emplace_back(Point(1));
            // Node 0 and sample 0 are ordinary indices, so these count as results; in the first
            // two cases only the flag or valid holds them back.
            forces.forces.emplace_back(NodeContactForce{0, {1, 0, 0}});
            distances.distances.emplace_back(1);
            distances.sampleIndices.emplace_back(0);
            distances.worldPositions.emplace_back(NdArray<float, 3>{0, 0, 0});
            distances.gradients.emplace_back(NdArray<float, 3>{0, 1, 0});
        }
        RecordQueryContactPoints(points, record);
        RecordQueryNodeContactForces(forces, record);
        RecordQuerySdfDistances(distances, record);
        // One record takes all three calls, so this also covers max_sdf_far_distance_evaluation,
        // which must not appear when there are no distances.
        EXPECT_TRUE(record.entries.empty());
    }
}

}  // namespace query_recording_test
}  // namespace tavik
