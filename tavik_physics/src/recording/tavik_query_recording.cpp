/*
 * Turns an actor's query results into flat numeric columns and stores them as named attributes of
 * its recording. RecordActorQueries looks up the scene-wide parameters and, for each enabled
 * query, walks the actors and pairs the query component with the recording component on the same
 * entity. The per-query functions then check the record's own parameters, so a column is written
 * only if both sets of flags ask for it. Arrays of structs are split into one temporary vector per
 * member, in unchanged order, so that row i of each column describes the same contact or node.
 */
#include <recording/tavik_query_recording.h>

#include <world/tavik_query_components.h>
#include <world/tavik_recording_data.h>

#include <string>
#include <vector>

namespace tavik {

namespace {

// The 3-vectors of `records`, x, y, z record after record.
template <typename Record, typename Field>
std::vector<float> Gather3(Span<const Record> records, Field field) {
    // Component c of record i lands at index 3 * i + c: two records give six floats, the second
    // record's y being at index 4.
    std::vector<float> out;
    out.reserve(3 * records.size());
    for (const Record& r : records)
        for (int c = 0; c < 3; ++c) out.push_back(field(r)[c]);
    return out;
}

// T is the stored element type and is named by the caller, while the other two are deduced; the
// cast below makes any narrowing explicit.
template <typename T, typename Record, typename Field>
std::vector<T> Gather1(Span<const Record> records, Field field) {
    std::vector<T> out;
    out.reserve(records.size());
    for (const Record& r : records) out.push_back(static_cast<T>(field(r)));
    return out;
}

template <typename T>
void Record(const char* prefix, const char* name, const std::vector<T>& values, CRecordingData& record) {
    // The span views the caller's vector, a temporary in the calls below that lives until the end
    // of the calling statement.
    RecordAttribute<T>(std::string(prefix) + name, Span<const T>(values), record);
}

}  // namespace

void RecordQueryContactPoints(const CQueryContactPoints& query, CRecordingData& record) {
    // Returning here adds no keys at all, rather than columns of length zero.
    if (!record.params.recordContactPoints || !query.valid || query.points.empty()) return;
    const Span<const QueryContactPoint> points(query.points.data(), query.points.size());
    using P = QueryContactPoint;
    constexpr const char* kPrefix = "contacts_";
    // the entity is the handle's lower half
    Record(kPrefix, "actorA", Gather1<int>(points, [](const P& p) { return uint32_t(p.actorA); }), record);
    // The stored int keeps the 32 bits of the entity, so 0xFFFFFFFF is written as -1 and has to be
    // read back as unsigned.
    Record(kPrefix, "actorB", Gather1<int>(points, [](const P& p) { return uint32_t(p.actorB); }), record);
    Record(kPrefix, "distance", Gather1<float>(points, [](const P& p) { return p.distance; }), record);
    Record(kPrefix, "posA", Gather3(points, [](const P& p) { return p.posA; }), record);
    Record(kPrefix, "posB", Gather3(points, [](const P& p) { return p.posB; }), record);
    Record(kPrefix, "normal", Gather3(points, [](const P& p) { return p.normal; }), record);
    Record(kPrefix, "force", Gather3(points, [](const P& p) { return p.force; }), record);
    Record(kPrefix, "pointVelocityA", Gather3(points, [](const P& p) { return p.pointVelocityA; }), record);
    Record(kPrefix, "pointVelocityB", Gather3(points, [](const P& p) { return p.pointVelocityB; }), record);
    Record(kPrefix, "sampleIndex", Gather1<int>(points, [](const P& p) { return p.sampleIndex; }), record);
    Record(kPrefix, "intWeight", Gather1<float>(points, [](const P& p) { return p.intWeight; }), record);
    Record(kPrefix, "elementIndex", Gather1<int>(points, [](const P& p) { return p.elementIndex; }), record);
    Record(kPrefix, "parametricCoords", Gather3(points, [](const P& p) { return p.parametricCoords; }), record);
}

void RecordQueryNodeContactForces(const CQueryNodeContactForces& query, CRecordingData& record) {
    if (!record.params.recordNodeContactForces || !query.valid || query.forces.empty()) return;
    const Span<const NodeContactForce> forces(query.forces.data(), query.forces.size());
    using F = NodeContactForce;
    Record("contact_forces_", "force", Gather3(forces, [](const F& f) { return f.force; }), record);
    // One node per force: two entries give six force values and two node values.
    Record("contact_forces_", "node", Gather1<int>(forces, [](const F& f) { return f.node; }), record);
}

void RecordQuerySdfDistances(const CQuerySdfDistances& query, CRecordingData& record) {
    // Only the distances are tested for emptiness; the other arrays are written at their own
    // sizes, so row alignment rests on the query filling them in parallel.
    if (!record.params.recordSdfDistances || !query.valid || query.distances.empty()) return;
    constexpr const char* kPrefix = "sdf_distances_";
    const auto vectors = [](const DynamicArray<NdArray<float, 3>>& v) {
        return Gather3(Span<const NdArray<float, 3>>(v.data(), v.size()), [](const NdArray<float, 3>& x) { return x; });
    };
    Record(kPrefix, "world_positions", vectors(query.worldPositions), record);
    Record(kPrefix, "distance_grads", vectors(query.gradients), record);
    // These arrays are already contiguous scalars, so they are passed on without a gathering copy.
    RecordAttribute<float>("sdf_distances_distances",
                           Span<const float>(query.distances.data(), query.distances.size()), record);
    RecordAttribute<int>("sdf_distances_sample_indices",
                         Span<const int>(query.sampleIndices.data(), query.sampleIndices.size()), record);
    // A single value for the whole query, viewed as a span of length one; its key lacks the family
    // prefix.
    RecordAttribute<float>("max_sdf_far_distance_evaluation", Span<const float>(&query.farEvaluationDistance, 1),
                           record);
}

namespace scene_recorder {

namespace {

// Query is deduced from the function pointer, so the recorder passed in also selects the component
// to look up. An entity lacking either component is skipped.
template <typename Query>
void RecordEach(entt::registry& registry, Span<const entt::entity> actors,
                void (*recordQuery)(const Query&, CRecordingData&)) {
    for (entt::entity e : actors) {
        const Query* query = registry.try_get<Query>(e);
        CRecordingData* record = registry.try_get<CRecordingData>(e);
        if (query != nullptr && record != nullptr) recordQuery(*query, *record);
    }
}

}  // namespace

void RecordActorQueries(entt::registry& registry, Span<const entt::entity> actors) {
    const RecordingParams* params = registry.ctx().find<RecordingParams>();
    if (params == nullptr) return;
    // Testing the flag here saves a walk over the actors for a query that is switched off.
    if (params->recordContactPoints) RecordEach(registry, actors, &RecordQueryContactPoints);
    if (params->recordNodeContactForces) RecordEach(registry, actors, &RecordQueryNodeContactForces);
    if (params->recordSdfDistances) RecordEach(registry, actors, &RecordQuerySdfDistances);
}

}  // namespace scene_recorder

}  // namespace tavik
