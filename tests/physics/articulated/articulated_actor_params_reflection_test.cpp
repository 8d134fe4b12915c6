/*
 * Holds the run-time type descriptions of the articulated parameter records to exact expectations:
 * their field layout, the JSON they write and what loading JSON does to them. The records are
 * passed as a TypeInfo plus an untyped address, so each description has to be paired with an
 * object of its own type. Expected field lists and log texts are compared whole, which means that
 * renaming, retyping or reordering a field needs the tables here changed with it. The tests share
 * no state and can run in any order.
 */
#include <world/actor_params_reflection.h>
#include <tavik/articulated_actor_params.h>

#include <typlex/struct_type_info.h>

#include "support/record_checks.h"

#include <functional>
#include <string>
#include <vector>

namespace articulated_actor_params_reflection_test {

using tavik::ArticulatedCycleJointParams;
using tavik::ArticulatedJointFrictionParams;
using tavik::ArticulatedJointParams;
using tavik::ArticulatedJointType;
using tavik::ArticulatedLinkParams;
using tavik::ArticulatedSkinParams;
using tavik::PoseTrackingParams;
using tavik::test::ExpectRoundTrips;
using tavik::test::ToJson;

TEST(ArticulatedActorParamsReflection, RecordLayouts) {
    const struct {
        const Typlex::TypeInfo* type;
        const char* name;
        // The three records expected to be false each hold a DynamicString. The three expected to
        // be true hold only floats, int32 indices and a transform.
        bool memCopySafe;
        // One "name:type" text per field, with the unit in brackets where the field has one, as in
        // "mass:std::optional<float>[kg]". The lists are compared as vectors, so the order of
        // fields counts too.
        std::vector<std::string> fields;
    } records[] = {
        {ArticulatedLinkParams::GetTypeInfo(),
         "tavik::ArticulatedLinkParams",
         false,
         {"name:tavik::DynamicString", "parentLink:int32", "parentJointFromLink:tavik::TransformRT",
          "shape:tavik::ShapeHandle", "layer:tavik::DynamicString", "colliderType:tavik::ColliderType",
          "contact:tavik::ContactParams", "hasGravity:bool", "density:std::optional<float>[kg/m^3]",
          "mass:std::optional<float>[kg]", "centerOfMass:std::optional<tavik::NdArray<float,3>>[m]",
          "momentOfInertia:std::optional<tavik::NdArray<float,6>>[kg*m^2]",
          "boundaryElementType:tavik::ActorBoundaryElementType",
          "boundarySubsampling:std::optional<tavik::BoundarySubsamplingParams>"}},
        {ArticulatedJointParams::GetTypeInfo(),
         "tavik::ArticulatedJointParams",
         false,
         {"name:tavik::DynamicString", "type:tavik::ArticulatedJointType", "parentLinkFromJoint:tavik::TransformRT",
          "axis:tavik::NdArray<float,3>", "friction:tavik::ArticulatedJointFrictionParams",
          "inertia:std::optional<float>", "minLimit:std::optional<tavik::NdArray<float,3>>",
          "maxLimit:std::optional<tavik::NdArray<float,3>>", "limitStiffness:float", "limitDamping:float"}},
        {ArticulatedJointFrictionParams::GetTypeInfo(),
         "tavik::ArticulatedJointFrictionParams",
         true,
         {"viscous:float", "coulomb:float", "falloffVel:float", "stictionExtra:float", "stribeckVel:float"}},
        {ArticulatedCycleJointParams::GetTypeInfo(),
         "tavik::ArticulatedCycleJointParams",
         true,
         {"parentLink:int32", "childLink:int32", "jointFromChildLink:tavik::TransformRT", "stiffness:float"}},
        {ArticulatedSkinParams::GetTypeInfo(),
         "tavik::ArticulatedSkinParams",
         false,
         {"shape:tavik::ShapeHandle", "layer:tavik::DynamicString", "contact:tavik::ContactParams",
          "boundaryElementType:tavik::ActorBoundaryElementType",
          "boundarySubsampling:std::optional<tavik::BoundarySubsamplingParams>"}},
        {PoseTrackingParams::GetTypeInfo(),
         "tavik::PoseTrackingParams",
         true,
         {"stiffness:float", "damping:float", "saturation:float"}},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.name);
        EXPECT_STREQ(record.type->nameWithNamespace, record.name);
        EXPECT_EQ(record.type->IsMemCopySafe(), record.memCopySafe);
        // The cast is unchecked, so a row added to this table must describe a struct.
        EXPECT_TRUE(static_cast<const Typlex::StructTypeInfo*>(record.type)->baseClasses.empty());
        EXPECT_EQ(tavik::test::FieldList(*record.type), record.fields);
    }
    // The name of an array type is built around the full name of its element, namespace included.
    EXPECT_STREQ(TyplexTypeTraits<tavik::DynamicArray<ArticulatedCycleJointParams>>::GetTypeInfo()->nameWithNamespace,
                 "tavik::DynamicArray<tavik::ArticulatedCycleJointParams>");
    EXPECT_STREQ(TyplexTypeTraits<tavik::DynamicArray<PoseTrackingParams>>::GetTypeInfo()->nameWithNamespace,
                 "tavik::DynamicArray<tavik::PoseTrackingParams>");
}

TEST(ArticulatedActorParamsReflection, DefaultJson) {
    // Keys come out in alphabetical order, not in the order of the layout table. The unset
    // optionals inertia, minLimit and maxLimit are left out altogether instead of being written as
    // null. The float 0.001f is printed with its value widened to double, hence
    // 0.0010000000474974513.
    const ArticulatedJointParams joint;
    EXPECT_EQ(ToJson(*ArticulatedJointParams::GetTypeInfo(), &joint),
              R"({"axis":[0,0,0],"friction":{"coulomb":0,"falloffVel":0.0010000000474974513,"stictionExtra":0,)"
              R"("stribeckVel":0,"viscous":0},"limitDamping":0,"limitStiffness":100,"name":"",)"
              R"("parentLinkFromJoint":{"rotation":[0,0,0,1],"translation":[0,0,0]},"type":"Invalid"})");
    // Both link indices start at -1, so a cycle joint is not usable until its two links are
    // chosen.
    const ArticulatedCycleJointParams cycle;
    EXPECT_EQ(ToJson(*ArticulatedCycleJointParams::GetTypeInfo(), &cycle),
              R"({"childLink":-1,"jointFromChildLink":{"rotation":[0,0,0,1],"translation":[0,0,0]},)"
              R"("parentLink":-1,"stiffness":50000})");
    const PoseTrackingParams tracking;
    EXPECT_EQ(ToJson(*PoseTrackingParams::GetTypeInfo(), &tracking), R"({"damping":0,"saturation":-1,"stiffness":0})");

    // The link text is checked in pieces. With alphabetical keys, boundarySubsampling and
    // centerOfMass would stand between boundaryElementType and colliderType, so finding those two
    // side by side also shows that the unset optionals are not written.
    const ArticulatedLinkParams link;
    const std::string linkJson = ToJson(*ArticulatedLinkParams::GetTypeInfo(), &link);
    EXPECT_NE(linkJson.find(R"("boundaryElementType":"P1Q3","colliderType":"Auto")"), std::string::npos) << linkJson;
    EXPECT_NE(linkJson.find(R"("parentLink":-1)"), std::string::npos) << linkJson;
    const ArticulatedSkinParams skin;
    const std::string skinJson = ToJson(*ArticulatedSkinParams::GetTypeInfo(), &skin);
    // Position 0 ties the match to the start of the text, and contact following directly shows
    // that the unset boundarySubsampling is absent.
    EXPECT_EQ(skinJson.find(R"({"boundaryElementType":"P1Q3","contact":{)"), 0u) << skinJson;
    // Compares everything from the brace that closes contact to the end, so the contents of
    // contact stay out of this test. If the searched text is absent, find returns npos and substr
    // throws, which also fails the test.
    EXPECT_EQ(skinJson.substr(skinJson.find("},\"layer\"")), R"(},"layer":"","shape":{"value":0}})");
}

TEST(ArticulatedActorParamsReflection, RoundTripsOfEveryRecord) {
    ArticulatedLinkParams link;
    link.name = "forearm";
    link.parentLink = 2;
    // The rotation is given as x, y, z, w and is of unit length: 0.36 + 0.64 = 1.
    link.parentJointFromLink = {{0.6f, 0.0f, 0.0f, 0.8f}, {0.0f, 0.0f, 0.5f}};
    link.shape.value = 11;
    link.layer = "arm";
    link.colliderType = tavik::ColliderType::Mesh;
    link.contact.penaltyCoefficient = 1e6f;
    link.hasGravity = false;
    // Density and mass are both set so that both optionals get written. Validate refuses that pair
    // on a link with a shape, but nothing in this test validates.
    link.density = 800.0f;
    link.mass = 1.5f;
    link.centerOfMass = tavik::NdArray<float, 3>{0.0f, 0.1f, 0.2f};
    link.momentOfInertia = tavik::NdArray<float, 6>{1, 1, 1, 0, 0, 0};
    link.boundaryElementType = tavik::ActorBoundaryElementType::ExperimentalP1Q16;
    link.boundarySubsampling =
        tavik::BoundarySubsamplingParams{0.3f, tavik::BoundarySubsamplingStrategy::UniformProbability};

    ArticulatedJointParams joint;
    joint.name = "elbow";
    joint.type = ArticulatedJointType::Revolute;
    joint.parentLinkFromJoint.translation = {0.0f, 1.0f, 0.0f};
    joint.axis = {0.0f, 0.0f, 1.0f};
    // The values follow declaration order: viscous, coulomb, falloffVel, stictionExtra,
    // stribeckVel. The third is 0.05 because falloffVel already defaults to 0.001.
    joint.friction = {0.1f, 0.2f, 0.05f, 0.3f, 0.4f};
    joint.inertia = 0.01f;
    joint.minLimit = tavik::NdArray<float, 3>{-1.5f, 0.0f, 0.0f};
    joint.maxLimit = tavik::NdArray<float, 3>{1.5f, 0.0f, 0.0f};
    joint.limitStiffness = 250.0f;
    joint.limitDamping = 3.0f;

    ArticulatedCycleJointParams cycle;
    cycle.parentLink = 0;
    cycle.childLink = 4;
    cycle.jointFromChildLink.rotation = {0.0f, 0.0f, 0.6f, 0.8f};
    cycle.stiffness = 1000.0f;

    ArticulatedSkinParams skin;
    skin.shape.value = 99;
    skin.layer = "skin";
    skin.contact.objScale = 0.5f;
    skin.boundaryElementType = tavik::ActorBoundaryElementType::P1Q6;
    // An optional that is set but holds default contents, to go with the link's, whose contents
    // are chosen.
    skin.boundarySubsampling = tavik::BoundarySubsamplingParams{};

    // A saturation of 0 is a real change here, since the default is -1.
    const PoseTrackingParams tracking{10.0f, 2.0f, 0.0f};
    tavik::DynamicArray<PoseTrackingParams> trackingList;
    trackingList.emplace_back(tracking);
    // A default element after a filled one, so the array is tried with elements that differ.
    trackingList.emplace_back(PoseTrackingParams{});
    tavik::DynamicArray<ArticulatedCycleJointParams> cycles;
    cycles.emplace_back(cycle);

    // The lambdas capture the samples by reference, so they have to run while those locals are
    // alive. Each row names the type once more, and it must match the address given beside it.
    const std::function<void()> rows[] = {
        [&] { ExpectRoundTrips(*ArticulatedLinkParams::GetTypeInfo(), &link); },
        [&] { ExpectRoundTrips(*ArticulatedJointParams::GetTypeInfo(), &joint); },
        [&] { ExpectRoundTrips(*ArticulatedJointFrictionParams::GetTypeInfo(), &joint.friction); },
        [&] { ExpectRoundTrips(*ArticulatedCycleJointParams::GetTypeInfo(), &cycle); },
        [&] { ExpectRoundTrips(*ArticulatedSkinParams::GetTypeInfo(), &skin); },
        [&] { ExpectRoundTrips(*PoseTrackingParams::GetTypeInfo(), &tracking); },
        [&] { ExpectRoundTrips(*TyplexTypeTraits<decltype(trackingList)>::GetTypeInfo(), &trackingList); },
        [&] { ExpectRoundTrips(*TyplexTypeTraits<decltype(cycles)>::GetTypeInfo(), &cycles); },
    };
    for (const auto& row : rows) row();

    // every field of the link and joint samples differs from its default, so a field dropped on
    // the way shows
    const ArticulatedLinkParams defaultLink;
    const ArticulatedJointParams defaultJoint;
    // The addresses lose their type here, so entry i must describe the same record as entry i of
    // types below. A swapped pair would read fields at the wrong offsets.
    const std::pair<const void*, const void*> samples[] = {{&link, &defaultLink}, {&joint, &defaultJoint}};
    const Typlex::TypeInfo* types[] = {ArticulatedLinkParams::GetTypeInfo(), ArticulatedJointParams::GetTypeInfo()};
    // Fields are compared through their own JSON text, which works for any field type without an
    // equality operator. A field newly added to one of these two records fails here until its
    // sample is given a value other than the default.
    for (size_t i = 0; i < 2; ++i)
        for (const Typlex::FieldTypeInfo* field : static_cast<const Typlex::StructTypeInfo*>(types[i])->fields)
            EXPECT_NE(ToJson(*field->innerType, field->GetFieldPtr(samples[i].first)),
                      ToJson(*field->innerType, field->GetFieldPtr(samples[i].second)))
                << field->name;
}

TEST(ArticulatedActorParamsReflection, MissingAndUnknownFieldsFollowTheFlags) {
    // "limit" is no field of the joint, and friction gives only viscous, so one input serves for
    // both unknown and missing fields, nested ones included.
    const std::string json = R"({"type":"Prismatic","axis":[1,0,0],"friction":{"viscous":2},"limit":1})";
    const struct {
        Typlex::DeserializeFlags flags;
        // Equals the number of lines logged. For missing fields that is 8: four of the joint and
        // four of its friction. The absent optionals inertia, minLimit and maxLimit are not
        // counted.
        int issues;
        std::string printed;
    } cases[] = {
        {Typlex::DeserializeFlags::None, 0, ""},
        {Typlex::DeserializeFlags::ReportUnknownFields, 1,
         "[Typlex] JSON data for object [tavik::ArticulatedJointParams] contains unknown field name [limit]. It may "
         "be a typo or it may be a field that was removed from the code. Please correct the JSON file or resave it. "
         "When resaved, any unsupported fields will be lost.\n"},
        {Typlex::DeserializeFlags::ReportMissingFields, 8,
         "[Typlex] Missing json field 'name' in tavik::ArticulatedJointParams object\n"
         "[Typlex] Missing json field 'parentLinkFromJoint' in tavik::ArticulatedJointParams object\n"
         "[Typlex] Missing json field 'coulomb' in tavik::ArticulatedJointFrictionParams object\n"
         "[Typlex] Missing json field 'falloffVel' in tavik::ArticulatedJointFrictionParams object\n"
         "[Typlex] Missing json field 'stictionExtra' in tavik::ArticulatedJointFrictionParams object\n"
         "[Typlex] Missing json field 'stribeckVel' in tavik::ArticulatedJointFrictionParams object\n"
         "[Typlex] Missing json field 'limitStiffness' in tavik::ArticulatedJointParams object\n"
         "[Typlex] Missing json field 'limitDamping' in tavik::ArticulatedJointParams object\n"},
    };
    for (const auto& c : cases) {
        // A fresh joint for each case, so the defaults checked below cannot come from an earlier
        // load.
        ArticulatedJointParams joint;
        int issues = 0;
        const std::string printed = tavik::test::CaptureLog([&] {
            Typlex::detail::LoadFromJsonString(&joint, *ArticulatedJointParams::GetTypeInfo(), json, c.flags, issues);
        });
        EXPECT_EQ(issues, c.issues);
        EXPECT_EQ(printed, c.printed);
        // The flags change only what is reported; the loaded values are the same in all three
        // cases.
        EXPECT_EQ(joint.type, ArticulatedJointType::Prismatic);
        EXPECT_EQ(joint.axis, (tavik::NdArray<float, 3>{1.0f, 0.0f, 0.0f}));
        EXPECT_EQ(joint.friction.viscous, 2.0f);
        // Fields absent from the JSON end up at their defaults, also inside an object that is
        // given in part: friction has viscous 2 but still falloffVel 0.001.
        EXPECT_EQ(joint.friction.falloffVel, 0.001f);
        EXPECT_EQ(joint.limitStiffness, 100.0f);
    }
}

}  // namespace articulated_actor_params_reflection_test
