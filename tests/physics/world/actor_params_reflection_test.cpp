/*
 * Checks the reflection records of the rigid actor, soft actor and boundary subsampling
 * parameters. It pins their field lists and default JSON, then follows values through reading,
 * writing, cloning and the filling of empty optionals. StructInfo turns a general type record into
 * a struct record for the tests that look at single fields. The expected texts spell out field
 * names, types, units and defaults, so a change to a record has to be matched here.
 */
#include <world/actor_params_reflection.h>

#include <typlex/optional_type_info.h>
#include <typlex/struct_type_info.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace actor_params_reflection_test {

using tavik::ActorBoundaryElementType;
using tavik::BoundarySubsamplingParams;
using tavik::BoundarySubsamplingStrategy;
using tavik::ColliderType;
using tavik::RigidActorParams;
using tavik::SoftActorParams;
using tavik::test::ExpectRoundTrips;
using tavik::test::ToJson;

// The core type is checked first because the static_cast itself would accept any type record.
const Typlex::StructTypeInfo& StructInfo(const Typlex::TypeInfo* type) {
    EXPECT_EQ(type->coreType, Typlex::CT_struct);
    return static_cast<const Typlex::StructTypeInfo&>(*type);
}

TEST(ActorParamsReflection, RecordLayouts) {
    const struct {
        const Typlex::TypeInfo* type;
        const char* name;
        // True only for the subsampling record, which is just a float and an enum. The actor
        // records hold strings and a shape handle with a shared token, which a byte copy would not
        // duplicate properly.
        bool memCopySafe;
        // Each entry reads "name:type", followed by the unit in brackets where the field has one.
        // The order counts, since the whole list is compared at once.
        std::vector<std::string> fields;
    } records[] = {
        {RigidActorParams::GetTypeInfo(),
         "tavik::RigidActorParams",
         false,
         {"name:tavik::DynamicString", "layer:tavik::DynamicString", "shape:tavik::ShapeHandle",
          "worldFromLocal:tavik::TransformRT", "colliderType:tavik::ColliderType", "isStatic:bool",
          "contact:tavik::ContactParams", "sdf:tavik::GridSdfParams", "hasGravity:bool",
          "density:std::optional<float>[kg/m^3]", "mass:std::optional<float>[kg]",
          "centerOfMass:std::optional<tavik::NdArray<float,3>>[m]",
          "momentOfInertia:std::optional<tavik::NdArray<float,6>>[kg*m^2]",
          "boundaryElementType:tavik::ActorBoundaryElementType",
          "boundarySubsampling:std::optional<tavik::BoundarySubsamplingParams>",
          "linearVelocity:std::optional<tavik::NdArray<float,3>>[m/s]",
          "angularVelocity:std::optional<tavik::NdArray<float,3>>[rad/s]"}},
        {SoftActorParams::GetTypeInfo(),
         "tavik::SoftActorParams",
         false,
         {"name:tavik::DynamicString", "layer:tavik::DynamicString", "worldFromLocal:tavik::TransformRT",
          "shape:tavik::ShapeHandle", "material:tavik::SoftMaterialParams", "contact:tavik::ContactParams",
          "hasGravity:bool", "hasInertia:bool", "hasStress:bool",
          "boundaryElementType:tavik::ActorBoundaryElementType"}},
        {BoundarySubsamplingParams::GetTypeInfo(),
         "tavik::BoundarySubsamplingParams",
         true,
         {"subsamplingDensity:float", "strategy:tavik::BoundarySubsamplingStrategy"}},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.name);
        const Typlex::StructTypeInfo& info = StructInfo(record.type);
        EXPECT_STREQ(info.nameWithNamespace, record.name);
        EXPECT_EQ(info.IsMemCopySafe(), record.memCopySafe);
        EXPECT_TRUE(info.baseClasses.empty());
        EXPECT_EQ(tavik::test::FieldList(info), record.fields);
    }
}

TEST(ActorParamsReflection, DefaultJson) {
    // Numbers are written as the float widened to double, so 0.01f appears as
    // 0.0099999997764825821. Keys come out in alphabetical order, not in the order of declaration.
    const std::string contact =
        R"("contact":{"collidingPenaltyLengthScale":1,"coulombFrictionCoefficient":0.5,"distanceErrorBound":0,)"
        R"("frictionFalloffVel":0.0099999997764825821,"frictionWithColliderNormal":true,"maxAlignmentNormals":0,)"
        R"("normalViscousDampingCoefficient":0,"objScale":1,"penaltyCoefficient":1000000000,)"
        R"("penaltySmoothingHalfDistance":0.004999999888241291,"penaltyThresholdDefault":0.0010000000474974513,)"
        R"("penaltyThresholdExtraPadding":0,"viscousFrictionCoefficient":0})";
    const RigidActorParams rigid;
    const std::string rigidJson = ToJson(*RigidActorParams::GetTypeInfo(), &rigid);
    // The empty optionals, such as density and mass, are left out of the text altogether instead
    // of being written as null.
    EXPECT_EQ(rigidJson, R"({"boundaryElementType":"P1Q3","colliderType":"Auto",)" + contact +
                             R"(,"hasGravity":true,"isStatic":false,"layer":"","name":"",)"
                             R"("sdf":{"boundaryPaddingDist":0.004999999888241291,"minGridResolution":[6,6,6],)"
                             R"("resolutionDelta":[0.25,0.25,0.25],"resolutionMode":"MeanEdge"},"shape":{"value":0},)"
                             R"("worldFromLocal":{"rotation":[0,0,0,1],"translation":[0,0,0]}})");

    const SoftActorParams soft;
    const std::string softJson = ToJson(*SoftActorParams::GetTypeInfo(), &soft);
    // For the soft actor only fragments are compared, so its material defaults can change without
    // touching this test.
    EXPECT_NE(softJson.find(R"("boundaryElementType":"P1Q3")"), std::string::npos) << softJson;
    // The three flags can be matched as one piece because alphabetical order puts them next to
    // each other.
    EXPECT_NE(softJson.find(R"("hasGravity":true,"hasInertia":true,"hasStress":true)"), std::string::npos);
    EXPECT_NE(softJson.find(R"("material":{"activeNeoHookean":)"), std::string::npos);

    const BoundarySubsamplingParams subsampling;
    EXPECT_EQ(ToJson(*BoundarySubsamplingParams::GetTypeInfo(), &subsampling),
              R"({"strategy":"UniformProbability","subsamplingDensity":1})");
}

TEST(ActorParamsReflection, DefaultNameOfTheBoundaryElementReads) {
    RigidActorParams rigid;
    // P1Q6 is neither the alias target nor the default of a new record, so only a real read can
    // turn it into P1Q3.
    rigid.boundaryElementType = ActorBoundaryElementType::P1Q6;
    int issues = 0;
    Typlex::detail::LoadFromJsonString(&rigid, *RigidActorParams::GetTypeInfo(), R"({"boundaryElementType":"Default"})",
                                       Typlex::DeserializeFlags::None, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(rigid.boundaryElementType, ActorBoundaryElementType::P1Q3);
}

TEST(ActorParamsReflection, RoundTripsOfEveryRecord) {
    RigidActorParams rigid;
    rigid.name = "crate";
    rigid.layer = "props";
    rigid.shape.value = 9;
    // The rotation comes first, then the translation. The quaternion has unit length: 0.6 * 0.6 +
    // 0.8 * 0.8 = 1.
    rigid.worldFromLocal = {{0.0f, 0.6f, 0.0f, 0.8f}, {1.0f, 2.0f, 3.0f}};
    rigid.colliderType = ColliderType::Sdf;
    rigid.isStatic = true;
    rigid.contact.coulombFrictionCoefficient = 0.25f;
    rigid.sdf.resolutionMode = tavik::GridSdfResolutionMode::LargestAxis;
    rigid.hasGravity = false;
    // This optional and the ones below are empty by default, so giving them a value is enough to
    // make them differ from a new record.
    rigid.density = 500.0f;
    rigid.mass = 2.5f;
    rigid.centerOfMass = tavik::NdArray<float, 3>{0.5f, -1.0f, 0.0f};
    rigid.momentOfInertia = tavik::NdArray<float, 6>{1, 2, 3, 0.5f, 0.25f, 0.125f};
    rigid.boundaryElementType = tavik::ActorBoundaryElementType::ExperimentalP1Q12;
    rigid.boundarySubsampling = BoundarySubsamplingParams{0.5f, BoundarySubsamplingStrategy::AreaProportional};
    rigid.linearVelocity = tavik::NdArray<float, 3>{1.0f, 0.0f, -2.0f};
    rigid.angularVelocity = tavik::NdArray<float, 3>{0.0f, 3.0f, 0.0f};

    SoftActorParams soft;
    soft.name = "jelly";
    soft.layer = "soft";
    soft.worldFromLocal.translation = {0.0f, 5.0f, 0.0f};
    soft.shape.value = 77;
    soft.material.type = tavik::SoftMaterialType::Arap;
    soft.material.arap.stiffness = 42.0f;
    soft.contact.objScale = 2.0f;
    soft.hasGravity = false;
    soft.hasInertia = false;
    soft.hasStress = false;
    soft.boundaryElementType = tavik::ActorBoundaryElementType::P1Q1;

    // 0.125 and AreaProportional both differ from the defaults 1 and UniformProbability.
    const BoundarySubsamplingParams subsampling{0.125f, BoundarySubsamplingStrategy::AreaProportional};

    // The lambdas put three different record types into one list. They hold references to the
    // samples above, which must stay alive until the rows have run.
    const std::function<void()> rows[] = {
        [&] { ExpectRoundTrips(*RigidActorParams::GetTypeInfo(), &rigid); },
        [&] { ExpectRoundTrips(*SoftActorParams::GetTypeInfo(), &soft); },
        [&] { ExpectRoundTrips(*BoundarySubsamplingParams::GetTypeInfo(), &subsampling); },
    };
    for (const auto& row : rows) row();

    // every field of the samples differs from its default, so a field dropped on the way shows
    const RigidActorParams rigidDefaults;
    // Walks the fields of the rigid record and compares the JSON of each one in the sample with
    // that in a new record. A field added to RigidActorParams fails here until the sample above
    // gives it a value that is not its default.
    for (const Typlex::FieldTypeInfo* field : StructInfo(RigidActorParams::GetTypeInfo()).fields) {
        EXPECT_NE(ToJson(*field->innerType, field->GetFieldPtr(&rigid)),
                  ToJson(*field->innerType, field->GetFieldPtr(&rigidDefaults)))
            << field->name;
    }
}

TEST(ActorParamsReflection, SubsamplingReadIntoAnEmptyOptionalKeepsTheDefaultDensity) {
    RigidActorParams rigid;
    int issues = 0;
    // The text names only the strategy. The optional is empty beforehand, so its inner value has
    // to be made with its own defaults before the strategy is read into it; the density is then 1
    // and not 0.
    Typlex::detail::LoadFromJsonString(&rigid, *RigidActorParams::GetTypeInfo(),
                                       R"({"boundarySubsampling":{"strategy":"AreaProportional"}})",
                                       Typlex::DeserializeFlags::None, issues);
    EXPECT_EQ(issues, 0);
    // This must stop the test on failure, as the lines below dereference the optional.
    ASSERT_TRUE(rigid.boundarySubsampling.has_value());
    EXPECT_EQ(rigid.boundarySubsampling->subsamplingDensity, 1.0f);
    EXPECT_EQ(rigid.boundarySubsampling->strategy, BoundarySubsamplingStrategy::AreaProportional);
}

TEST(ActorParamsReflection, EngagingEmptyOptionalsMakesInnerDefaults) {
    RigidActorParams rigid;
    const Typlex::StructTypeInfo& info = StructInfo(RigidActorParams::GetTypeInfo());
    // Looks up a field by name, makes sure that its optional holds a value and returns the address
    // of that value. The name must belong to an optional field of the record, since the result of
    // FindField is used at once.
    const auto engage = [&](const char* name) {
        const Typlex::FieldTypeInfo* field = info.FindField(name);
        EXPECT_EQ(field->innerType->coreType, Typlex::CT_optional);
        return static_cast<const Typlex::OptionalTypeInfo*>(field->innerType)
            ->EnsureOptionalValue(field->GetFieldPtr(&rigid));
    };
    // The returned address is that of the value inside the record's own optional, not of a
    // separate object.
    EXPECT_EQ(engage("centerOfMass"), &*rigid.centerOfMass);
    EXPECT_EQ(*rigid.centerOfMass, (tavik::NdArray<float, 3>{0.0f, 0.0f, 0.0f}));
    engage("density");
    // An empty optional never equals a plain value, so this also proves that density is now
    // engaged.
    EXPECT_EQ(rigid.density, 0.0f);
    engage("boundarySubsampling");
    // A struct gets the defaults of its members, here density 1, whereas the bare float above
    // starts at 0.
    EXPECT_EQ(rigid.boundarySubsampling->subsamplingDensity, 1.0f);
    EXPECT_EQ(rigid.boundarySubsampling->strategy, BoundarySubsamplingStrategy::UniformProbability);
    // Mass was not engaged, which shows that filling one optional leaves the others alone.
    EXPECT_FALSE(rigid.mass.has_value());
}

TEST(ActorParamsReflection, CopiesShareTheShapeAndKeepTheStringAllocator) {
    // Declared outside the inner block so that it outlives the strings, which still need it when
    // they are destroyed at the end of that block.
    tavik::test::CountingAllocator allocator;
    {
        // strings made on the allocator in place: assignment would keep their default allocator
        RigidActorParams rigid;
        // The member does not exist between this line and the next, so the pair must stay
        // together; the same goes for the layer below.
        std::destroy_at(&rigid.name);
        std::construct_at(&rigid.name, "a name too long for the small-string buffer", &allocator);
        std::destroy_at(&rigid.layer);
        std::construct_at(&rigid.layer, "a layer too long for the small-string buffer", &allocator);
        // Confirms the setup first: if the string did not use this allocator, the checks on the
        // copy would mean nothing.
        ASSERT_EQ(rigid.name.get_allocator().allocator(), &allocator);
        rigid.shape.value = 3;
        // The token has one owner at this point, which is the base for the counts of 2 and 1
        // further down.
        rigid.shape.autoReleaseToken = std::make_shared<tavik::ShapeHandle::AutoCleanup>();

        const Typlex::TypeInfo& info = *RigidActorParams::GetTypeInfo();
        // The clone belongs to the caller and has to go back through Delete of the same type
        // record.
        auto* copy = static_cast<RigidActorParams*>(info.Clone(&rigid));
        ASSERT_NE(copy, nullptr);
        // The count rises from 1 to 2 because the clone shares the token rather than making its
        // own.
        EXPECT_EQ(rigid.shape.autoReleaseToken.use_count(), 2);
        EXPECT_EQ(copy->shape.autoReleaseToken, rigid.shape.autoReleaseToken);
        EXPECT_EQ(copy->shape.value, 3u);
        EXPECT_EQ(copy->name, rigid.name);
        // The copied strings must carry on with the source's allocator instead of falling back to
        // the default one.
        EXPECT_EQ(copy->name.get_allocator().allocator(), &allocator);
        EXPECT_EQ(copy->layer.get_allocator().allocator(), &allocator);
        info.Delete(copy);
        // Back at 1, so Delete ran the destructor of the copy and did not merely free its memory.
        EXPECT_EQ(rigid.shape.autoReleaseToken.use_count(), 1);
    }
}

TEST(ActorParamsReflection, MissingAndUnknownFieldsFollowTheFlags) {
    // The text has two unknown names, "radius" at the top and "owner" inside the shape, and gives
    // three of the record's ten fields that are not optional.
    const std::string json = R"({"name":"box","isStatic":true,"radius":2,"shape":{"value":4,"owner":1}})";
    const struct {
        Typlex::DeserializeFlags flags;
        int issues;
        std::vector<std::string> reported;
    } cases[] = {
        {Typlex::DeserializeFlags::None, 0, {}},
        {Typlex::DeserializeFlags::ReportUnknownFields, 2, {"[owner]", "[radius]"}},
        {Typlex::DeserializeFlags::ReportMissingFields,
         7,
         {"'layer'", "'worldFromLocal'", "'colliderType'", "'contact'", "'sdf'", "'hasGravity'",
          "'boundaryElementType'"}},
    };
    for (const auto& c : cases) {
        RigidActorParams rigid;
        int issues = 0;
        const std::string printed = tavik::test::CaptureLog([&] {
            Typlex::detail::LoadFromJsonString(&rigid, *RigidActorParams::GetTypeInfo(), json, c.flags, issues);
        });
        EXPECT_EQ(issues, c.issues);
        // Each search starts where the last name was found, so the names must appear in the listed
        // order. A name that is not found leaves the position alone, and later names are still
        // looked for.
        size_t from = 0;
        for (const std::string& name : c.reported) {
            const size_t at = printed.find(name, from);
            EXPECT_NE(at, std::string::npos) << name << " in " << printed;
            from = at == std::string::npos ? from : at;
        }
        // Each issue prints exactly one line, so the number of line breaks equals the issue count.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), c.issues);
        // The known fields are read the same way under all three settings; the flags only change
        // what is reported.
        EXPECT_EQ(rigid.name, "box");
        EXPECT_TRUE(rigid.isStatic);
        EXPECT_EQ(rigid.shape.value, 4u);
    }
    // optional fields are never missing
    int issues = 0;
    RigidActorParams full;
    // The text of a default record lacks its empty optionals, yet reading it back with missing
    // fields reported must give 0 issues.
    const std::string fullJson = ToJson(*RigidActorParams::GetTypeInfo(), &full);
    Typlex::detail::LoadFromJsonString(&full, *RigidActorParams::GetTypeInfo(), fullJson,
                                       Typlex::DeserializeFlags::ReportMissingFields, issues);
    EXPECT_EQ(issues, 0);
}

TEST(ActorParamsReflection, WrapperTypeNames) {
    // Wrapper names are built from the inner type's name without a space after the comma, and int
    // appears as "int32". Nesting repeats the rule, as in
    // "std::optional<tavik::NdArray<float,3>>".
    const struct {
        const Typlex::TypeInfo* type;
        const char* name;
    } rows[] = {
        {TyplexTypeTraits<tavik::NdArray<float, 2>>::GetTypeInfo(), "tavik::NdArray<float,2>"},
        {TyplexTypeTraits<tavik::NdArray<float, 6>>::GetTypeInfo(), "tavik::NdArray<float,6>"},
        {TyplexTypeTraits<tavik::NdArray<int, 3>>::GetTypeInfo(), "tavik::NdArray<int32,3>"},
        {TyplexTypeTraits<std::optional<float>>::GetTypeInfo(), "std::optional<float>"},
        {TyplexTypeTraits<std::optional<tavik::NdArray<float, 3>>>::GetTypeInfo(),
         "std::optional<tavik::NdArray<float,3>>"},
        {TyplexTypeTraits<std::optional<tavik::NdArray<float, 6>>>::GetTypeInfo(),
         "std::optional<tavik::NdArray<float,6>>"},
        {TyplexTypeTraits<std::optional<BoundarySubsamplingParams>>::GetTypeInfo(),
         "std::optional<tavik::BoundarySubsamplingParams>"},
        {TyplexTypeTraits<std::optional<tavik::DynamicString>>::GetTypeInfo(), "std::optional<tavik::DynamicString>"},
        {TyplexTypeTraits<std::optional<tavik::DynamicArray<float>>>::GetTypeInfo(),
         "std::optional<tavik::DynamicArray<float>>"},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(row.type->nameWithNamespace, row.name);
        // The type id is the hash of exactly this name, so a change in spelling, even one space,
        // gives the type another id.
        EXPECT_EQ(row.type->typeId, Typlex::CityHash64(row.name, std::strlen(row.name)));
    }
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // template list.
    EXPECT_TRUE((TyplexTypeTraits<tavik::NdArray<float, 6>>::GetTypeInfo()->IsMemCopySafe()));
}

}  // namespace actor_params_reflection_test
