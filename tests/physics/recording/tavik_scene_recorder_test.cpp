// Scene recordings read back from their files: the event log of steps, created and destroyed
// actors, the actors' state and contact points, and how a write failure stops the recording.
#include <world/tavik_query_components.h>
#include <world/tavik_recording_data.h>
#include <recording/tavik_scene_recorder.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_simulation.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/query.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/group_rw_h5.h>

#include "physics/rod/rod_fixtures.h"
#include "physics/soft/soft_fixtures.h"

#include <support/assert_capture.h>
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>
#include <support/model_samples.h>

#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace tavik {
namespace scene_recorder_test {

// Reads one recording; every read goes through `error`, which the caller checks.
class Recording {
public:
    explicit Recording(const std::string& path) : _reader(CreateGroupReaderHDF5(path, error)) {}

    std::vector<std::string> Groups() {
        const DynamicArray<std::string> names = _reader->ListGroups(error);
        return {names.begin(), names.end()};
    }
    std::vector<std::string> DataSets() {
        const DynamicArray<std::string> names = _reader->ListDataSets(error);
        return {names.begin(), names.end()};
    }
    std::vector<std::string> Attributes() {
        const DynamicArray<std::string> names = _reader->ListAttributes(error);
        std::vector<std::string> sorted(names.begin(), names.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    GroupScopeGuard<GroupReader> Enter(const std::string& name) { return _reader->EnterGroup(name, error); }
    bool Has(const std::string& name) { return _reader->HasGroup(name); }
    std::string String(const std::string& name) {
        std::string text(_reader->GetStringAttributeLength(name, error), '\0');
        _reader->ReadStringAttribute(name, Span<char>(text.data(), text.size()), error);
        return text;
    }
    template <typename T>
    std::vector<T> Attribute(const std::string& name) {
        std::vector<T> values(_reader->GetAttributeSize(name, error));
        _reader->ReadAttribute(name, Span<T>(values.data(), values.size()), error);
        return values;
    }
    template <typename T>
    std::vector<T> Values(const std::string& name) {
        uint64_t count = 1;
        for (const uint64_t d : Dims(name)) count *= d;
        std::vector<T> values(count);
        _reader->ReadDataSet(name, Span<T>(values.data(), values.size()), error);
        return values;
    }
    std::vector<uint64_t> Dims(const std::string& name) {
        const DynamicArray<uint64_t> dims = _reader->GetDataSetDims(name, error);
        return {dims.begin(), dims.end()};
    }
    // The event types in event order.
    std::vector<std::string> EventTypes() {
        std::vector<std::string> types;
        const auto events = Enter("events");
        for (const std::string& name : Groups()) {
            const auto event = Enter(name);
            types.push_back(String("eventType"));
        }
        return types;
    }

    Error error;

private:
    std::unique_ptr<GroupReader> _reader;
};

class SceneRecorderTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        Error error;
        _dir = CreateTempDirectory("scene_recorder", error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        path = (_dir.GetPath() / "recording.h5").string();
    }
    Actor* Ground() {
        Error error;
        RigidActorParams params;
        params.name = "ground";
        params.isStatic = true;
        params.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // A unit cube of density 1000 with a mesh collider, its centre at height `y`.
    Actor* Cube(float y) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0, y, 0};
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    void Start(const RecordingParams& params = {}) {
        Error error;
        scene->StartRecording(path, params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_TRUE(scene->IsRecording());
    }
    static entt::entity EntityOf(const Actor* actor) {
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }

    std::string path;

private:
    TempDirCleanup _dir;
};

// Without actors every step is one event with its times and gravity and no "actors" group.
TEST_F(SceneRecorderTest, StepsOfAnEmptySceneAreEventsWithoutActors) {
    Start();
    scene->Step(0.01);
    scene->Step(0);
    scene->SetGravity({0, 0, -1});
    scene->Step(0.02);
    scene->StopRecording();
    EXPECT_FALSE(scene->IsRecording());

    Recording file(path);
    EXPECT_EQ(file.Groups(), (std::vector<std::string>{"events"}));
    EXPECT_EQ(file.EventTypes(), (std::vector<std::string>{"Step", "Step", "Step"}));
    const auto events = file.Enter("events");
    const double totals[3] = {0.01, 0.01, 0.03};
    const double steps[3] = {0.01, 0, 0.02};
    for (int i = 0; i < 3; ++i) {
        const auto event = file.Enter(std::to_string(i));
        EXPECT_EQ(file.Attributes(), (std::vector<std::string>{"eventType", "gravity", "timeStep", "timeTotal"}));
        EXPECT_EQ(file.Attribute<double>("timeTotal"), std::vector<double>{totals[i]});
        EXPECT_EQ(file.Attribute<double>("timeStep"), std::vector<double>{steps[i]});
        EXPECT_EQ(file.Attribute<float>("gravity"),
                  i < 2 ? (std::vector<float>{0, -9.8f, 0}) : (std::vector<float>{0, 0, -1}));
        EXPECT_TRUE(file.Groups().empty());
    }
    EXPECT_TRUE(file.error.IsOK()) << file.error.message;
}

// Actors present when the recording starts are announced at the first step end, newest first,
// before that step; each step then holds every actor's identity and, for the dynamic cube, its
// transform, island, offsets, solved state and the contact points of the previous update.
TEST_F(SceneRecorderTest, ACubeRestingOnAPlane) {
    Actor* ground = Ground();
    Actor* cube = Cube(0.49888f);
    RecordingParams params;
    params.recordContactPoints = true;
    params.recordSdfDistances = true;
    Start(params);
    // a static actor gets no query; the cube holds the two queries the recorder registered
    const entt::registry& registry = scene->GetRegistry();
    EXPECT_FALSE(registry.all_of<CActiveQuerySet>(EntityOf(ground)));
    EXPECT_EQ(registry.get<CActiveQuerySet>(EntityOf(cube)).handles.size(), 2u);
    const int numSteps = 20;
    std::vector<QueryContactPoint> previous;
    std::vector<float> previousDistances;
    for (int i = 0; i < numSteps; ++i) {
        if (i == numSteps - 1) {
            Error error;
            const Span<const QueryContactPoint> points = cube->GetContactPoints(error);
            previous.assign(points.begin(), points.end());
            const SdfDistancesResult distances = cube->GetSdfDistances(error);
            previousDistances.assign(distances.distances.begin(), distances.distances.end());
            EXPECT_TRUE(error.IsOK()) << error.message;
        }
        scene->Step(0.01);
    }
    const TransformRT pose = cube->GetRootTransform();
    scene->StopRecording();
    // the recorder's query and records go with it
    EXPECT_FALSE(registry.all_of<CQueryContactPoints>(EntityOf(cube)));
    EXPECT_TRUE(registry.view<CRecordingData>().begin() == registry.view<CRecordingData>().end());
    ASSERT_FALSE(previous.empty());

    Recording file(path);
    std::vector<std::string> expected{"CreateActor", "CreateActor"};
    expected.insert(expected.end(), numSteps, "Step");
    EXPECT_EQ(file.EventTypes(), expected);
    const auto events = file.Enter("events");
    const std::string cubeName = std::to_string(cube->GetHandle().value);
    const std::string groundName = std::to_string(ground->GetHandle().value);
    {
        const auto event = file.Enter("0");
        EXPECT_EQ(file.Attributes(), (std::vector<std::string>{"eventType", "handle", "name", "numSurfEdges",
                                                               "numSurfFaces", "numSurfNodes", "rotation", "static",
                                                               "translation", "type"}));
        EXPECT_EQ(file.Attribute<uint64_t>("handle"), std::vector<uint64_t>{cube->GetHandle().value});
        EXPECT_EQ(file.String("type"), "Rigid");
        EXPECT_EQ(file.String("name"), "Unnamed");
        EXPECT_EQ(file.Attribute<int32_t>("static"), std::vector<int32_t>{0});
        // the transform at the end of the step that announces the actor: barely moved
        const std::vector<float> t = file.Attribute<float>("translation");
        const std::vector<float> q = file.Attribute<float>("rotation");
        ASSERT_EQ(t.size(), 3u);
        ASSERT_EQ(q.size(), 4u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], k == 1 ? 0.49888f : 0.0f, 1e-5f) << k;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], k == 3 ? 1.0f : 0.0f, 1e-6f) << k;
        // the box: 8 corners, 12 triangles, 18 edges
        EXPECT_EQ(file.Attribute<int32_t>("numSurfNodes"), std::vector<int32_t>{8});
        EXPECT_EQ(file.Attribute<int32_t>("numSurfFaces"), std::vector<int32_t>{12});
        EXPECT_EQ(file.Attribute<int32_t>("numSurfEdges"), std::vector<int32_t>{18});
        EXPECT_EQ(file.DataSets(), (std::vector<std::string>{"surfNodeIndices", "surfEdgeIndices", "surfFaceIndices",
                                                             "surfRefPositions"}));
        EXPECT_EQ(file.Dims("surfRefPositions"), (std::vector<uint64_t>{8, 3}));
        EXPECT_EQ(file.Dims("surfEdgeIndices"), (std::vector<uint64_t>{36, 1}));
        EXPECT_EQ(file.Dims("surfFaceIndices"), (std::vector<uint64_t>{36, 1}));
    }
    {
        const auto event = file.Enter("1");
        EXPECT_EQ(file.String("name"), "ground");
        EXPECT_EQ(file.Attribute<int32_t>("static"), std::vector<int32_t>{1});
    }
    const auto last = file.Enter(std::to_string(numSteps + 1));
    EXPECT_NEAR(file.Attribute<double>("timeTotal")[0], 0.01 * numSteps, 1e-12);
    const auto actors = file.Enter("actors");
    EXPECT_EQ(file.Groups(), (std::vector<std::string>{cubeName, groundName}));
    {
        const auto group = file.Enter(groundName);
        EXPECT_EQ(file.Attributes(), (std::vector<std::string>{"handle", "name", "type"}));
    }
    const auto group = file.Enter(cubeName);
    const std::vector<std::string> attributes = file.Attributes();
    for (const char* name : {"handle", "name", "type", "translation", "rotation", "solverGroup", "solverDofOffset",
                             "solverPoseOffset", "translationCom", "rotationCom", "vcom", "omega", "vsym"})
        EXPECT_TRUE(std::find(attributes.begin(), attributes.end(), name) != attributes.end()) << name;
    const std::vector<float> translation = file.Attribute<float>("translation");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(translation[k], pose.translation[k]) << k;
    EXPECT_EQ(file.Attribute<int32_t>("solverDofOffset"), std::vector<int32_t>{0});
    // the last step wrote the contacts that the update before it left, bit for bit
    const std::vector<int32_t> actorA = file.Attribute<int32_t>("contacts_actorA");
    const std::vector<float> posA = file.Attribute<float>("contacts_posA");
    const std::vector<float> force = file.Attribute<float>("contacts_force");
    ASSERT_EQ(actorA.size(), previous.size());
    ASSERT_EQ(posA.size(), 3 * previous.size());
    for (size_t j = 0; j < previous.size(); ++j) {
        EXPECT_EQ(uint32_t(actorA[j]), uint32_t(previous[j].actorA));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(posA[3 * j + k], previous[j].posA[k]);
            EXPECT_EQ(force[3 * j + k], previous[j].force[k]);
        }
    }
    EXPECT_EQ(file.Attribute<float>("sdf_distances_distances"), previousDistances);
    EXPECT_EQ(file.Attribute<float>("max_sdf_far_distance_evaluation"), std::vector<float>{0});
    EXPECT_TRUE(file.DataSets().empty());
    EXPECT_TRUE(file.error.IsOK()) << file.error.message;
}

// A soft cube's CreateActor event carries its tetrahedral mesh (whose datasets take the surface
// counts), its evaluation point, and on request its element map and its mass matrix as CSR; a
// rod's carries its centre line as its surface.
TEST_F(SceneRecorderTest, DeformableActorsAnnounceTheirMeshesMapAndMass) {
    SoftActorParams soft;
    soft.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(1));
    soft.worldFromLocal.translation = {0, 3, 0};
    Error error;
    Actor* cube = scene->CreateSoftActor(soft, error);
    ASSERT_NE(cube, nullptr) << error.message;
    experimental::RodActorParams rodParams;
    rodParams.shape = test::Register(*static_cast<ContextImpl*>(context),
                                     test::PolylineOf(test::StraightNodes(4, 1.0f), false));
    Actor* rod = experimental::CreateRodActor(scene, rodParams, error);
    ASSERT_NE(rod, nullptr) << error.message;
    RecordingParams params;
    params.recordActorLocalToGlobalMap = true;
    params.recordActorMassMatrix = true;
    Start(params);
    scene->Step(0.01);
    scene->StopRecording();

    const entt::registry& registry = scene->GetRegistry();
    const entt::entity e = EntityOf(cube);
    const TetrahedralMesh& mesh = *registry.get<CTetrahedralMesh>(e).mesh;
    const Local2GlobalMap& map = registry.get<CLocal2GlobalMap>(e);
    const CMassMatrix& mass = registry.get<CMassMatrix>(e);
    const CFullSparsityPattern& pattern = registry.get<CFullSparsityPattern>(e);
    const int n = pattern.NumNodes();

    Recording file(path);
    const auto events = file.Enter("events");
    {
        const auto event = file.Enter("1");
        EXPECT_EQ(file.String("type"), "Soft");
        const std::vector<std::string> attributes = file.Attributes();
        for (const char* name : {"numNodes", "numEdges", "numPolys", "rigidTransformEvalPoint"})
            EXPECT_TRUE(std::find(attributes.begin(), attributes.end(), name) != attributes.end()) << name;
        EXPECT_EQ(file.Attribute<int32_t>("numNodes"), std::vector<int32_t>{mesh.GetNumNodes()});
        EXPECT_EQ(file.Attribute<int32_t>("numPolys"), std::vector<int32_t>{mesh.GetNumElements()});
        EXPECT_EQ(file.DataSets(), (std::vector<std::string>{"edgeIndices", "polyIndices", "refPositions",
                                                             "surfNodeIndices", "surfEdgeIndices", "surfFaceIndices",
                                                             "surfRefPositions", "massMatrix", "massMatrix_colIndices",
                                                             "massMatrix_rowOffsets"}));
        EXPECT_EQ(file.Dims("refPositions"), (std::vector<uint64_t>{uint64_t(mesh.GetNumNodes()), 3}));
        EXPECT_EQ(file.Values<int32_t>("polyIndices"),
                  std::vector<int32_t>(mesh.GetElementConnectivity().begin(), mesh.GetElementConnectivity().end()));
        // the mass matrix row by row as the pattern holds it
        EXPECT_EQ(file.Values<float>("massMatrix"), std::vector<float>(mass.values.begin(), mass.values.end()));
        EXPECT_EQ(file.Values<int32_t>("massMatrix_rowOffsets"),
                  std::vector<int32_t>(pattern.GetOffsets().begin(), pattern.GetOffsets().end()));
        EXPECT_EQ(file.Dims("massMatrix_rowOffsets"), std::vector<uint64_t>{uint64_t(n + 1)});
        {
            const auto group = file.Enter("localToGlobal");
            EXPECT_EQ(file.Values<int32_t>("globalIndices"),
                      std::vector<int32_t>(map.GetGlobalIndices().begin(), map.GetGlobalIndices().end()));
            EXPECT_EQ(file.Values<int32_t>("elementOffsets"),
                      std::vector<int32_t>(map.GetElementOffsets().begin(), map.GetElementOffsets().end()));
        }
    }
    // the rod, announced first (the last actor first): its five nodes as the surface
    const auto rodEvent = file.Enter("0");
    EXPECT_EQ(file.String("type"), "Rod");
    EXPECT_EQ(file.Values<int32_t>("surfNodeIndices"), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(file.Dims("surfRefPositions"), (std::vector<uint64_t>{5, 3}));
    EXPECT_TRUE(file.error.IsOK()) << file.error.message;
}

// A soft actor with a visual mesh embedded linearly also announces the visual triangles, their
// rest positions as one column, and the embedding's weights and simulation-node indices.
TEST_F(SceneRecorderTest, AnEmbeddedVisualMeshIsRecordedWithItsSkin) {
    const ModelData model = test::TetWithVisualTriangle();
    Error error;
    SoftActorParams soft;
    soft.shape = context->CreateModelShape(model, error);
    ASSERT_NE(scene->CreateSoftActor(soft, error), nullptr) << error.message;
    Start();
    scene->Step(0.01);
    scene->StopRecording();

    const MeshData& visual = *model.visualMesh;
    Recording file(path);
    const auto events = file.Enter("events");
    const auto event = file.Enter("0");
    EXPECT_EQ(file.String("type"), "Soft");
    const std::vector<std::string> sets = file.DataSets();
    for (const char* name : {"visualMeshIndices", "visualMeshPositions", "skinWeights", "skinIndices"})
        EXPECT_TRUE(std::find(sets.begin(), sets.end(), name) != sets.end()) << name;
    EXPECT_EQ(file.Values<int32_t>("visualMeshIndices"), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(file.Dims("visualMeshPositions"), (std::vector<uint64_t>{9, 1}));
    EXPECT_EQ(file.Values<float>("visualMeshPositions"),
              std::vector<float>(visual.coordinates.begin(), visual.coordinates.end()));
    EXPECT_EQ(file.Dims("skinWeights"), (std::vector<uint64_t>{12, 1}));
    EXPECT_EQ(file.Values<float>("skinWeights"),
              std::vector<float>(visual.skinning->weights.begin(), visual.skinning->weights.end()));
    EXPECT_EQ(file.Dims("skinIndices"), (std::vector<uint64_t>{12, 1}));
    EXPECT_EQ(file.Values<int32_t>("skinIndices"),
              std::vector<int32_t>(visual.skinning->indices.begin(), visual.skinning->indices.end()));
    EXPECT_TRUE(file.error.IsOK()) << file.error.message;
}

// Without the two flags the events hold neither the map nor the mass matrix.
TEST_F(SceneRecorderTest, MapAndMassAreRecordedOnRequestOnly) {
    SoftActorParams soft;
    soft.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(1));
    Error error;
    ASSERT_NE(scene->CreateSoftActor(soft, error), nullptr) << error.message;
    Start();
    scene->Step(0.01);
    scene->StopRecording();
    Recording file(path);
    const auto events = file.Enter("events");
    const auto event = file.Enter("0");
    EXPECT_FALSE(file.Has("localToGlobal"));
    const std::vector<std::string> datasets = file.DataSets();
    EXPECT_TRUE(std::find(datasets.begin(), datasets.end(), "massMatrix") == datasets.end());
    EXPECT_TRUE(std::find(datasets.begin(), datasets.end(), "refPositions") != datasets.end());
}

// A new actor is announced at the step end after its creation; one created and destroyed in
// between is only destroyed; event names count on across kinds.
TEST_F(SceneRecorderTest, CreatedAndDestroyedActorsBetweenSteps) {
    Start();
    Actor* kept = Cube(2);
    scene->Step(0.01);
    Actor* gone = Cube(4);
    const uint64_t goneHandle = gone->GetHandle().value;
    scene->DestroyActor(gone->GetHandle());
    scene->DestroyActor(kept->GetHandle());
    Actor* late = Cube(6);
    scene->Step(0.01);
    scene->StopRecording();

    Recording file(path);
    EXPECT_EQ(file.EventTypes(),
              (std::vector<std::string>{"CreateActor", "Step", "DestroyActor", "DestroyActor", "CreateActor", "Step"}));
    const auto events = file.Enter("events");
    {
        const auto event = file.Enter("2");
        EXPECT_EQ(file.Attributes(), (std::vector<std::string>{"eventType", "handle"}));
        EXPECT_EQ(file.Attribute<uint64_t>("handle"), std::vector<uint64_t>{goneHandle});
    }
    {
        const auto event = file.Enter("4");
        EXPECT_EQ(file.Attribute<uint64_t>("handle"), std::vector<uint64_t>{late->GetHandle().value});
    }
    const auto step = file.Enter("5");
    const auto actors = file.Enter("actors");
    EXPECT_EQ(file.Groups(), std::vector<std::string>{std::to_string(late->GetHandle().value)});
    EXPECT_TRUE(file.error.IsOK()) << file.error.message;
}

// The first failed write ends the recording: one error says why, the scene no longer records,
// and the file holds the events written before.
TEST_F(SceneRecorderTest, AWriteFailureIsReportedOnce) {
    Actor* cube = Cube(2);
    Start();
    entt::registry& registry = scene->GetRegistry();
    const entt::entity e = EntityOf(cube);
    // a second "handle" on the actor's group cannot be created
    scene->RegisterPostStepCallback("clash", [&](const StepInfo&) {
        const int value[1] = {1};
        // the records go with the recording
        if (auto* record = registry.try_get<CRecordingData>(e)) RecordAttribute<int>("handle", value, *record);
    }, 0);
    test::LogCapture log;
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    EXPECT_FALSE(scene->IsRecording());
    EXPECT_FALSE(registry.all_of<CRecordingData>(e));
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
    const std::vector<std::string> errors = log.Texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Recording into \"" + path + "\" stopped: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("The file holds the 0 steps recorded before."), std::string::npos) << errors[0];
    scene->StopRecording();

    Recording file(path);
    // the failure came in the first step's event
    EXPECT_EQ(file.EventTypes(), (std::vector<std::string>{"CreateActor", "Step"}));
}

// A new recording closes the running one's file first and starts its own time; the state flags
// choose which actors' transforms and solved state are written.
TEST_F(SceneRecorderTest, RestartingClosesTheFirstFile) {
    Actor* ground = Ground();
    Actor* cube = Cube(2);
    Start();
    scene->Step(0.01);
    const std::string first = path;
    path += ".second.h5";
    RecordingParams params;
    params.recordStaticActorState = true;
    params.recordDynamicActorState = false;
    params.recordActorMeshes = false;
    Start(params);
    {
        Recording file(first);
        EXPECT_EQ(file.EventTypes(), (std::vector<std::string>{"CreateActor", "CreateActor", "Step"}));
        EXPECT_TRUE(file.error.IsOK()) << file.error.message;
    }
    scene->Step(0.02);
    scene->StopRecording();

    Recording file(path);
    EXPECT_EQ(file.EventTypes(), (std::vector<std::string>{"CreateActor", "CreateActor", "Step"}));
    const auto events = file.Enter("events");
    {
        const auto event = file.Enter("0");
        EXPECT_TRUE(file.DataSets().empty());
    }
    const auto step = file.Enter("2");
    EXPECT_EQ(file.Attribute<double>("timeTotal"), std::vector<double>{0.02});
    const auto actors = file.Enter("actors");
    {
        const auto group = file.Enter(std::to_string(ground->GetHandle().value));
        EXPECT_EQ(file.Attributes(), (std::vector<std::string>{"handle", "name", "rotation", "translation", "type"}));
    }
    const auto group = file.Enter(std::to_string(cube->GetHandle().value));
    EXPECT_EQ(file.Attributes(), (std::vector<std::string>{"handle", "name", "type"}));
    EXPECT_TRUE(file.error.IsOK()) << file.error.message;
}

// A path that cannot be made fails, and the recording under way is over too.
TEST_F(SceneRecorderTest, AnUnwritablePathEndsTheRecording) {
    Start();
    Error error;
    std::unique_ptr<GroupWriter> blocker = CreateGroupWriterHDF5(path + ".file", error);
    blocker.reset();
    scene->StartRecording(path + ".file/inside.h5", RecordingParams{}, error);
    EXPECT_FALSE(error.IsOK());
    EXPECT_FALSE(scene->IsRecording());
    EXPECT_FALSE(scene->GetRegistry().ctx().contains<TagSceneRecordingEnabled>());
    Error set;
    set.SetFirstError("earlier", __FILE__, __LINE__);
    scene->StartRecording(path, RecordingParams{}, set);
    EXPECT_FALSE(scene->IsRecording());
    EXPECT_STREQ(set.message, "earlier");
}

// A writer that writes nothing and fails where asked: entering "events", or leaving a group.
class FailingWriter final : public GroupWriter {
public:
    FailingWriter(bool failEvents, bool failExit) : _failEvents(failEvents), _failExit(failExit) {}
    void SetCompressionLevel(int32_t) override {}
    GroupScopeGuard<GroupWriter> EnterGroup(std::string_view name, Error& error) override {
        if (!error.IsOK()) return {};
        if (_failEvents && name == "events") error.SetFirstError("Failed to create group", __FILE__, __LINE__);
        return GroupScopeGuard<GroupWriter>(this);
    }
    void WriteDataSet(std::string_view, Span<const double>, Span<const uint64_t>, Error&) override {}
    void WriteDataSet(std::string_view, Span<const float>, Span<const uint64_t>, Error&) override {}
    void WriteDataSet(std::string_view, Span<const int32_t>, Span<const uint64_t>, Error&) override {}
    void WriteDataSet(std::string_view, Span<const uint8_t>, Span<const uint64_t>, Error&) override {}
    void WriteStringDataSet(std::string_view, Span<const std::string>, Span<const uint64_t>, Error&) override {}
    void WriteStringAttribute(std::string_view, Span<const char>, Error&) override {}
    void WriteAttribute(std::string_view, Span<const int32_t>, Error&) override {}
    void WriteAttribute(std::string_view, Span<const uint64_t>, Error&) override {}
    void WriteAttribute(std::string_view, Span<const float>, Error&) override {}
    void WriteAttribute(std::string_view, Span<const double>, Error&) override {}
    void ExitGroup(Error& error) override {
        if (_failExit) error.SetFirstError("ExitGroup called too many times.", __FILE__, __LINE__);
    }
    void Flush(Error&) override {}
    uint64_t GetFileBytes() const override { return 0; }
    void Close(Error&) override {}

private:
    bool _failEvents;
    bool _failExit;
};

// A recording without its "events" group is refused through the recorder's error, which the
// scene hands to StartRecording's caller.
TEST_F(SceneRecorderTest, AFailedEventsGroupIsTheRecordersError) {
    const auto recorder = std::make_unique<SceneRecorder>(std::make_unique<FailingWriter>(true, false),
                                                          scene->GetRegistry(), RecordingParams{});
    EXPECT_STREQ(recorder->GetError().message, "Failed to create group");
}

// Leaving "events" when recording stops cannot undo anything: a failure is logged, not a trap.
TEST_F(SceneRecorderTest, AFailureToLeaveTheEventsGroupIsLogged) {
    test::AssertCapture checks;
    test::LogCapture log;
    {
        SceneRecorder recorder(std::make_unique<FailingWriter>(false, true), scene->GetRegistry(), RecordingParams{});
        EXPECT_TRUE(recorder.GetError().IsOK());
    }
    EXPECT_TRUE(checks.Reports().empty());
    EXPECT_EQ(log.Texts(LogChannel::Error),
              std::vector<std::string>{"[TAVIK ERROR] ExitGroup called too many times.\n"});
    EXPECT_FALSE(scene->GetRegistry().ctx().contains<TagSceneRecordingEnabled>());
}

// The file in memory of HDF5's core driver, whose growth past `limit` bytes fails as a disk fails a
// write: every time past it (a full disk) or the first time only (a passing fault). The callback
// sets errno to `reason` (none when 0) and answers null. The image is kept as the file closes.
struct FailingImage {
    size_t limit;
    int reason;
    bool once;
    void* memory = nullptr;
    size_t size = 0;
    int failures = 0;
    std::vector<char> closed = {};

    static FailingImage& Of(void* udata) { return *static_cast<FailingImage*>(udata); }
    static void* Resize(void* ptr, size_t size, H5FD_file_image_op_t, void* udata) {
        FailingImage& image = Of(udata);
        if (size > image.limit && (!image.once || image.failures == 0)) {
            ++image.failures;
            if (image.reason != 0) errno = image.reason;
            return nullptr;
        }
        char* grown = static_cast<char*>(std::realloc(ptr, size));
        if (grown != nullptr && size > image.size) std::memset(grown + image.size, 0, size - image.size);
        image.memory = grown;
        image.size = size;
        return grown;
    }
    static void* Allocate(size_t size, H5FD_file_image_op_t op, void* udata) { return Resize(nullptr, size, op, udata); }
    static void* Copy(void* to, const void* from, size_t size, H5FD_file_image_op_t, void*) {
        return std::memcpy(to, from, size);
    }
    static herr_t Free(void* ptr, H5FD_file_image_op_t, void* udata) {
        FailingImage& image = Of(udata);
        if (ptr != nullptr && ptr == image.memory) {
            const char* bytes = static_cast<const char*>(ptr);
            image.closed.assign(bytes, bytes + image.size);
            image.memory = nullptr;
        }
        std::free(ptr);
        return 0;
    }
    static void* SameData(void* udata) { return udata; }
    static herr_t KeepData(void*) { return 0; }

    // A file access list of the core driver (no file on disk) over this image; the caller closes it.
    hid_t Access() {
        const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_fapl_core(access, 64 * 1024, false);
        H5FD_file_image_callbacks_t callbacks = {&Allocate, &Copy, &Resize, &Free, &SameData, &KeepData, this};
        H5Pset_file_image_callbacks(access, &callbacks);
        return access;
    }
};

// The times of the whole step events of the recording file `bytes`, in event order; an event
// whose step is not whole (the one the failure cut) ends the list.
std::vector<double> StepTimesIn(const std::vector<char>& bytes, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return {};
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    Recording recording(path);
    std::vector<double> times;
    const auto events = recording.Enter("events");
    for (const std::string& name : recording.Groups()) {
        const auto event = recording.Enter(name);
        if (recording.String("eventType") != "Step") continue;
        const std::vector<double> time = recording.Attribute<double>("timeTotal");
        if (!recording.error.IsOK() || time.size() != 1 || !recording.Has("actors")) break;
        times.push_back(time[0]);
    }
    return times;
}

// A write failing beneath HDF5: the passing I/O fault or the full disk the driver stands for, and
// the errno that an earlier, unrelated call leaves before each step.
struct FailingWrite {
    const char* name;
    int reason;
    bool once;
    int leftBefore;
    const char* says;     // in the error line
    const char* saysNot;  // the reason of the errno left before
};

// What went wrong when `scene` recorded through a driver failing as `c` says while a new cube with
// its meshes came each step; empty when nothing did.
std::string RecordUntilAWriteFails(SceneImpl& scene, const std::string& path, Actor* (*cube)(Scene&, float),
                                   const FailingWrite& c) {
    FailingImage image{512 * 1024, c.reason, c.once};
    const hid_t access = image.Access();
    RecordingParams params;
    params.recordActorMeshes = true;
    Error error;
    scene.StartRecordingThrough(path, params, access, error);
    H5Pclose(access);
    if (!error.IsOK()) return std::string("not started: ") + error.message;
    test::LogCapture log;
    int steps = 0;
    for (; steps < 2000 && scene.IsRecording(); ++steps) {
        cube(scene, float(steps) + 2);
        errno = c.leftBefore;
        scene.Step(0.001);
    }
    std::string problems;
    const auto check = [&problems](bool sound, const std::string& what) {
        if (!sound) problems += what + "\n";
    };
    check(!scene.IsRecording() && image.failures > 0, "the recording went on");
    scene.StopRecording();
    scene.Step(0.001);
    for (const std::string& warning : log.Texts(LogChannel::Warning)) check(false, "warning: " + warning);
    const std::vector<std::string> errors = log.Texts(LogChannel::Error);
    check(errors.size() == 1, "error lines: " + std::to_string(errors.size()));
    if (errors.size() != 1) return problems;
    const std::string& line = errors[0];
    check(line.rfind("Recording into \"" + path + "\" stopped: ", 0) == 0 && line.find(c.says) != std::string::npos &&
              line.find(c.saysNot) == std::string::npos,
          "line: " + line);
    check(!image.closed.empty(), "the file was not closed");
    // a full disk fails the close too where the close must grow the file, which depends on where
    // in the file the failed write fell: then the line says so, else the file reads back
    if (!c.once && line.find("Closing the file failed too (") != std::string::npos) {
        check(line.find("): it may not read back.") != std::string::npos, "line: " + line);
        return problems;
    }
    // the steps before the one the fault cut, each read back whole; the cut step's own event may
    // have been written whole before the write that failed
    const std::string holds = "The file holds the " + std::to_string(steps - 1) + " steps recorded before.";
    check(line.find(holds) != std::string::npos, "line: " + line);
    const std::vector<double> times = StepTimesIn(image.closed, path + ".closed.h5");
    check(times.size() == size_t(steps - 1) || times.size() == size_t(steps),
          "steps read back: " + std::to_string(times.size()) + " of " + std::to_string(steps));
    for (size_t s = 0; s < times.size(); ++s)
        check(std::abs(times[s] - 0.001 * double(s + 1)) < 1e-9, "time of step " + std::to_string(s));
    return problems;
}

// A write that fails beneath HDF5 halfway through a step (a new cube's meshes each step grow the
// file past what the driver lets it take): the recording stops with one error line naming the
// system's reason for that write (not an errno an earlier, unrelated call left), IsRecording turns
// false and the file is closed once, without a crash. After a passing fault the close writes the
// rest and the file reads back with the steps the line names; when the close fails too (the disk
// full) the line says the file may not read back. Each case runs in a child process: HDF5 1.10
// does not free all of a file whose close failed.
TEST_F(SceneRecorderTest, AWriteFailingBeneathTheLibraryEndsTheRecordingWithItsOwnReason) {
    const FailingWrite cases[] = {
        {"a passing I/O fault", EIO, true, ENOSPC, "Input/output error", "No space left on device"},
        {"the disk full", ENOSPC, false, EIO, "No space left on device", "Input/output error"},
        {"a full disk without a system reason", 0, false, EIO, "stopped: ", "Input/output error"},
    };
    const auto cube = [](Scene& scene, float y) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(scene.GetContext()),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.worldFromLocal.translation = {0, y, 0};
        Error error;
        return scene.CreateRigidActor(params, error);
    };
    for (const FailingWrite& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const std::string problems = RecordUntilAWriteFails(*scene, path, +cube, c);
                std::fprintf(stderr, "%s", problems.c_str());
                std::fflush(stderr);
                _exit(problems.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The file is plain HDF5 that the library's own tools read.
TEST_F(SceneRecorderTest, H5dumpReadsTheEvents) {
    Cube(2);
    Start();
    scene->Step(0.01);
    scene->StopRecording();
    const std::string command = "h5dump -a /events/0/eventType -a /events/1/timeTotal '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) GTEST_SKIP() << "h5dump cannot be started";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    if (pclose(pipe) != 0 && out.empty()) GTEST_SKIP() << "h5dump is not installed";
    EXPECT_NE(out.find("\"CreateActor\""), std::string::npos) << out;
    EXPECT_NE(out.find("0.01"), std::string::npos) << out;
}

}  // namespace scene_recorder_test
}  // namespace tavik
