/*
 * Compares the type information of the actor description records with hand-written expectations,
 * then reads, writes and copies the records through it. The early tests look at keys, base
 * classes, units and defaults; the later ones send filled samples through JSON and bytes. The
 * Sample functions build those records, and the articulated sample is also nested in larger ones.
 * A recurring concern is that run-time members inherited from the parameter structs, such as shape
 * handles, stay out of the serialized form. Key lists are compared in field order, while JSON text
 * is compared with its keys sorted.
 */
#include <tavik/prefab_actors.h>
#include <typlex/attribute.h>
#include <typlex/struct_type_info.h>

#include <string>
#include <vector>

#include "support/record_checks.h"

namespace tavik::prefab::test {

using namespace tavik::test;
namespace prefab_actors_reflection_test {

// The cast is unchecked, so `type` must be non-null and describe a struct.
const Typlex::StructTypeInfo& Struct(const Typlex::TypeInfo* type) {
    return static_cast<const Typlex::StructTypeInfo&>(*type);
}

// Returns the names in the order of `fields`, inherited ones included, so comparing the result
// with a list pins both the set of keys and their order.
std::vector<std::string> FieldKeys(const Typlex::TypeInfo* type) {
    std::vector<std::string> keys;
    for (const Typlex::FieldTypeInfo* field : Struct(type).fields) keys.push_back(field->name);
    return keys;
}

// `a` is taken by value, so the caller's list stays as it was and the extended copy is returned.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These keys close the list of each record that has a render model, which is why they are joined
// at the end.
const std::vector<std::string> kRenderModel = {"renderModel", "renderModelScale", "renderModelRotation",
                                               "renderModelTranslation"};

// Sets values that differ from the defaults, so that a field lost on the way shows up in the
// comparison. The rotation is a quarter turn about y with the real part last: sin 45° and cos 45°
// are both about 0.7071, and their squares add up to 1.
RigidActorPrefab SampleRigid() {
    RigidActorPrefab rigid;
    rigid.name = DynamicString("crate");
    rigid.layer = DynamicString("props");
    rigid.mass = 4.0f;
    rigid._comment = DynamicString("a box on the floor");
    rigid.shape = DynamicString("./shapes/crate.obj");
    rigid.scale = {2, 1, 0.5f};
    rigid.rotation = {0, 0.70710677f, 0, 0.70710677f};
    rigid.translation = {1, 2, 3};
    rigid.renderModel = DynamicString("crate_render.obj");
    return rigid;
}

// The name is a parameter because one test builds two soft actors and has to tell them apart.
// `useRecentering` is set to false against its default of true, so a dropped value would be
// noticed.
SoftActorPrefab SampleSoft(const char* name) {
    SoftActorPrefab soft;
    soft.name = DynamicString(name);
    soft.hasStress = false;
    soft.shape = DynamicString("./shapes/pad.tet.json");
    soft.colliderType = ColliderType::Sdf;
    soft.sdf.boundaryPaddingDist = 0.01f;
    soft.flowFile = DynamicString("pad.zz");
    soft.useRecentering = false;
    soft.shapeTranslation = {0, 0.5f, 0};
    return soft;
}

// Puts one element in each list and fills both optionals, so nested records are written too. The
// round-trip test takes the addresses of `joints[0]`, `links[0]` and the skin, so these must
// exist.
ArticulatedActorPrefab SampleArticulated() {
    ArticulatedActorPrefab arm;
    arm.name = DynamicString("arm");
    arm.scale = 0.5f;
    arm.translation = {0, 1, 0};
    arm.cycles.emplace_back();
    arm.cycles[0].childLink = 1;
    arm.joints.emplace_back();
    arm.joints[0].type = ArticulatedJointType::Revolute;
    arm.joints[0].axis = {0, 0, 1};
    arm.links.emplace_back();
    arm.links[0].name = DynamicString("base");
    arm.links[0].shape = DynamicString("base.obj");
    arm.links[0].shapeScale = {1, 2, 1};
    // The skin and the joint velocities are optional, so each has to be created before it is
    // accessed through `->`.
    arm.skin.emplace();
    arm.skin->shape = DynamicString("skin.obj");
    arm.jointVelocities.emplace();
    arm.jointVelocities->emplace_back(0.25f);
    return arm;
}

// Each row lists the inherited keys first and the record's own keys after them. "shape" appears
// once, although the rigid record and its base both have a member of that name, and run-time
// members such as `worldFromLocal` do not appear at all.
TEST(PrefabActorsReflection, RecordsHideRunTimeMembersOfTheirBases) {
    struct Row {
        const Typlex::TypeInfo* type;
        const Typlex::TypeInfo* base;  // null: no base
        const char* name;
        std::vector<std::string> keys;
    };
    const Row rows[] = {
        {RigidActorPrefab::GetTypeInfo(), RigidActorParams::GetTypeInfo(), "tavik::prefab::RigidActorPrefab",
         Join({"name",
               "layer",
               "colliderType",
               "isStatic",
               "contact",
               "sdf",
               "hasGravity",
               "density",
               "mass",
               "centerOfMass",
               "momentOfInertia",
               "boundaryElementType",
               "boundarySubsampling",
               "linearVelocity",
               "angularVelocity",
               "_comment",
               "shape",
               "shapeRotation",
               "shapeTranslation",
               "scale",
               "rotation",
               "translation"},
              kRenderModel)},
        {SoftActorPrefab::GetTypeInfo(), SoftActorParams::GetTypeInfo(), "tavik::prefab::SoftActorPrefab",
         Join({"name", "layer", "material", "contact", "hasGravity", "hasInertia", "hasStress", "boundaryElementType",
               "_comment", "shape", "colliderType", "sdf", "flow", "useRecentering", "shapeRotation",
               "shapeTranslation", "scale", "rotation", "translation"},
              kRenderModel)},
        {ArticulatedJointPrefab::GetTypeInfo(),
         ArticulatedJointParams::GetTypeInfo(),
         "tavik::prefab::ArticulatedJointPrefab",
         {"name", "type", "parentLinkFromJoint", "axis", "friction", "inertia", "minLimit", "maxLimit",
          "limitStiffness", "limitDamping"}},
        {ArticulatedLinkPrefab::GetTypeInfo(), ArticulatedLinkParams::GetTypeInfo(),
         "tavik::prefab::ArticulatedLinkPrefab",
         Join({"name", "parentLink", "parentJointFromLink", "layer", "colliderType", "contact", "hasGravity", "density",
               "mass", "centerOfMass", "momentOfInertia", "boundaryElementType", "boundarySubsampling", "shape",
               "shapeScale", "shapeRotation", "shapeTranslation"},
              kRenderModel)},
        {ArticulatedSkinPrefab::GetTypeInfo(), ArticulatedSkinParams::GetTypeInfo(),
         "tavik::prefab::ArticulatedSkinPrefab",
         Join({"layer", "contact", "boundaryElementType", "boundarySubsampling", "shape"}, kRenderModel)},
        {ArticulatedActorPrefab::GetTypeInfo(),
         nullptr,
         "tavik::prefab::ArticulatedActorPrefab",
         {"_comment", "name", "scale", "rotation", "translation", "cycles", "joints", "links", "skin",
          "jointVelocities"}},
        {SoftSkinnedActorPrefab::GetTypeInfo(),
         nullptr,
         "tavik::prefab::SoftSkinnedActorPrefab",
         {"_comment", "skeletonParams", "softParams", "softAttachLinks", "enableCollidingLinks", "hasGravity",
          "hasInertia", "hasStress"}},
        {ActorLists::GetTypeInfo(),
         nullptr,
         "tavik::prefab::ActorLists",
         {"_comment", "articulated", "rigid", "soft", "softSkinned"}},
    };
    for (const Row& row : rows) {
        // The checks below share the same source lines for each row, so the trace is what names
        // the failing record.
        SCOPED_TRACE(row.name);
        const Typlex::StructTypeInfo& info = Struct(row.type);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        // The records hold strings or lists, so their type information must not offer copying them
        // as raw memory.
        EXPECT_FALSE(info.IsMemCopySafe());
        if (row.base) {
            // Stops the test if the count is wrong, since the next line indexes the first base.
            ASSERT_EQ(info.baseClasses.size(), 1u);
            EXPECT_EQ(info.baseClasses[0], row.base);
        } else {
            EXPECT_TRUE(info.baseClasses.empty());
        }
        // The vectors must match in length and order, so a new, missing or moved field fails here
        // until the row is updated.
        EXPECT_EQ(FieldKeys(row.type), row.keys);
        // the shape of a description is a path, never a handle
        if (const Typlex::FieldTypeInfo* shape = info.FindField("shape")) {
            EXPECT_STREQ(shape->innerType->nameWithNamespace, "tavik::DynamicString");
        }
    }
}

// Only a selection of keys is tested per record. Positions carry the unit "m", while scales,
// rotations, paths and flags carry no attribute.
TEST(PrefabActorsReflection, UnitsOfOwnFields) {
    struct Row {
        const Typlex::TypeInfo* type;
        std::vector<std::string> metres;  // own fields in "m"; the other own fields carry no units
        std::vector<std::string> plain;
    };
    const Row rows[] = {
        {RigidActorPrefab::GetTypeInfo(),
         {"shapeTranslation", "translation", "renderModelTranslation"},
         {"_comment", "shape", "shapeRotation", "scale", "rotation", "renderModel", "renderModelScale",
          "renderModelRotation"}},
        {SoftActorPrefab::GetTypeInfo(),
         {"shapeTranslation", "translation", "renderModelTranslation"},
         {"_comment", "shape", "colliderType", "sdf", "flow", "useRecentering", "scale", "rotation"}},
        {ArticulatedLinkPrefab::GetTypeInfo(),
         {"shapeTranslation", "renderModelTranslation"},
         {"shape", "shapeScale", "shapeRotation", "renderModelScale"}},
        {ArticulatedSkinPrefab::GetTypeInfo(), {"renderModelTranslation"}, {"shape", "renderModel"}},
        {ArticulatedActorPrefab::GetTypeInfo(), {"translation"}, {"name", "scale", "rotation", "skin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type->nameWithNamespace);
        // Each listed key must exist in the record, because the result of `FindField` is
        // dereferenced without a check.
        for (const std::string& key : row.metres) {
            const auto* units =
                Typlex::FindAttributeOf<Typlex::Attribute_Units>(Struct(row.type).FindField(key)->attributes);
            ASSERT_NE(units, nullptr) << key;
            EXPECT_EQ(units->units, "m");
        }
        // The whole attribute list has to be empty here, so an attribute of another kind would
        // fail the check as well.
        for (const std::string& key : row.plain)
            EXPECT_TRUE(Struct(row.type).FindField(key)->attributes.empty()) << key;
    }
}

TEST(PrefabActorsReflection, Defaults) {
    const RigidActorPrefab rigid;
    const std::string json = ToJson(*RigidActorPrefab::GetTypeInfo(), &rigid);
    // Searches for fragments because the inherited fields are written too. The match is on exact
    // text, so a scale of 1 must be written as `1` and not `1.0`.
    for (const char* part : {R"("rotation":[0,0,0,1])", R"("scale":[1,1,1])", R"("shape":"")",
                             R"("translation":[0,0,0])", R"("renderModelScale":[1,1,1])"})
        EXPECT_NE(json.find(part), std::string::npos) << part;
    // An unset optional is left out entirely, unlike the plain string `shape`, which is written as
    // an empty text.
    EXPECT_EQ(json.find("_comment"), std::string::npos);
    EXPECT_EQ(json.find("worldFromLocal"), std::string::npos);

    const SoftActorPrefab soft;
    EXPECT_EQ(soft.colliderType, ColliderType::None);
    EXPECT_TRUE(soft.useRecentering);
    const std::string softJson = ToJson(*SoftActorPrefab::GetTypeInfo(), &soft);
    for (const char* part : {R"("colliderType":"None")", R"("flow":"")", R"("useRecentering":true)",
                             R"("resolutionMode":"MeanEdge")", R"("minGridResolution":[6,6,6])"})
        EXPECT_NE(softJson.find(part), std::string::npos) << part;

    const ArticulatedActorPrefab arm;
    // Compares the complete text. The keys come out sorted, not in field order; empty lists are
    // written as `[]`, and the three unset optionals (comment, skin and joint velocities) are
    // absent.
    EXPECT_EQ(ToJson(*ArticulatedActorPrefab::GetTypeInfo(), &arm),
              R"({"cycles":[],"joints":[],"links":[],"name":"","rotation":[0,0,0,1],"scale":1,)"
              R"("translation":[0,0,0]})");

    const SoftSkinnedActorPrefab skinned;
    EXPECT_FALSE(skinned.enableCollidingLinks || skinned.hasGravity || skinned.hasInertia || skinned.hasStress);
}

// Gives the handles non-zero values first, since a default handle could not show whether it had
// been written.
TEST(PrefabActorsReflection, ShapeHandlesStayOutOfJsonAndBytes) {
    RigidActorPrefab rigid = SampleRigid();
    // The cast is needed because `shape` on the record itself names the path string, which hides
    // the base's handle.
    static_cast<RigidActorParams&>(rigid).shape.value = 42;
    const Typlex::TypeInfo& type = *RigidActorPrefab::GetTypeInfo();
    RigidActorPrefab fromBytes;
    const std::vector<uint8_t> bytes = ToBytes(type, &rigid);
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    ASSERT_TRUE(type.DeserializeFromBytes(reader, &fromBytes));
    // The value 42 was not in the bytes, so the freshly built object keeps its default handle of 0
    // while the path below arrives intact.
    EXPECT_EQ(static_cast<RigidActorParams&>(fromBytes).shape.value, 0u);
    EXPECT_EQ(std::string_view(fromBytes.shape), "./shapes/crate.obj");
    EXPECT_EQ(ToJson(type, &fromBytes), ToJson(type, &rigid));

    SoftActorPrefab soft = SampleSoft("pad");
    // No cast is needed here: the record declares no member that hides `flowShape`.
    soft.flowShape.value = 3;
    EXPECT_EQ(ToJson(*SoftActorPrefab::GetTypeInfo(), &soft).find("flowShape"), std::string::npos);
    // The path itself is written, but under the key "flow", so the member's name must not turn up.
    EXPECT_EQ(ToJson(*SoftActorPrefab::GetTypeInfo(), &soft).find("flowFile"), std::string::npos);
}

// Reads small JSON texts into records and checks both the values and the number of reported
// issues. Some objects are used for several reads in a row, so later steps start from what earlier
// ones left.
TEST(PrefabActorsReflection, ReadingEntries) {
    // a rigid entry names its shape by path; a transform key is no field of the record
    RigidActorPrefab rigid;
    ReadResult read =
        ReadJsonPrinted(*RigidActorPrefab::GetTypeInfo(), &rigid,
                 R"({"shape":"box.obj","worldFromLocal":{"rotation":[0,0,1,0]},"rotation":[0,1,0,0]})", kReportUnknown);
    // The unknown object counts as a single issue. It is skipped as a whole, so its inner
    // "rotation" is not reported and does not end up in the record's own rotation, which becomes
    // {0, 1, 0, 0}.
    EXPECT_EQ(read.issues, 1);
    EXPECT_EQ(read.printed, UnknownFieldLine("tavik::prefab::RigidActorPrefab", "worldFromLocal"));
    EXPECT_EQ(std::string_view(rigid.shape), "box.obj");
    EXPECT_EQ(rigid.rotation, (Quaternion{0, 1, 0, 0}));
    EXPECT_EQ(rigid.worldFromLocal.rotation, Quaternion{});

    // the articulated scale is one number, the rigid one three
    ArticulatedActorPrefab arm;
    read = ReadJsonPrinted(*ArticulatedActorPrefab::GetTypeInfo(), &arm, R"({"scale":2})", kReportUnknown);
    EXPECT_EQ(read.issues, 0);
    EXPECT_EQ(arm.scale, 2.0f);
    read = ReadJsonPrinted(*RigidActorPrefab::GetTypeInfo(), &rigid, R"({"scale":[2,3,4]})", kReportUnknown);
    EXPECT_EQ(read.issues, 0);
    EXPECT_EQ(rigid.scale, (NdArray<float, 3>{2, 3, 4}));

    // "skin": null leaves no skin; "skin": {} gives a default one
    arm.skin.emplace();
    // Gives the skin a recognisable value, so that the read of null has something to drop.
    arm.skin->shape = DynamicString("old.obj");
    EXPECT_EQ(ReadJsonPrinted(*ArticulatedActorPrefab::GetTypeInfo(), &arm, R"({"skin":null})", kReportUnknown).issues, 0);
    EXPECT_FALSE(arm.skin);
    // The previous read left no skin, so the empty object alone has to bring one into being.
    EXPECT_EQ(ReadJsonPrinted(*ArticulatedActorPrefab::GetTypeInfo(), &arm, R"({"skin":{}})", kReportUnknown).issues, 0);
    ASSERT_TRUE(arm.skin);
    const ArticulatedSkinPrefab defaultSkin;
    EXPECT_EQ(ToJson(*ArticulatedSkinPrefab::GetTypeInfo(), &*arm.skin),
              ToJson(*ArticulatedSkinPrefab::GetTypeInfo(), &defaultSkin));

    // the soft actor's flow file is read from "flow"
    SoftActorPrefab soft;
    // Both keys carry different paths. The result "a.zz" together with one issue shows that only
    // "flow" reaches the member.
    read = ReadJsonPrinted(*SoftActorPrefab::GetTypeInfo(), &soft, R"({"flow":"a.zz","flowFile":"b.zz"})", kReportUnknown);
    EXPECT_EQ(read.issues, 1);
    EXPECT_EQ(read.printed, UnknownFieldLine("tavik::prefab::SoftActorPrefab", "flowFile"));
    EXPECT_EQ(std::string_view(soft.flowFile), "a.zz");
}

TEST(PrefabActorsReflection, MissingKeysAreReportedOnlyWhenAsked) {
    ArticulatedActorPrefab arm = SampleArticulated();
    const Typlex::TypeInfo& type = *ArticulatedActorPrefab::GetTypeInfo();
    // Kept to show at the end that neither read changed a field whose key was absent.
    const std::string before = ToJson(type, &arm);
    ReadResult read = ReadJsonPrinted(type, &arm, "{}", kReportUnknown);
    EXPECT_EQ(read.issues, 0);
    read = ReadJsonPrinted(type, &arm, "{}", kReportMissing);
    const char* name = "tavik::prefab::ArticulatedActorPrefab";
    // The record has ten fields; without the three optional ones, seven remain to be reported.
    EXPECT_EQ(read.issues, 7);  // the optional comment, skin and velocities are never missing
    // The messages follow the field order, starting with "name" because "_comment" is skipped, and
    // not the sorted order of the JSON output.
    EXPECT_EQ(read.printed, MissingFieldLine("name", name) + MissingFieldLine("scale", name) +
                                MissingFieldLine("rotation", name) + MissingFieldLine("translation", name) +
                                MissingFieldLine("cycles", name) + MissingFieldLine("joints", name) +
                                MissingFieldLine("links", name));
    EXPECT_EQ(ToJson(type, &arm), before);
}

// Builds the samples from the inside out, so that the last one, the actor lists, contains a copy
// of each kind of actor.
TEST(PrefabActorsReflection, EveryRecordRoundTrips) {
    const RigidActorPrefab rigid = SampleRigid();
    const SoftActorPrefab soft = SampleSoft("pad");
    const ArticulatedActorPrefab arm = SampleArticulated();
    SoftSkinnedActorPrefab skinned;
    skinned._comment = DynamicString("hand");
    // Copies the whole articulated sample, which puts its lists and optionals one level deeper.
    skinned.skeletonParams = arm;
    skinned.softParams.emplace_back(SampleSoft("palm"));
    skinned.softAttachLinks.emplace_back(DynamicString("base"));
    skinned.hasInertia = true;
    ActorLists lists;
    lists._comment = DynamicString("everything");
    lists.rigid.emplace_back(rigid);
    lists.soft.emplace_back(soft);
    lists.articulated.emplace_back(arm);
    lists.softSkinned.emplace_back(skinned);

    // The sample is untyped, so `type` must describe exactly the object it points to. The rows own
    // nothing and rely on the locals above outliving the loop.
    struct Row {
        const Typlex::TypeInfo* type;
        const void* sample;
    };
    const Row rows[] = {
        {RigidActorPrefab::GetTypeInfo(), &rigid},
        {SoftActorPrefab::GetTypeInfo(), &soft},
        {ArticulatedJointPrefab::GetTypeInfo(), &arm.joints[0]},
        {ArticulatedLinkPrefab::GetTypeInfo(), &arm.links[0]},
        {ArticulatedSkinPrefab::GetTypeInfo(), &*arm.skin},
        {ArticulatedActorPrefab::GetTypeInfo(), &arm},
        {SoftSkinnedActorPrefab::GetTypeInfo(), &skinned},
        {ActorLists::GetTypeInfo(), &lists},
    };
    for (const Row& row : rows) {
        ExpectRoundTrips(*row.type, row.sample, kPrefabRoundTrip);
        // The default object covers the opposite case to the samples: empty lists, empty strings
        // and unset optionals.
        const auto byDefault = NewObject(*row.type);
        ExpectRoundTrips(*row.type, byDefault.get(), kPrefabRoundTrip);
        // copies through the type info are deep and equal
        const auto copy =
            std::shared_ptr<void>(row.type->Clone(row.sample), [type = row.type](void* o) { type->Delete(o); });
        // The copy is an untyped pointer, so its deleter goes back through the type information
        // that cloned it.
        EXPECT_EQ(ToJson(*row.type, copy.get()), ToJson(*row.type, row.sample));
    }
}

}  // namespace prefab_actors_reflection_test
}  // namespace tavik::prefab::test
