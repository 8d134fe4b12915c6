#pragma once
// The query results a recording scene stores with each actor's Step event: contact points
// ("contacts_*"), node contact forces ("contact_forces_*") and signed distances ("sdf_distances_*"),
// all as attributes of the actor's group, index-aligned within each family.
#include <tavik_core/ecs/registry.h>
#include <tavik/span.h>

namespace tavik {

struct CQueryContactPoints;
struct CQueryNodeContactForces;
struct CQuerySdfDistances;
struct CRecordingData;

// Each writes only when the record's flag for its query is set, the query has been updated and
// its result is not empty; a key recorded again in the same step replaces the earlier values.
void RecordQueryContactPoints(const CQueryContactPoints& query, CRecordingData& record);
void RecordQueryNodeContactForces(const CQueryNodeContactForces& query, CRecordingData& record);
void RecordQuerySdfDistances(const CQuerySdfDistances& query, CRecordingData& record);

namespace scene_recorder {

// For the listed actors that carry a CRecordingData and the query component: the three
// recordings above, each while the context's RecordingParams asks for it. Reads the results the
// previous query update left, so it runs before the step's own update.
void RecordActorQueries(entt::registry& registry, Span<const entt::entity> actors);

}  // namespace scene_recorder

}  // namespace tavik
