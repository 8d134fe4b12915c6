/*
 * Appends one scene's history to a group writer as numbered event groups. Registry signals for the
 * creation, completion and destruction of actors fill the created and destroyed lists and register
 * the wanted queries between steps. OnStepBegin takes the time and gravity, and OnStepEnd writes
 * the destroyed actors, the created actors and the step in that order, then clears the actors'
 * records. One error member runs through these writes, and once it is set later steps write no
 * events. The guard of the "events" group is held from construction until Close, which is why each
 * event lands inside it.
 */
#include <recording/tavik_scene_recorder.h>

#include <world/tavik_discretization_components.h>
#include <actor/tavik_query_registry.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_recording_data.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_simulation.h>
#include <soft/tavik_soft_components.h>

#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/mesh_embedding.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/state_reflection.h>

#include <typlex/enum_item_name.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

namespace tavik {

namespace {

// An error record that logs "[TAVIK ERROR] <message>" on its channel, at the failure's own
// source location, when it goes out of scope holding a failure.
struct ErrorLog : Error {
    explicit ErrorLog(LogChannel logChannel) : channel(logChannel) {}
    // A copy would log the same failure a second time when it goes out of scope.
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;
    ~ErrorLog() {
        // The Error base is destroyed after this body, so the message, file and line can still be
        // read here.
        if (!IsOK() && IsLogChannelEnabled(channel)) Log(channel, Format("[TAVIK ERROR] %s", message), file, line, true);
    }
    LogChannel channel;
};

// (scene id << 32) | entity, 0 for a null entity or scene id 0.
uint64_t HandleOf(SceneHandle scene, entt::entity e) { return MakeHandle<ActorHandle>(scene, e).value; }

std::string DecimalName(uint64_t value) {
    // The largest 64-bit value has 20 digits, 21 characters with the terminator.
    char name[24];
    std::snprintf(name, sizeof(name), "%" PRIu64, value);
    return name;
}

void WriteString(GroupWriter& writer, std::string_view name, std::string_view text, Error& error) {
    writer.WriteStringAttribute(name, Span<const char>(text.data(), text.size()), error);
}

template <typename T>
void WriteOne(GroupWriter& writer, std::string_view name, T value, Error& error) {
    // The span points at the by-value parameter and is valid only during this call.
    writer.WriteAttribute(name, Span<const T>(&value, 1), error);
}

// "handle", "type" and "name" ("Unnamed" when empty) of an actor on the current group.
void WriteActorInfoAttributes(GroupWriter& writer, const entt::registry& registry, entt::entity e,
                              const CActorInfo& info, Error& error) {
    if (!error.IsOK()) return;
    WriteOne<uint64_t>(writer, "handle", HandleOf(GetSceneHandle(registry), e), error);
    WriteString(writer, "type", Typlex::EnumItemName(info.type), error);
    WriteString(writer, "name", info.name.empty() ? std::string_view("Unnamed") : std::string_view(info.name), error);
}

// "translation" (3 floats) and "rotation" (x, y, z, w) of `transform` as attributes.
void WriteTransform(GroupWriter& writer, const TransformRT& transform, Error& error) {
    const float t[3] = {transform.translation[0], transform.translation[1], transform.translation[2]};
    const float q[4] = {transform.rotation.x, transform.rotation.y, transform.rotation.z, transform.rotation.w};
    writer.WriteAttribute("translation", Span<const float>(t), error);
    writer.WriteAttribute("rotation", Span<const float>(q), error);
}

template <typename T>
void WriteColumn(GroupWriter& writer, std::string_view name, Span<const T> values, Error& error) {
    // Columns are two-dimensional: five values get the shape {5, 1}, an empty span {0, 1}.
    const uint64_t dims[2] = {values.size(), 1};
    writer.WriteDataSet(name, values, Span<const uint64_t>(dims), error);
}

// the mesh arrays as flat runs of their scalars
static_assert(sizeof(NdArray<float, 3>) == 3 * sizeof(float) && sizeof(NdArray<int, 2>) == 2 * sizeof(int32_t));

// The static assertion above carries this: points have no padding between them, so n points read
// as 3n consecutive floats. An empty span has no first element to take the data from, hence the
// null pointer.
Span<const float> Floats(Span<const NdArray<float, 3>> points) {
    return {points.empty() ? nullptr : points[0].data(), 3 * points.size()};
}

// The same for node pairs: four edges read as eight consecutive integers.
Span<const int32_t> Ints(Span<const NdArray<int, 2>> pairs) {
    return {pairs.empty() ? nullptr : pairs[0].data(), 2 * pairs.size()};
}

// The tetrahedral mesh's counts, edges as node pairs, connectivity and rest nodes {nodes, 3}.
void WriteTetrahedralMesh(GroupWriter& writer, const TetrahedralMesh& mesh, Error& error) {
    const Span<const int> connectivity = mesh.GetElementConnectivity();
    WriteOne<int32_t>(writer, "numNodes", mesh.GetNumNodes(), error);
    WriteOne<int32_t>(writer, "numEdges", int32_t(mesh.GetEdges().size()), error);
    // The connectivity is one flat list of nodes, so 40 indices at 4 nodes per element give 10
    // elements.
    WriteOne<int32_t>(writer, "numPolys", int32_t(connectivity.size()) / mesh.GetNodesPerElement(), error);
    WriteColumn(writer, "edgeIndices", Ints(mesh.GetEdges()), error);
    WriteColumn(writer, "polyIndices", connectivity, error);
    const uint64_t dims[2] = {uint64_t(mesh.GetNumNodes()), 3};
    writer.WriteDataSet("refPositions", Floats(mesh.GetCoordinates()), Span<const uint64_t>(dims), error);
}

// A centre line's nodes as the surface of a rod: the identity node table and the positions.
void WritePolyline(GroupWriter& writer, const CPolylineMesh& polyline, Error& error) {
    // Three nodes give the table {0, 1, 2}. The dataset names are those WriteSurfaceMesh uses, so
    // a rod's nodes are read in the same way as a surface's.
    std::vector<int32_t> indices(polyline.nodes.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = int32_t(i);
    WriteColumn(writer, "surfNodeIndices", Span<const int32_t>(indices), error);
    const uint64_t dims[2] = {uint64_t(polyline.nodes.size()), 3};
    writer.WriteDataSet("surfRefPositions", Floats(polyline.nodes), Span<const uint64_t>(dims), error);
}

// The surface mesh's counts, used-node table, edges (as compact node pairs), triangles and node
// coordinates {nodes, 3}.
void WriteSurfaceMesh(GroupWriter& writer, const TriangularMesh& mesh, Error& error) {
    WriteOne<int32_t>(writer, "numSurfNodes", mesh.GetNumNodes(), error);
    WriteOne<int32_t>(writer, "numSurfEdges", int32_t(mesh.GetEdges().size()), error);
    WriteOne<int32_t>(writer, "numSurfFaces", mesh.GetNumElements(), error);
    WriteColumn(writer, "surfNodeIndices", mesh.GetActiveNodes(), error);
    WriteColumn(writer, "surfEdgeIndices", Ints(mesh.GetEdgesActiveNodes()), error);
    WriteColumn(writer, "surfFaceIndices", mesh.GetElementConnectivity(), error);
    const uint64_t dims[2] = {uint64_t(mesh.GetNumNodes()), 3};
    writer.WriteDataSet("surfRefPositions", Floats(mesh.GetCoordinates()), Span<const uint64_t>(dims), error);
}

// The visual triangles and the node coordinates as one flat column; for a plain linear embedding
// also its weights and simulation-node indices.
void WriteVisualMesh(GroupWriter& writer, const CVisualMesh& visual, Error& error) {
    WriteColumn(writer, "visualMeshIndices", visual.mesh->GetElementConnectivity(), error);
    WriteColumn(writer, "visualMeshPositions", Floats(visual.mesh->GetCoordinates()), error);
    const MeshEmbedding* embedding = visual.embedding.get();
    // The comparison is for the exact type: a class derived from LinearMeshEmbedding is left out
    // too, and the cast below relies on this test.
    if (embedding == nullptr || typeid(*embedding) != typeid(LinearMeshEmbedding)) return;
    const auto& linear = static_cast<const LinearMeshEmbedding&>(*embedding);
    WriteColumn(writer, "skinWeights", Span<const float>(linear.weights.data(), linear.weights.size()), error);
    WriteColumn(writer, "skinIndices", Span<const int32_t>(linear.indices.data(), linear.indices.size()), error);
}

// The element map's indices and element offsets in the child group "localToGlobal".
void WriteLocalToGlobalMap(GroupWriter& writer, const Local2GlobalMap& map, Error& error) {
    // The guard is held to the end of the function, so both columns land in the child group and
    // the caller's group is current again afterwards.
    const GroupScopeGuard<GroupWriter> group = writer.EnterGroup("localToGlobal", error);
    WriteColumn(writer, "globalIndices", map.GetGlobalIndices(), error);
    WriteColumn(writer, "elementOffsets", map.GetElementOffsets(), error);
}

// The mass matrix as CSR "massMatrix" on the pattern's rows and targets.
void WriteMassMatrix(GroupWriter& writer, const CMassMatrix& mass, const CFullSparsityPattern& pattern,
                     const RecordingParams& params, Error& error) {
    const Span<const int> offsets(pattern.GetOffsets().data(), pattern.GetOffsets().size());
    const Span<const int> targets(pattern.GetTargets().data(), pattern.GetTargets().size());
    // CSR offsets number one more than the rows: 4 offsets describe 3 rows. An empty pattern gives
    // 0 rather than -1.
    const int n = offsets.empty() ? 0 : int(offsets.size()) - 1;
    // The matrix passes through a temporary record, so it is written by the same path as an
    // actor's entries without touching those the actor holds for this step.
    CRecordingData record(params);
    RecordDatasetSparseMatrixCSR("massMatrix", n, n, offsets, targets,
                                 Span<const float>(mass.values.data(), mass.values.size()), record);
    if (!error.IsOK()) return;
    WriteRecordingData(record, writer, error, 0);
    WriteRecordingData(record, writer, error, 1);
}

}  // namespace

// Actors already in the scene are taken over first and appear as CreateActor events at the first
// step end; the signals connected afterwards report later ones.
SceneRecorder::SceneRecorder(std::unique_ptr<GroupWriter> writer, entt::registry& registry,
                             const RecordingParams& params)
    : _registry(registry), _writer(std::move(writer)), _params(params) {
    // a file without its "events" group is no recording: the failure reaches StartRecording
    _eventsGuard = _writer->EnterGroup("events", _error);
    auto& actors = registry.storage<CActorInfo>();
    // The test decrements before the body runs, so a size of 3 visits 2, 1, 0 and an empty storage
    // visits nothing.
    for (size_t i = actors.size(); i-- > 0;) {
        const entt::entity e = actors.data()[i];
        OnCreateActor(registry, e);
        // A complete actor's TagFullyInitialized was constructed before the signal below is
        // connected, so its queries have to be registered here. An actor still being built gets
        // them from the signal.
        if (registry.all_of<TagFullyInitialized>(e)) RegisterRecordedQueries(registry, e);
    }
    _onCreateActor =
        registry.on_construct<CActorInfo>().connect([this](entt::registry& r, entt::entity e) { OnCreateActor(r, e); });
    _onDestroyActor =
        registry.on_destroy<CActorInfo>().connect([this](entt::registry& r, entt::entity e) { OnDestroyActor(r, e); });
    // contact queries need the contact samples, which a kind makes after the actor's CActorInfo
    _onActorComplete = registry.on_construct<TagFullyInitialized>().connect(
        [this](entt::registry& r, entt::entity e) { RegisterRecordedQueries(r, e); });
    registry.ctx().insert_or_assign(TagSceneRecordingEnabled{});
    registry.ctx().insert_or_assign(_params);
}

SceneRecorder::~SceneRecorder() {
    _registry.ctx().erase<TagSceneRecordingEnabled>();
    // The connected lambdas capture this recorder, so they must go before it does; otherwise the
    // next actor created would call into a destroyed object.
    _registry.on_construct<CActorInfo>().disconnect(_onCreateActor);
    _registry.on_destroy<CActorInfo>().disconnect(_onDestroyActor);
    _registry.on_construct<TagFullyInitialized>().disconnect(_onActorComplete);
    {
        // a failure to finish the file is left in the log
        ErrorLog error(LogChannel::Error);
        // Does nothing when Close was already called, since the writer is gone by then.
        Close(error);
    }
    // Actors destroyed during the recording are still listed. Their entity's version no longer
    // matches, so valid() skips them even when the index was reused.
    for (const auto& [e, handle] : _registeredQueries)
        if (_registry.valid(e)) query::CancelQuery(_registry, e, handle);
    _registry.clear<CRecordingData>();
}

void SceneRecorder::OnStepBegin(double dt, NdArray<float, 3> gravity) {
    _timeStep = dt;
    // The sum starts at zero when the recorder is built, so it is the time recorded, not the age
    // of the scene.
    _totalTime += dt;
    _gravity = gravity;
}

// One step end makes one event per destroyed actor, one per created actor and one for the step,
// all sharing the running counter.
void SceneRecorder::OnStepEnd(bool nearALimit) {
    if (_error.IsOK()) {
        // Creations come before the step, so an actor is introduced before its state appears under
        // "actors".
        AddDestroyActorEvents();
        AddCreateActorEvents();
        AddStepEvent();
        const auto now = std::chrono::steady_clock::now();
        // A step count of zero makes the first step flush whatever the clock says, so _lastFlush
        // is not relied on before it has been set.
        const bool flush = nearALimit || _stepsWritten == 0 || now - _lastFlush >= std::chrono::seconds(1);
        if (flush) _writer->Flush(_error);
        // Counted after the flush, so a step whose flush failed is not reported as written.
        if (_error.IsOK()) ++_stepsWritten;
        if (_error.IsOK() && flush) _lastFlush = now;
    }
    // Stands outside the error test: entries left over would make the next RecordDataset with the
    // same key trip its assertion, and would pile up after a failure.
    ClearRecordingData();
}

void SceneRecorder::Close(Error& error) {
    // Makes a second call harmless, which the destructor needs after an explicit Close.
    if (_writer == nullptr) return;
    Error leaving;
    // The group is left before its file is closed. Its failure goes into a separate record so that
    // the closing below starts from the caller's error, not from this one.
    _eventsGuard.Release(leaving);
    _writer->Close(error);
    _writer.reset();
    // A failure of the closing itself takes precedence; the one from leaving the group is passed
    // on only when there is no other.
    if (!leaving.IsOK() && error.IsOK()) error = leaving;
}

void SceneRecorder::OnCreateActor(entt::registry& registry, entt::entity e) {
    _createdEntities.push_back(e);
    // A record the actor already carries is replaced, so it starts empty and with this recorder's
    // settings.
    registry.emplace_or_replace<CRecordingData>(e, _params);
}

void SceneRecorder::OnDestroyActor(entt::registry&, entt::entity e) {
    // The creation event reads CActorInfo at the step end, when a destroyed actor no longer has
    // one, so the actor must leave the list here. An actor made and destroyed between two step
    // ends therefore gets a DestroyActor event alone.
    std::erase(_createdEntities, e);
    _destroyedEntities.push_back(e);
}

void SceneRecorder::RegisterRecordedQueries(entt::registry& registry, entt::entity e) {
    // The completion signal fires for whatever entity gets the tag, so one without CActorInfo is
    // turned away here.
    if (!registry.all_of<CActorInfo>(e) || registry.all_of<TagStaticActor>(e)) return;
    const std::pair<bool, QueryType> queries[3] = {{_params.recordContactPoints, QueryType::ContactPoints},
                                                   {_params.recordNodeContactForces, QueryType::NodeContactForces},
                                                   {_params.recordSdfDistances, QueryType::SdfDistances}};
    for (const auto& [wanted, type] : queries) {
        if (!wanted) continue;
        // an actor the query does not fit is recorded without it
        Error ignored;
        // The handle is kept with its entity so that the destructor can cancel the query.
        _registeredQueries.emplace_back(e, query::RegisterQuery(registry, e, type, false, ignored));
    }
}

// The caller must hold the returned guard while it writes the event: the group stays current for
// as long as the guard lives. An empty guard means that nothing was entered.
GroupScopeGuard<GroupWriter> SceneRecorder::EnterNewEvent(std::string_view eventType) {
    if (!_error.IsOK()) return {};
    GroupScopeGuard<GroupWriter> guard = _writer->EnterGroup(DecimalName(_eventCounter), _error);
    // Event names run on across types and steps: a first step end with two new actors writes "0"
    // and "1" as CreateActor and "2" as Step.
    ++_eventCounter;
    WriteString(*_writer, "eventType", eventType, _error);
    return guard;
}

void SceneRecorder::AddDestroyActorEvents() {
    const SceneHandle scene = GetSceneHandle(_registry);
    for (entt::entity e : _destroyedEntities) {
        const GroupScopeGuard<GroupWriter> event = EnterNewEvent("DestroyActor");
        // The handle is all that can be written, as it is built from the entity's number and needs
        // no component.
        WriteOne<uint64_t>(*_writer, "handle", HandleOf(scene, e), _error);
    }
    _destroyedEntities.clear();
}

void SceneRecorder::AddCreateActorEvents() {
    for (entt::entity e : _createdEntities) AddCreateActorEvent(e);
    _createdEntities.clear();
}

void SceneRecorder::AddCreateActorEvent(entt::entity e) {
    const GroupScopeGuard<GroupWriter> event = EnterNewEvent("CreateActor");
    GroupWriter& writer = *_writer;
    WriteActorInfoAttributes(writer, _registry, e, _registry.get<CActorInfo>(e), _error);
    WriteOne<int32_t>(writer, "static", _registry.all_of<TagStaticActor>(e) ? 1 : 0, _error);
    // Events are written at the step end, so this is the pose the actor has by then, not the one
    // it was created with.
    if (const auto* root = _registry.try_get<CRootTransform>(e)) WriteTransform(writer, root->worldFromLocal, _error);
    if (const auto* eval = _registry.try_get<CRigidTransformEvalPoint>(e))
        writer.WriteAttribute("rigidTransformEvalPoint", Span<const float>(eval->position.data(), 3), _error);
    if (_params.recordActorMeshes) {
        // Each component is optional: whichever meshes the actor has are written, so one path
        // serves rigid, soft and rod actors.
        if (const auto* tets = _registry.try_get<CTetrahedralMesh>(e); tets != nullptr && tets->mesh != nullptr)
            WriteTetrahedralMesh(writer, *tets->mesh, _error);
        if (const auto* surface = _registry.try_get<CSurfaceMesh>(e); surface != nullptr && surface->mesh != nullptr)
            WriteSurfaceMesh(writer, *surface->mesh, _error);
        if (const auto* polyline = _registry.try_get<CPolylineMesh>(e)) WritePolyline(writer, *polyline, _error);
        if (const auto* visual = _registry.try_get<CVisualMesh>(e); visual != nullptr && visual->mesh != nullptr)
            WriteVisualMesh(writer, *visual, _error);
    }
    if (const auto* map = _registry.try_get<CLocal2GlobalMap>(e); map != nullptr && _params.recordActorLocalToGlobalMap)
        WriteLocalToGlobalMap(writer, *map, _error);
    // The mass component holds values only; rows and columns come from the sparsity pattern, so
    // the matrix needs both.
    const auto* mass = _registry.try_get<CMassMatrix>(e);
    const auto* pattern = _registry.try_get<CFullSparsityPattern>(e);
    if (mass != nullptr && pattern != nullptr && _params.recordActorMassMatrix)
        WriteMassMatrix(writer, *mass, *pattern, _params, _error);
}

void SceneRecorder::AddStepEvent() {
    const GroupScopeGuard<GroupWriter> event = EnterNewEvent("Step");
    GroupWriter& writer = *_writer;
    WriteOne<double>(writer, "timeTotal", _totalTime, _error);
    WriteOne<double>(writer, "timeStep", _timeStep, _error);
    writer.WriteAttribute("gravity", Span<const float>(_gravity.data(), 3), _error);
    auto& actors = _registry.storage<CActorInfo>();
    // A step without actors has its time and gravity but no "actors" group.
    if (actors.size() == 0 || !_error.IsOK()) return;
    const GroupScopeGuard<GroupWriter> group = writer.EnterGroup("actors", _error);
    const SceneHandle scene = GetSceneHandle(_registry);
    // The loop ends at the first failure instead of trying the remaining actors.
    for (size_t i = actors.size(); i-- > 0 && _error.IsOK();) AddActorState(actors.data()[i], scene);
}

void SceneRecorder::AddActorState(entt::entity e, SceneHandle scene) {
    GroupWriter& writer = *_writer;
    // The group is named by the handle in decimal, the value its "handle" attribute repeats: scene
    // 1 and entity 5 give 4294967301.
    const GroupScopeGuard<GroupWriter> group = writer.EnterGroup(DecimalName(HandleOf(scene, e)), _error);
    WriteActorInfoAttributes(writer, _registry, e, _registry.get<CActorInfo>(e), _error);
    const bool isStatic = _registry.all_of<TagStaticActor>(e);
    // Static and dynamic actors have a switch each for their state. Identity, above, and recorded
    // entries, below, do not depend on it.
    if (isStatic ? _params.recordStaticActorState : _params.recordDynamicActorState) {
        if (const auto* root = _registry.try_get<CRootTransform>(e)) WriteTransform(writer, root->worldFromLocal, _error);
        if (const auto* member = _registry.try_get<CIslandMemberInfo>(e))
            WriteOne<uint64_t>(writer, "solverGroup", HandleOf(scene, member->island), _error);
        if (const auto* offset = _registry.try_get<CDofOffset>(e)) {
            WriteOne<int32_t>(writer, "solverDofOffset", offset->dofsOffset, _error);
            WriteOne<int32_t>(writer, "solverPoseOffset", offset->posesOffset, _error);
        }
    }
    if (const auto* record = _registry.try_get<CRecordingData>(e); record != nullptr && !record->entries.empty()) {
        WriteRecordingData(*record, writer, _error, 0);
        WriteRecordingData(*record, writer, _error, 1);
    }
}

void SceneRecorder::ClearRecordingData() {
    // Only the entries go; the component and its settings stay for the next step to record into.
    for (entt::entity e : _registry.view<CRecordingData>()) _registry.get<CRecordingData>(e).entries.clear();
}

}  // namespace tavik
