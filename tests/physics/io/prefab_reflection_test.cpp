/*
 * Pins how a whole scene description and its larger records are described by type info, written as
 * JSON and read back. The Sample functions build filled records that several tests share, so a
 * change to one of them can alter an expected text further down. Default values are left out of
 * the JSON below certain keys, and much of the checking concerns which keys vanish and what
 * reading then restores. Two members, sourcePath and loadedPrefab, live in the records but not in
 * the JSON, and have tests of their own for copying and reading.
 */
#include <tavik/prefab.h>
#include <typlex/attribute.h>
#include <typlex/struct_type_info.h>

#include <string>
#include <vector>

#include "support/record_checks.h"

namespace tavik::prefab::test {

using namespace tavik::test;
namespace prefab_reflection_test {

const Typlex::TypeInfo& SceneType() { return *ScenePrefab::GetTypeInfo(); }

// The cast is unchecked, so callers must pass the type info of a struct.
const Typlex::StructTypeInfo& Struct(const Typlex::TypeInfo* type) {
    return static_cast<const Typlex::StructTypeInfo&>(*type);
}

// True only if the attribute is there and also recursive. A field whose attribute is not recursive
// counts as not pruned and would be missing from the `pruned` list in RecordsAndKeys.
bool PrunesDefaults(const Typlex::FieldTypeInfo& field) {
    const auto* attribute = Typlex::FindAttributeOf<Typlex::Attribute_DoNotSerializeDefaults>(field.attributes);
    return attribute && attribute->recursive;
}

// linkRotTracking stays empty and _comment absent, so a round trip of this sample meets filled and
// untouched fields side by side.
PoseControllerPrefab SampleController() {
    PoseControllerPrefab controller;
    controller.articulatedActor = DynamicString("arm");
    controller.linkPosTracking.emplace_back(PoseTrackingParams{100, 1, -1});
    controller.jointTracking.emplace_back(PoseTrackingParams{10, 0.5f, 20});
    return controller;
}

// ReferencesShareTheirLoadedDescription spells out the JSON of this sample, so a change here needs
// one there. The numbers are exact in binary and print short, such as 0.5. loadedPrefab stays
// null.
PrefabReference SampleReference() {
    PrefabReference reference;
    reference._comment = DynamicString("second table");
    reference.name = DynamicString("table2");
    reference.path = DynamicString("table.json");
    reference.scale = 0.5f;
    reference.rotation = {0, 0, 1, 0};
    reference.translation = {4, 0, 0};
    return reference;
}

SceneParams SampleSceneParams() {
    SceneParams scene;
    scene.description = DynamicString("pick and place");
    // -9.81f has no exact binary form, so its text needs enough digits to give the same float
    // again.
    scene.gravity = NdArray<float, 3>{0, -9.81f, 0};
    scene.solver.emplace();
    scene.solver->nonLinearSolver.maxIter = 8;
    return scene;
}

// Puts something under each of the seven JSON keys of a scene. sourcePath is left absent; the test
// that needs it sets it itself.
ScenePrefab SampleScene() {
    ScenePrefab scene;
    scene._comment = DynamicString("test bench");
    RigidActorPrefab rigid;
    rigid.name = DynamicString("table");
    rigid.shape = DynamicString("table.obj");
    rigid.isStatic = true;
    scene.actors.rigid.emplace_back(rigid);
    RigidPivotPositionConstraintPrefab pivot;
    pivot.actor = DynamicString("table");
    pivot.targetPosition = {0, 1, 0};
    scene.constraints.rigidPivotPosition.emplace_back(pivot);
    scene.controllers.emplace_back(SampleController());
    scene.prefabs.emplace_back(SampleReference());
    scene.scene = SampleSceneParams();
    // The filter and the list inside it are both optional, so they have to be created from the
    // outside in before an entry can be appended.
    scene.contactFilter.emplace();
    scene.contactFilter->layerContactSymmetric.emplace();
    LayerContactEntry layers;
    layers.layers.emplace_back(DynamicString("a"));
    layers.layers.emplace_back(DynamicString("b"));
    scene.contactFilter->layerContactSymmetric->emplace_back(layers);
    return scene;
}

TEST(PrefabReflection, RecordsAndKeys) {
    struct Row {
        const Typlex::TypeInfo* type;
        const char* name;
        std::vector<std::string> keys;
        std::vector<std::string> pruned;  // keys that leave defaults out of JSON
    };
    // In ScenePrefab the pruned keys are all but _comment and contactFilter. Both of those are
    // optional, so they disappear when absent, but a filter that is present and empty is still
    // written as {}.
    const Row rows[] = {
        {ScenePrefab::GetTypeInfo(),
         "tavik::prefab::ScenePrefab",
         {"_comment", "actors", "constraints", "controllers", "prefabs", "scene", "contactFilter"},
         {"actors", "constraints", "controllers", "prefabs", "scene"}},
        {PoseControllerPrefab::GetTypeInfo(),
         "tavik::prefab::PoseControllerPrefab",
         {"_comment", "articulatedActor", "linkPosTracking", "linkRotTracking", "jointTracking"},
         {}},
        {PrefabReference::GetTypeInfo(),
         "tavik::prefab::PrefabReference",
         {"_comment", "name", "path", "scale", "rotation", "translation"},
         {}},
        {SceneParams::GetTypeInfo(),
         "tavik::prefab::SceneParams",
         {"_comment", "description", "gravity", "solver"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Typlex::StructTypeInfo& info = Struct(row.type);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_FALSE(info.IsMemCopySafe());
        EXPECT_TRUE(info.baseClasses.empty());
        // Collecting the names first compares whole lists at once, order included, and needs no
        // size check before indexing. Both vectors follow the order of the field list.
        std::vector<std::string> keys, pruned;
        for (const Typlex::FieldTypeInfo* field : info.fields) {
            keys.push_back(field->name);
            if (PrunesDefaults(*field)) pruned.push_back(field->name);
        }
        EXPECT_EQ(keys, row.keys);
        EXPECT_EQ(pruned, row.pruned);
    }
    // The text "(none)" stands in for a missing attribute. A lost unit then fails as a plain
    // mismatch instead of a null dereference, and a field without units, such as scale, can be
    // checked in the same way.
    const auto units = [](const Typlex::TypeInfo* type, const char* key) {
        const auto* attribute =
            Typlex::FindAttributeOf<Typlex::Attribute_Units>(Struct(type).FindField(key)->attributes);
        return attribute ? attribute->units : std::string("(none)");
    };
    EXPECT_EQ(units(PrefabReference::GetTypeInfo(), "translation"), "m");
    EXPECT_EQ(units(PrefabReference::GetTypeInfo(), "scale"), "(none)");
    EXPECT_EQ(units(SceneParams::GetTypeInfo(), "gravity"), "m/s^2");
    EXPECT_STREQ(Struct(ScenePrefab::GetTypeInfo()).FindField("contactFilter")->innerType->nameWithNamespace,
                 "std::optional<tavik::prefab::ContactFilter>");
    EXPECT_STREQ(Struct(ScenePrefab::GetTypeInfo()).FindField("scene")->innerType->nameWithNamespace,
                 "std::optional<tavik::prefab::SceneParams>");
    EXPECT_STREQ(Struct(ScenePrefab::GetTypeInfo()).FindField("_comment")->innerType->nameWithNamespace,
                 "std::optional<tavik::DynamicString>");

    // the schema of a whole description names every record of it
    const std::string schema = ScenePrefab::GetTypeInfo()->TypeInfoToJson(false);
    // These records sit at different depths: SolverParams, for one, is reached only through the
    // scene settings. The search looks for the name anywhere in the schema text and says nothing
    // about where it stands.
    for (const char* record : {"tavik::prefab::SoftSkinnedActorPrefab", "tavik::prefab::ActorContactEntry",
                               "tavik::prefab::Articulated3dRotationRangeConstraintPrefab", "tavik::SolverParams"})
        EXPECT_NE(schema.find(record), std::string::npos) << record;
}

TEST(PrefabReflection, EmptyDescriptionReadsAndWritesAsEmptyObject) {
    // Nothing is left to write: the optionals are absent and the other fields equal their defaults
    // and are pruned.
    const ScenePrefab byDefault;
    EXPECT_EQ(ToJson(SceneType(), &byDefault), "{}");

    ScenePrefab read;
    const ReadResult result = ReadJsonPrinted(SceneType(), &read, "{}", kReportUnknown);
    EXPECT_EQ(result.issues, 0);
    // sourcePath is no JSON key, but it must stay absent after a read as well.
    EXPECT_FALSE(read._comment || read.scene || read.contactFilter || read.sourcePath);
    EXPECT_TRUE(read.actors.rigid.empty() && read.actors.soft.empty() && read.actors.articulated.empty() &&
                read.actors.softSkinned.empty());
    EXPECT_TRUE(read.constraints.rigidSphericalJoint.empty() && read.controllers.empty() && read.prefabs.empty());
    EXPECT_EQ(ToJson(SceneType(), &read), "{}");
}

TEST(PrefabReflection, DefaultsArePrunedInsideChangedFields) {
    // an actor that differs from the default only in its shape keeps only that key
    ScenePrefab scene;
    scene.actors.rigid.emplace_back();
    scene.actors.rigid[0].shape = DynamicString("box.obj");
    // Pruning acts at each level here: the scene drops its other keys, "actors" drops the empty
    // lists, and the actor drops everything but its shape. The entry itself stays, so the array
    // keeps its length.
    EXPECT_EQ(ToJson(SceneType(), &scene), R"({"actors":{"rigid":[{"shape":"box.obj"}]}})");
    ScenePrefab read;
    EXPECT_EQ(ReadJsonPrinted(SceneType(), &read, ToJson(SceneType(), &scene), kReportUnknown).issues, 0);
    ASSERT_EQ(read.actors.rigid.size(), 1u);
    // Pruned keys come back from the members' defaults, here the default rotation and a scale of
    // one on each axis.
    EXPECT_EQ(read.actors.rigid[0].rotation, Quaternion{});
    // The extra parentheses keep the commas of the array type and its values from splitting the
    // macro's arguments.
    EXPECT_EQ(read.actors.rigid[0].scale, (NdArray<float, 3>{1, 1, 1}));

    // present default scene settings differ from absent ones; the contact filter is not pruned
    ScenePrefab settings;
    // An empty object is enough to create an optional record, whose own optional members then stay
    // absent.
    EXPECT_EQ(ReadJsonPrinted(SceneType(), &settings, R"({"scene":{},"contactFilter":{}})", kReportUnknown).issues, 0);
    ASSERT_TRUE(settings.scene);
    EXPECT_FALSE(settings.scene->gravity || settings.scene->solver || settings.scene->_comment);
    ASSERT_TRUE(settings.contactFilter);
    EXPECT_EQ(ToJson(SceneType(), &settings), R"({"contactFilter":{},"scene":{}})");

    // -9.5 is exact in binary, so the expected text can be written down without rounding. Only
    // gravity joins the output; the other settings are still absent.
    settings.scene->gravity = NdArray<float, 3>{0, 0, -9.5f};
    EXPECT_EQ(ToJson(SceneType(), &settings), R"({"contactFilter":{},"scene":{"gravity":[0,0,-9.5]}})");
}

TEST(PrefabReflection, SourcePathTravelsWithCopiesButNotWithJson) {
    ScenePrefab scene = SampleScene();
    // RecordsAndKeys has no such field, so a clone that went only by the field list would lose
    // this value.
    scene.sourcePath = DynamicString("/data/bench.json");
    const std::string json = ToJson(SceneType(), &scene);
    // Name and value are searched separately, so the path would also be found if it were written
    // under another key.
    EXPECT_EQ(json.find("sourcePath"), std::string::npos);
    EXPECT_EQ(json.find("/data/bench.json"), std::string::npos);

    const auto copy = std::shared_ptr<void>(SceneType().Clone(&scene), [](void* o) { SceneType().Delete(o); });
    const auto& copied = *static_cast<const ScenePrefab*>(copy.get());
    ASSERT_TRUE(copied.sourcePath);
    EXPECT_EQ(std::string_view(*copied.sourcePath), "/data/bench.json");
    EXPECT_EQ(ToJson(SceneType(), copy.get()), json);

    // reading leaves it alone; a key of that name is unknown
    const ReadResult read = ReadJsonPrinted(SceneType(), &scene, R"({"sourcePath":"elsewhere"})", kReportUnknown);
    // The key counts as one unknown field, and the path already held is neither replaced nor
    // cleared.
    EXPECT_EQ(read.issues, 1);
    EXPECT_EQ(read.printed, UnknownFieldLine("tavik::prefab::ScenePrefab", "sourcePath"));
    EXPECT_EQ(std::string_view(*scene.sourcePath), "/data/bench.json");
}

TEST(PrefabReflection, ReferencesShareTheirLoadedDescription) {
    PrefabReference reference = SampleReference();
    // An empty scene is enough, since only the pointer is compared. The clone must point to the
    // same object, unlike the arrays of a contact filter, which a clone copies.
    reference.loadedPrefab = std::make_shared<ScenePrefab>();
    const Typlex::TypeInfo& type = *PrefabReference::GetTypeInfo();
    const auto copy = std::shared_ptr<void>(type.Clone(&reference), [&type](void* o) { type.Delete(o); });
    EXPECT_EQ(static_cast<const PrefabReference*>(copy.get())->loadedPrefab, reference.loadedPrefab);
    EXPECT_EQ(ToJson(type, &reference),
              R"({"_comment":"second table","name":"table2","path":"table.json","rotation":[0,0,1,0],)"
              R"("scale":0.5,"translation":[4,0,0]})");
}

TEST(PrefabReflection, UnknownAndMissingKeys) {
    // Used for the rows whose keys sit at the top level; the nested rows name the record that
    // holds the key.
    const char* name = "tavik::prefab::ScenePrefab";
    struct Row {
        const char* json;
        Typlex::DeserializeFlags flags;
        int issues;
        std::string printed;
    };
    // {} gives four missing keys out of seven, because _comment, scene and contactFilter are
    // optional. An unknown key is reported with the innermost record around it, so "loadedPrefab"
    // is charged to PrefabReference. It is a real member of that record, but no key.
    const Row rows[] = {
        {R"({"actor":{}})", kReportUnknown, 1, UnknownFieldLine(name, "actor")},
        {R"({"actor":{}})", Typlex::DeserializeFlags::None, 0, ""},
        {"{}", kReportMissing, 4,
         MissingFieldLine("actors", name) + MissingFieldLine("constraints", name) +
             MissingFieldLine("controllers", name) + MissingFieldLine("prefabs", name)},
        {R"({"actors":{"rigid":[{"worldFromLocal":{}}]}})", kReportUnknown, 1,
         UnknownFieldLine("tavik::prefab::RigidActorPrefab", "worldFromLocal")},
        {R"({"prefabs":[{"loadedPrefab":{}}]})", kReportUnknown, 1,
         UnknownFieldLine("tavik::prefab::PrefabReference", "loadedPrefab")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        // A new scene for each row, so that nothing read for one row is still there for the next.
        ScenePrefab scene;
        const ReadResult read = ReadJsonPrinted(SceneType(), &scene, row.json, row.flags);
        EXPECT_EQ(read.issues, row.issues);
        EXPECT_EQ(read.printed, row.printed);
    }
}

TEST(PrefabReflection, EveryRecordRoundTrips) {
    // The rows hold bare pointers to these locals, which therefore have to outlive the loop below.
    const ScenePrefab scene = SampleScene();
    const PoseControllerPrefab controller = SampleController();
    const PrefabReference reference = SampleReference();
    const SceneParams settings = SampleSceneParams();
    struct Row {
        const Typlex::TypeInfo* type;
        // Untyped, so nothing checks that a sample fits the type beside it; a mixed-up row would
        // be read as the wrong record.
        const void* sample;
    };
    const Row rows[] = {
        {ScenePrefab::GetTypeInfo(), &scene},
        {PoseControllerPrefab::GetTypeInfo(), &controller},
        {PrefabReference::GetTypeInfo(), &reference},
        {SceneParams::GetTypeInfo(), &settings},
    };
    for (const Row& row : rows) {
        ExpectRoundTrips(*row.type, row.sample, kPrefabRoundTrip);
        // The default object covers what the samples leave out, such as absent optionals and empty
        // arrays.
        const auto byDefault = NewObject(*row.type);
        ExpectRoundTrips(*row.type, byDefault.get(), kPrefabRoundTrip);
    }
}

}  // namespace prefab_reflection_test
}  // namespace tavik::prefab::test
