/*
 * Ties query handles to reference-counted result components on entities. Registering checks that
 * the entity fits the query type, records the handle in the entity's CActiveQuerySet and takes one
 * reference on each component the type needs; cancelling erases the handle and gives the same
 * references back only if it was there. The type is read from the handle itself, so cancelling
 * needs no other record. Both directions go through AddRemoveOrRefComponentsForQuery, which has to
 * name the same components for adding and for releasing, or the counts drift apart. On request a
 * result is filled at once by running its update function on that one entity.
 */
#include <actor/tavik_query_registry.h>

#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <articulated/tavik_articulated_controller.h>
#include <constraint/tavik_constraint.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <ecs/tavik_ecs_invoker.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <deformable/tavik_node_queries.h>
#include <rod/tavik_rod_visual_mesh.h>
#include <soft/tavik_soft_queries.h>

#include <algorithm>
#include <vector>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

namespace tavik::query {

namespace {

constexpr uint32_t kLastQueryType = static_cast<uint32_t>(QueryType::TotalContactForce);

// Lets checks stand in a row without a return between them: the first one that fails gives the
// reason, and later ones do not replace it.
void Require(bool holds, const char* message, Error& error) {
    if (!holds) error.SetFirstError(message, __FILE__, __LINE__);
}

void Refuse(bool refused, const char* message, Error& error) { Require(!refused, message, error); }

// Shared by ContactPoints, TotalContactForce and NodeContactForces. An actor that fails both tests
// is told about the far evaluation, because that test runs first.
void CheckContactQuery(const entt::registry& registry, entt::entity e, Error& error) {
    // the contacts listed after a far evaluation reach beyond contact and carry no response
    Refuse(registry.all_of<CRequiresFarSdfEvaluation>(e),
           "Contact queries are not supported for actors with far SDF evaluation enabled.", error);
    Require(registry.all_of<CContactSamples<TimeStep::Current>>(e),
            "Contact queries are only supported for actors with contact sample points.", error);
}

// An option the type cannot honour costs a warning and not an error, so the query is registered
// all the same. CancelQuery passes false, which keeps a release quiet.
void WarnNoComputeImmediately(bool requested, const char* typeName) {
    if (requested)
        TAVIK_LOG(LogChannel::Warning, "QueryType::%s does not support the 'computeImmediately' option. Ignoring.",
                  typeName);
}

// The controller's constraints each hold a force query, counted on the actor's component.
void HoldControllerForce(entt::registry& registry, entt::entity e, bool computeImmediately) {
    const auto* controller = registry.try_get<CControllerConstraints>(e);
    // With no controller nothing is held, not even the component on the actor, so a later release
    // finds no query component and returns too.
    if (controller == nullptr) return;
    WarnNoComputeImmediately(computeImmediately, "ArticulatedControllerForce");
    std::vector<entt::entity> counted;
    for (const PoseConstraintInfo& info : controller->constraintInfos) {
        Error error;
        const entt::entity constraint = GetEntity(registry, info.handle, error);
        TAVIK_ASSERT(error.IsOK());
        if (!error.IsOK()) continue;
        AddRemoveOrRefComponent<CQueryConstraintForce>(registry, constraint, true);
        // Only a constraint that was really given a reference is listed, so the release cannot
        // give back one that was never taken.
        counted.push_back(constraint);
    }
    auto* query = AddRemoveOrRefComponent<CQueryArticulatedControllerForce>(registry, e, true);
    // Appended and not assigned, because several handles may hold this query. Two handles on a
    // controller with 3 constraints leave 6 entries, each constraint twice, and each release takes
    // one entry per constraint out again.
    query->countedConstraints.insert(query->countedConstraints.end(), counted.begin(), counted.end());
}

// Releases, of the controller's current constraints, only those this query counted and that still
// live; a controller removed or replaced meanwhile took its counted constraints with it.
void ReleaseControllerForce(entt::registry& registry, entt::entity e) {
    auto* query = registry.try_get<CQueryArticulatedControllerForce>(e);
    if (query == nullptr) return;
    std::vector<entt::entity>& counted = query->countedConstraints;
    // Dead constraints go first, as their force components went with them. An entt identifier
    // carries a version that valid() compares, so a new entity in a reused slot does not pass for
    // the old constraint.
    std::erase_if(counted, [&registry](entt::entity c) { return !registry.valid(c); });
    if (const auto* controller = registry.try_get<CControllerConstraints>(e)) {
        for (const PoseConstraintInfo& info : controller->constraintInfos) {
            Error error;
            const entt::entity constraint = GetEntity(registry, info.handle, error);
            // Finds a single entry and erases just that one, which leaves the entries that other
            // handles added. A constraint the controller gained after the query was registered is
            // not in the list and is passed over.
            const auto it = std::find(counted.begin(), counted.end(), constraint);
            if (!error.IsOK() || it == counted.end()) continue;
            counted.erase(it);
            // The constraint may live on without its force component; then there is no reference
            // left to give back.
            if (registry.all_of<CQueryConstraintForce>(constraint))
                AddRemoveOrRefComponent<CQueryConstraintForce>(registry, constraint, false);
        }
    }
    // Has to come last: dropping the final reference removes the component that `query` and
    // `counted` still refer to above.
    AddRemoveOrRefComponent<CQueryArticulatedControllerForce>(registry, e, false);
}

}  // namespace

QueryHandle RegisterQuery(entt::registry& registry, entt::entity e, QueryType type, bool computeImmediately,
                          Error& error) {
    if (!error.IsOK()) return 0;
    // The scene must have placed a CQueryHandleAllocator in the registry's context before the
    // first query, since find returns null for a missing one and the result is used directly.
    const QueryHandle handle = registry.ctx().find<CQueryHandleAllocator>()->NewHandleThreadSafe(type);
    if (handle == 0) {
        error.SetFirstError("No query handles left in this scene.", __FILE__, __LINE__);
        return 0;
    }
    RegisterQuery(registry, e, handle, computeImmediately, error);
    // The handle is passed on only if the registration took hold, so the caller gets no nonzero
    // handle that the entity's set does not know.
    return error.IsOK() ? handle : 0;
}

void RegisterQuery(entt::registry& registry, entt::entity e, QueryHandle handle, bool computeImmediately,
                   Error& error) {
    // Zero is what the allocator returns when it has run out, so it can never name a live query.
    if (handle == 0) error.SetFirstError("Invalid QueryHandle", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const QueryType type = GetQueryType(handle);
    SetErrorIfQueryNotSupported(registry, e, type, error);
    if (!error.IsOK()) return;
    // Everything that can refuse the query stands above this line, so a refused registration
    // leaves the entity without a new set, handle or component.
    auto& active = registry.get_or_emplace<CActiveQuerySet>(e);
    const bool wasInserted = active.handles.insert(handle).second;
    TAVIK_ASSERT(wasInserted, "QueryHandle not unique!");
    // Overrides the caller's choice: for a static actor the first result is asked for here and not
    // left to a step.
    if (registry.all_of<TagStaticActor>(e)) computeImmediately = true;
    AddRemoveOrRefComponentsForQuery(registry, e, type, true, computeImmediately);
}

void CancelQuery(entt::registry& registry, entt::entity e, QueryHandle handle) {
    auto* active = registry.try_get<CActiveQuerySet>(e);
    // The erase doubles as the test. A handle cancelled twice, or registered on another entity,
    // erases nothing and returns here, so references held for other handles stay. The set itself
    // remains on the entity even when it becomes empty.
    if (active == nullptr || active->handles.erase(handle) == 0) return;
    AddRemoveOrRefComponentsForQuery(registry, e, GetQueryType(handle), false, false);
}

void ValidateQueryHandle(const entt::registry& registry, entt::entity e, QueryHandle handle, Error& error) {
    if (!error.IsOK()) return;
    // Only the set of `e` is searched, so a handle that is live on another entity counts as
    // invalid here.
    const auto* active = registry.try_get<CActiveQuerySet>(e);
    if (active == nullptr || handle == 0 || !active->handles.contains(handle))
        error.SetFirstError("Invalid QueryHandle", __FILE__, __LINE__);
}

void SetErrorIfQueryNotSupported(const entt::registry& registry, entt::entity e, QueryType type, Error& error) {
    switch (type) {
    case QueryType::NodePositions:
        Require(registry.any_of<TagSoftActor, TagShellActor>(e),
                "QueryType::NodePositions is only supported for soft and shell actors.", error);
        return;
    case QueryType::ElementsDeformationGradient:
        // Tested before the soft tag, so a ROM actor that also carries TagSoftActor is still
        // refused, and with the more exact message.
        Refuse(registry.all_of<TagRomActor>(e), "QueryType::ElementsDeformationGradient is not supported for ROM actors.",
               error);
        Require(registry.all_of<TagSoftActor>(e), "Query only supported for soft actors.", error);
        return;
    case QueryType::SurfaceNodePositions:
    case QueryType::SurfaceNodeNormals:
        Require(registry.all_of<CSurfaceMesh>(e),
                "Surface node queries are only supported for actors with a surface mesh.", error);
        return;
    case QueryType::VisualNodePositions:
    // The order inside the condition matters: registry.get needs the component to exist, and the
    // all_of test in front of it stops the evaluation when it does not.
    case QueryType::VisualNodeNormals:
        // a deformable visual mesh follows the simulation nodes through its embedding, a rod's
        // through its element frames
        Require(registry.all_of<CVisualMesh>(e) && (registry.any_of<TagRigidActor, TagStaticActor>(e) ||
                                                    registry.get<CVisualMesh>(e).embedding != nullptr ||
                                                    registry.all_of<CRodVisualMeshEmbedding>(e)),
                "Visual node queries are only supported for actors with a visual mesh. Deformable actors also "
                "require a visual mesh embedding.",
                error);
        return;
    case QueryType::ContactPoints:
    case QueryType::TotalContactForce:
        CheckContactQuery(registry, e, error);
        return;
    case QueryType::ElasticEnergy:
        Require(registry.all_of<TagSoftActor>(e), "Query only supported for soft actors.", error);
        return;
    case QueryType::NodeContactForces:
        Refuse(registry.all_of<TagRodActor>(e), "QueryType::NodeContactForces is not supported for rod actors.",
               error);
        CheckContactQuery(registry, e, error);
        return;
    // Here `e` is the entity of the constraint itself, not of an actor it acts on.
    case QueryType::ConstraintForce:
        Require(registry.all_of<CConstraintInfo>(e), "QueryType::ConstraintForce is only supported for constraints.",
                error);
        return;
    case QueryType::ArticulatedControllerForce:
        Require(registry.all_of<CControllerConstraints>(e),
                "QueryType::ArticulatedControllerForce is only supported for articulated actors with a pose "
                "controller.",
                error);
        return;
    // Accepted for any entity, with no condition on its components.
    case QueryType::SdfDistances:
        return;
    }
    // Every case above returns, so only a value that no case lists gets here, such as one read
    // from a handle whose upper half is no query type.
    error.SetFirstError("Unsupported query type.", __FILE__, __LINE__);
}

namespace {

// The first result of a query component just added, when asked for and still empty: a query that
// another handle holds keeps the results the steps gave it. True when there is a result to compute.
template <typename Query>
bool Empty(const entt::registry& registry, entt::entity e) {
    const Query* query = registry.try_get<Query>(e);
    // Decided at compile time, so one template serves results that store `normals` and results
    // that store `positions`. A missing component gives false, which means the callers compute
    // nothing for a query that is not held.
    if constexpr (requires { query->normals; })
        return query != nullptr && query->normals.empty();
    else
        return query != nullptr && query->positions.empty();
}

void ComputeNodePositions(entt::registry& registry, entt::entity e) {
    if (Empty<CQueryNodePositions>(registry, e)) ecs::TryInvokeOnEntity(&UpdateQueryNodePositions, registry, e);
}

void ComputeSurfaceNodes(entt::registry& registry, entt::entity e) {
    // Each result is tested on its own. If another handle already had the positions filled and a
    // normals query is added now, only the normals are computed; for a query of positions alone
    // the normals component is absent and its update is skipped.
    if (Empty<CQuerySurfaceNodePositions>(registry, e))
        ecs::TryInvokeOnEntity(&UpdateQuerySurfaceNodePositions, registry, e);
    if (Empty<CQuerySurfaceNodeNormals>(registry, e))
        ecs::TryInvokeOnEntity(&UpdateQuerySurfaceNodeNormals, registry, e);
}

void ComputeVisualNodes(entt::registry& registry, entt::entity e) {
    // Node positions come first because a visual mesh with an embedding is placed from them. For
    // an actor that holds no CQueryNodePositions the call does nothing.
    ComputeNodePositions(registry, e);
    // a visual-mesh record without its mesh has nothing to place
    const auto* visual = registry.try_get<CVisualMesh>(e);
    // Testing the positions is enough for the normals as well, since both components are added
    // together and filled by the same update.
    if (visual == nullptr || visual->mesh == nullptr || !Empty<CQueryVisualNodePositions>(registry, e)) return;
    ecs::TryInvokeOnEntity(&UpdateQueryVisualNodePositionsAndNormals, registry, e);
    ecs::TryInvokeOnEntity(&rod::UpdateQueryRodVisualNodePositionsAndNormals, registry, e);
}

}  // namespace

void AddRemoveOrRefComponentsForQuery(entt::registry& registry, entt::entity e, QueryType type, bool add,
                                      bool computeImmediately) {
    // Nothing is computed on release, whatever the caller passes. In the cases below the
    // references are taken before the computation, because the updates write into those
    // components.
    const bool compute = add && computeImmediately;
    switch (type) {
    case QueryType::NodePositions:
        AddRemoveOrRefComponent<CQueryNodePositions>(registry, e, add);
        if (compute) ComputeNodePositions(registry, e);
        return;
    case QueryType::ElementsDeformationGradient:
        AddRemoveOrRefComponent<CQueryElementsDeformationGradient>(registry, e, add);
        // Runs without an Empty test, unlike the node queries, so it computes again even if
        // another handle already has a result. The elastic energy below does the same.
        if (compute) ecs::TryInvokeOnEntity(&soft::UpdateQueryElementsDeformationGradient, registry, e);
        return;
    case QueryType::SurfaceNodePositions:
        AddRemoveOrRefComponent<CQuerySurfaceNodePositions>(registry, e, add);
        if (compute) ComputeSurfaceNodes(registry, e);
        return;
    case QueryType::SurfaceNodeNormals:
        // A normals query holds the positions too. With one query of each kind the positions have
        // two references, and cancelling either query leaves them in place for the other.
        AddRemoveOrRefComponent<CQuerySurfaceNodePositions>(registry, e, add);
        AddRemoveOrRefComponent<CQuerySurfaceNodeNormals>(registry, e, add);
        if (compute) ComputeSurfaceNodes(registry, e);
        return;
    case QueryType::VisualNodePositions:
    case QueryType::VisualNodeNormals:
        // The same tags are read on adding and on releasing, so they must not change while the
        // query lives; otherwise a reference would be left over or given back twice.
        if (!registry.any_of<TagRigidActor, TagRodActor>(e))
            AddRemoveOrRefComponent<CQueryNodePositions>(registry, e, add);
        AddRemoveOrRefComponent<CQueryVisualNodePositions>(registry, e, add);
        AddRemoveOrRefComponent<CQueryVisualNodeNormals>(registry, e, add);
        if (compute) ComputeVisualNodes(registry, e);
        return;
    case QueryType::ContactPoints:
        WarnNoComputeImmediately(computeImmediately, "ContactPoints");
        // The three contact query types share this tag. Being counted, it stays until the last of
        // them is cancelled.
        AddRemoveOrRefComponent<TagQueryActiveContacts>(registry, e, add);
        AddRemoveOrRefComponent<CQueryContactPoints>(registry, e, add);
        return;
    case QueryType::ElasticEnergy:
        AddRemoveOrRefComponent<CQueryElasticEnergy>(registry, e, add);
        if (compute) ecs::TryInvokeOnEntity(&soft::UpdateQueryElasticEnergy, registry, e);
        return;
    case QueryType::NodeContactForces:
        WarnNoComputeImmediately(computeImmediately, "NodeContactForces");
        AddRemoveOrRefComponent<TagQueryActiveContacts>(registry, e, add);
        AddRemoveOrRefComponent<CQueryNodeContactForces>(registry, e, add);
        return;
    case QueryType::ConstraintForce:
        WarnNoComputeImmediately(computeImmediately, "ConstraintForce");
        AddRemoveOrRefComponent<CQueryConstraintForce>(registry, e, add);
        return;
    case QueryType::ArticulatedControllerForce:
        // Takes a path of its own because the references are spread over the constraint entities
        // and not only over `e`.
        if (add)
            HoldControllerForce(registry, e, computeImmediately);
        else
            ReleaseControllerForce(registry, e);
        return;
    case QueryType::SdfDistances:
        WarnNoComputeImmediately(computeImmediately, "SdfDistances");
        AddRemoveOrRefComponent<CQuerySdfDistances>(registry, e, add);
        return;
    case QueryType::TotalContactForce:
        WarnNoComputeImmediately(computeImmediately, "TotalContactForce");
        AddRemoveOrRefComponent<TagQueryActiveContacts>(registry, e, add);
        AddRemoveOrRefComponent<CQueryActorContactForces>(registry, e, add);
        return;
    }
    // There is no Error parameter here, so an unknown type can only be logged. RegisterQuery does
    // not get this far with one, as the support check refuses it first.
    TAVIK_LOG(LogChannel::Error, "Unsupported QueryType called in AddRemoveOrRefComponentsForQuery. Ignoring.");
}

}  // namespace tavik::query
