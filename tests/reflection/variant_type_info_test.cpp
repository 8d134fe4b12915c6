/*
 * Checks how a std::variant is described and handled through its run-time type info, using four
 * small geometric records as alternatives plus two records that cannot be built or copied
 * normally. The records are registered with the TX_ macros at global scope, and the tests then
 * reach their type infos through TyplexTypeTraits. Values travel through JSON, through the byte
 * stream and through direct calls on VariantTypeInfo, and the same held alternative has to come
 * out at the far end. The refusal tests start from a known value and compare it afterwards, so a
 * reader that reports an error but has already altered its target fails too.
 */
#include <typlex/attribute.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/optional_type_info.h>
#include <typlex/pair_type_info.h>
#include <typlex/stream.h>
#include <typlex/variant_type_info.h>

#include "support/typlex_io.h"

#include <cstring>
#include <new>
#include <string>
#include <variant>
#include <vector>

namespace variant_test {

struct Point3 {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Point3&) const = default;
};
// The default radius is 0.5, not zero, so a default Sphere does not have all-zero storage.
// ShapeIndexOffset depends on zero storage and therefore passes the radius explicitly.
struct Sphere {
    Point3 center;
    float radius = 0.5f;
    bool operator==(const Sphere&) const = default;
};
struct Aabb {
    Point3 min;
    Point3 max;
    bool operator==(const Aabb&) const = default;
};
struct Obb {
    Point3 center;
    Point3 halfExtents;
    float angle = 0;
    bool operator==(const Obb&) const = default;
};
// The default normal is (0, 0, 1), which lets the tests tell a default-constructed Plane from
// zeroed memory, for example after reading {"Plane":{}}.
struct Plane {
    Point3 normal{0, 0, 1};
    float offset = 0;
    bool operator==(const Plane&) const = default;
};
using Shape = std::variant<Sphere, Aabb, Obb, Plane>;

// a component that carries the shape and is copied and streamed as one raw block
struct Bounds {
    // With id ahead of shape, the raw block test can see whether bytes in front of a bad variant
    // index were already copied into the target.
    int32_t id = 0;
    Shape shape;
};

// Declaring the int32_t constructor removes the default one. A variant can start out holding this
// type, but a switch to it by index has nothing to construct it with.
struct NoDefault {
    explicit NoDefault(int32_t v) : value(v) {}
    int32_t value;
};
// copying throws, which leaves a variant valueless
struct Fragile {
    Fragile() = default;
    // Declaring a copy constructor also suppresses the implicit move constructor, so even a
    // temporary is copied and throws. Default construction still works, which lets a test create
    // the temporary that emplace then fails to copy.
    Fragile(const Fragile&) { throw std::runtime_error("copy refused"); }
    Fragile& operator=(const Fragile&) = default;
    int32_t value = 0;
};

}  // namespace variant_test

// The last macro argument is the memcpy flag. Every alternative of Shape passes true and the
// variant reports itself memcpy safe; Fragile passes false, and that alone makes IntOrFragile
// unsafe. The registrations must stay at global scope and ahead of the tests that look the types
// up.
TX_BeginStruct(variant_test::Point3, "variant_test::Point3", true)
    TX_Field(x)
    TX_Field(y)
    TX_Field(z)
TX_EndStruct
TX_BeginStruct(variant_test::Sphere, "variant_test::Sphere", true)
    TX_Field(center)
    TX_Field(radius)
TX_EndStruct
TX_BeginStruct(variant_test::Aabb, "variant_test::Aabb", true)
    TX_Field(min)
    TX_Field(max)
TX_EndStruct
TX_BeginStruct(variant_test::Obb, "variant_test::Obb", true)
    TX_Field(center)
    TX_Field(halfExtents)
    TX_Field(angle)
TX_EndStruct
TX_BeginStruct(variant_test::Plane, "variant_test::Plane", true)
    TX_Field(normal)
    TX_Field(offset)
TX_EndStruct
TX_BeginStruct(variant_test::Bounds, "variant_test::Bounds", true)
    TX_Field(id)
    TX_Field(shape)
TX_EndStruct
TX_BeginStruct(variant_test::NoDefault, "variant_test::NoDefault", false)
    TX_Field(value)
TX_EndStruct
TX_BeginStruct(variant_test::Fragile, "variant_test::Fragile", false)
    TX_Field(value)
TX_EndStruct

namespace variant_type_info_test {

using Typlex::DeserializeFlags;
using Typlex::VariantTypeInfo;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;
using tavik::test::CaptureLog;
using tavik::test::ExpectThrowText;
using variant_test::Aabb;
using variant_test::Bounds;
using variant_test::Obb;
using variant_test::Plane;
using variant_test::Point3;
using variant_test::Shape;
using variant_test::Sphere;
using tavik::test::Bytes;
using tavik::test::ReadBytes;
using tavik::test::SchemaEntry;
using tavik::test::ToBytes;
using IntOrNoDefault = std::variant<int32_t, variant_test::NoDefault>;
using IntOrFragile = std::variant<int32_t, variant_test::Fragile>;

template <typename V>
const VariantTypeInfo& InfoOf() {
    // The cast is unchecked, so V has to be a variant type; another type would compile and give
    // undefined behaviour.
    return static_cast<const VariantTypeInfo&>(*TyplexTypeTraits<V>::GetTypeInfo());
}

const Typlex::TypeInfo& BoundsInfo() { return *TyplexTypeTraits<Bounds>::GetTypeInfo(); }

// Reads the JSON `text` into `object`; returns what was printed.
std::string Load(void* object, const Typlex::TypeInfo& type, const std::string& text, int& issues,
                 DeserializeFlags flags = DeserializeFlags::None) {
    // The issue count comes back through the reference while the printed text is returned. Callers
    // preset the count to -1, so a load that left it untouched would not pass for one with 0
    // issues.
    return CaptureLog([&] { LoadFromJsonString(object, type, text, flags, issues); });
}

// Copies each float's four bytes in the machine's own order, so {1} gives 00 00 80 3F on a
// little-endian machine.
Bytes FloatBytes(std::initializer_list<float> values) {
    Bytes bytes;
    for (const float value : values) {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return bytes;
}

// Placement of the index inside a Shape: two shapes with equal zero storage differ only there.
size_t ShapeIndexOffset() {
    // Both buffers are zeroed first so that padding compares equal. The Sphere (index 0) and the
    // Aabb (index 1) then hold only zero floats, which leaves the index as the first place where
    // the buffers can differ. Neither shape needs destroying, as the alternatives are trivially
    // destructible.
    alignas(Shape) unsigned char a[sizeof(Shape)] = {};
    alignas(Shape) unsigned char b[sizeof(Shape)] = {};
    new (a) Shape(Sphere{{}, 0});
    new (b) Shape(Aabb{});
    for (size_t i = 0; i < sizeof(Shape); ++i)
        if (a[i] != b[i]) return i;
    ADD_FAILURE() << "no index byte found";
    return 0;
}

// A fake variant type info over a list of alternatives, for the checks of InitVariantTypeInfo.
class ListedVariant final : public VariantTypeInfo {
public:
    // The three overrides exist only to make the class concrete. The tests fill innerTypes by hand
    // and look at what InitVariantTypeInfo makes of it.
    uint64_t GetInnerTypeIndex(const void*) const override { return 0; }
    void* GetInnerObject(void* object) const override { return object; }
    bool TrySetInnerTypeIndex(void*, uint64_t) const override { return false; }
};

TEST(TyplexVariant, NamedAfterItsAlternativesAndMemcpySafeWhenAllAre) {
    const VariantTypeInfo& info = InfoOf<Shape>();
    EXPECT_EQ(info.coreType, Typlex::CT_variant);
    EXPECT_STREQ(info.nameWithNamespace,
                 "std::variant<variant_test::Sphere,variant_test::Aabb,variant_test::Obb,variant_test::Plane>");
    EXPECT_STREQ(info.name, "variant<Sphere,Aabb,Obb,Plane>");
    // The type id is derived from the full name, so renaming an alternative or changing the order
    // of the list also changes the variant's id.
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(info.nameWithNamespace));
    EXPECT_EQ(info.sizeInBytes, sizeof(Shape));
    EXPECT_EQ(info.alignment, alignof(Shape));
    ASSERT_EQ(info.innerTypes.size(), 4u);
    EXPECT_EQ(info.innerTypes[3], TyplexTypeTraits<Plane>::GetTypeInfo());
    EXPECT_TRUE(info.IsMemCopySafe());
    // One unsafe alternative is enough: int32 sits beside an optional here, and the variant as a
    // whole must not be memcpy safe.
    EXPECT_FALSE((InfoOf<std::variant<int32_t, std::optional<int32_t>>>().IsMemCopySafe()));
    EXPECT_FALSE(InfoOf<IntOrFragile>().IsMemCopySafe());

    // the caller's flag is required too
    ListedVariant listed;
    listed.innerTypes = {TyplexTypeTraits<int32_t>::GetTypeInfo(), TyplexTypeTraits<float>::GetTypeInfo()};
    Typlex::detail::InitVariantTypeInfo(listed, "variant_test::Either", 8, 4, false);
    EXPECT_FALSE(listed.IsMemCopySafe());
    // The bracketed list is appended to the given template name. The full name keeps the
    // namespaces, the short name drops them.
    EXPECT_STREQ(listed.nameWithNamespace, "variant_test::Either<int32,float>");
    EXPECT_STREQ(listed.name, "Either<int32,float>");
}

TEST(TyplexVariant, SchemaEntryListsTheAlternatives) {
    const picojson::object entry = SchemaEntry(InfoOf<Shape>());
    // The schema lists full names in declaration order, so a name's position equals the index that
    // the byte form writes.
    EXPECT_EQ(entry.at("innerTypes").serialize(),
              R"(["variant_test::Sphere","variant_test::Aabb","variant_test::Obb","variant_test::Plane"])");
    EXPECT_EQ(entry.at("isMemCopySafe").serialize(), "true");
    EXPECT_EQ(entry.at("coreType").to_str(), "CT_variant");
}

TEST(TyplexVariant, InitRefusesEmptyAndOversizedAlternativeLists) {
    const Typlex::TypeInfo* one = TyplexTypeTraits<int8_t>::GetTypeInfo();
    const struct {
        size_t count;
        const char* error;
    } cases[] = {
        {0, "The _innerType should be initialized before calling this function."},
        {256,
         "This variant has too many inner types. Binary serialization currently assumes the number can fit in a "
         "single byte."},
        // 255 pass the count; their names alone ("int8," each) exceed the 255-character limit
        {255, "Type name is too long"},
    };
    for (const auto& c : cases) {
        ListedVariant listed;
        // Repeating one type is enough here, because the checks concern the number of alternatives
        // and the length of the joined names. The case with 255 entries shows that the count limit
        // is inclusive: it gets past that check and fails at the name.
        listed.innerTypes.assign(c.count, one);
        ExpectThrowText([&] { Typlex::detail::InitVariantTypeInfo(listed, "v", 1, 1, true); }, c.error);
    }
}

TEST(TyplexVariant, SlotsOfTheStandardVariant) {
    const VariantTypeInfo& info = InfoOf<Shape>();
    Shape shape = Obb{};
    EXPECT_EQ(info.GetInnerTypeIndex(&shape), 2u);
    EXPECT_EQ(info.GetInnerObject(static_cast<const void*>(&shape)), &std::get<Obb>(shape));

    // A changed angle makes a rebuild visible: had selecting index 2 again constructed a fresh
    // Obb, the value would be back at 0.
    std::get<Obb>(shape).angle = 1;
    EXPECT_TRUE(info.TrySetInnerTypeIndex(&shape, 2));  // already held: kept as it is
    EXPECT_EQ(std::get<Obb>(shape).angle, 1);
    // Index 4 is one past the last alternative. The call returns false and the Obb stays in place.
    EXPECT_FALSE(info.TrySetInnerTypeIndex(&shape, 4));
    EXPECT_EQ(shape.index(), 2u);
    EXPECT_TRUE(info.TrySetInnerTypeIndex(&shape, 3));
    EXPECT_EQ(std::get<Plane>(shape), Plane{});

    using StdShapeInfo = Typlex::StdVariantTypeInfo<Sphere, Aabb, Obb, Plane>;
    // The table has one entry per alternative, in order, so entry 1 replaces the Plane with a
    // default Aabb and reports success.
    EXPECT_TRUE(StdShapeInfo::kEmplaceDefault[1](shape));
    EXPECT_EQ(std::get<Aabb>(shape), Aabb{});

    IntOrNoDefault number = 3;
    // The refusal has to come before the old value is destroyed, otherwise the 3 would be lost or
    // the variant left valueless.
    EXPECT_FALSE(InfoOf<IntOrNoDefault>().TrySetInnerTypeIndex(&number, 1));
    EXPECT_EQ(std::get<int32_t>(number), 3);
}

TEST(TyplexVariant, JsonNamesTheAlternativeByItsShortName) {
    const Shape sphere = Sphere{{0, 0, 0}, 0.5f};
    EXPECT_EQ(SaveToJsonString(&sphere, InfoOf<Shape>(), false),
              R"({"Sphere":{"center":{"x":0,"y":0,"z":0},"radius":0.5}})");
    const Shape plane = Plane{{0, 1, 0}, -2};
    EXPECT_EQ(SaveToJsonString(&plane, InfoOf<Shape>(), false),
              R"({"Plane":{"normal":{"x":0,"y":1,"z":0},"offset":-2}})");
}

TEST(TyplexVariant, EveryAlternativeRoundTripsThroughJsonAndBytes) {
    const Shape shapes[] = {Sphere{{1, 2, 3}, 4}, Aabb{{-1, -2, -3}, {1, 2, 3}}, Obb{{1, 1, 1}, {2, 2, 2}, 0.25f},
                            Plane{{1, 0, 0}, 7}};
    for (const Shape& shape : shapes) {
        const std::string json = SaveToJsonString(&shape, InfoOf<Shape>(), false);
        // The starting Plane has values that none of the cases use, so a field the reader skipped
        // would show up in the comparison. For the Plane case it also covers reading into an
        // alternative that is already held.
        Shape fromJson = Plane{{9, 9, 9}, 9};
        int issues = -1;
        // ReportMissingFields is set, so empty output also proves that the writer emitted every
        // field.
        EXPECT_EQ(Load(&fromJson, InfoOf<Shape>(), json, issues, DeserializeFlags::ReportMissingFields), "");
        EXPECT_EQ(issues, 0) << json;
        EXPECT_EQ(fromJson, shape) << json;

        const Bytes bytes = ToBytes(InfoOf<Shape>(), &shape);
        // The first byte is the alternative's index, 0 to 3 for the four shapes.
        EXPECT_EQ(bytes[0], shape.index());
        Shape fromBytes = Sphere{};
        EXPECT_TRUE(ReadBytes(InfoOf<Shape>(), &fromBytes, bytes));
        EXPECT_EQ(fromBytes, shape);
    }
}

TEST(TyplexVariant, ByteFormIsTheIndexThenTheAlternative) {
    const Shape plane = Plane{{0, 0, 1}, 2};
    Bytes expected{0x03};
    const Bytes planeBytes = FloatBytes({0, 0, 1, 2});
    expected.insert(expected.end(), planeBytes.begin(), planeBytes.end());
    EXPECT_EQ(ToBytes(InfoOf<Shape>(), &plane), expected);
    // The literal pins the layout down to 17 bytes: one index byte and four floats of four bytes,
    // with no padding after the index. 1.0f is 0x3F800000 and 2.0f is 0x40000000, stored low byte
    // first.
    EXPECT_EQ(expected, (Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40}));
}

TEST(TyplexVariant, JsonReadingSwitchesOrUpdatesTheAlternative) {
    const struct {
        Shape before;
        const char* json;
        Shape after;
    } cases[] = {
        // a switch starts from a default sphere
        {Aabb{{1, 1, 1}, {2, 2, 2}}, R"({"Sphere":{"radius":2}})", Sphere{{0, 0, 0}, 2}},
        // the held sphere is read in place
        {Sphere{{1, 2, 3}, 0.5f}, R"({"Sphere":{"radius":2}})", Sphere{{1, 2, 3}, 2}},
        {Sphere{{1, 2, 3}, 0.5f}, R"({"Plane":{}})", Plane{}},
    };
    for (const auto& c : cases) {
        // Working on a copy keeps c.before intact. In the first two cases the same JSON, which
        // names only the radius, gives centre (0, 0, 0) after a switch but keeps (1, 2, 3) when a
        // Sphere was already held.
        Shape shape = c.before;
        int issues = -1;
        EXPECT_EQ(Load(&shape, InfoOf<Shape>(), c.json, issues), "");
        EXPECT_EQ(issues, 0);
        EXPECT_EQ(shape, c.after) << c.json;
    }
}

// The object must have exactly one key, and the key must match a short name including its case;
// the full name with namespace is refused as well. Each failure counts as one issue and leaves the
// held Aabb alone.
TEST(TyplexVariant, UnsuitableJsonIsReportedAndChangesNothing) {
    const struct {
        const char* json;
        const char* output;
    } cases[] = {
        {R"({"variant_test::Sphere":{}})",
         "[Typlex] Failed to deserialize variant. \"variant_test::Sphere\" is not one of the supported types.\n"},
        {R"({"sphere":{}})", "[Typlex] Failed to deserialize variant. \"sphere\" is not one of the supported types.\n"},
        {"{}", "[Typlex] Failed to deserialize variant. Expected a JSON object like { \"TypeName\": value }.\n"},
        {R"({"Sphere":{},"Plane":{}})",
         "[Typlex] Failed to deserialize variant. Expected a JSON object like { \"TypeName\": value }.\n"},
        {"[1]", "[Typlex] Failed to deserialize variant. Expected {} braces.\n"},
        {"null", "[Typlex] Failed to deserialize variant. Expected {} braces.\n"},
    };
    for (const auto& c : cases) {
        const Shape before = Aabb{{1, 2, 3}, {4, 5, 6}};
        Shape shape = before;
        int issues = -1;
        EXPECT_EQ(Load(&shape, InfoOf<Shape>(), c.json, issues), c.output);
        EXPECT_EQ(issues, 1) << c.json;
        EXPECT_EQ(shape, before) << c.json;
    }
}

TEST(TyplexVariant, AnAlternativeThatCannotBeMadeIsRefused) {
    IntOrNoDefault number = 3;
    int issues = -1;
    // The switch fails before the value 1 is looked at. In JSON the message gives the short name
    // of the refused type; the byte reader below gives its full name.
    EXPECT_EQ(Load(&number, InfoOf<IntOrNoDefault>(), R"({"NoDefault":{"value":1}})", issues),
              "[Typlex] Failed to deserialize variant. The inner type \"int32\" could not be changed to "
              "\"NoDefault\".\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(std::get<int32_t>(number), 3);

    bool result = true;
    // The bytes are index 1 followed by the int32 value 1, so the input is well formed and only
    // the switch can fail.
    EXPECT_EQ(CaptureLog([&] { result = ReadBytes(InfoOf<IntOrNoDefault>(), &number, {0x01, 0x01, 0, 0, 0}); }),
              "[Typlex] Failed to deserialize variant. The inner type \"int32\" could not be changed to "
              "\"variant_test::NoDefault\".\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(std::get<int32_t>(number), 3);
}

// Index 4 is the first invalid one and 0xFF the largest a byte can hold. Empty input fails too,
// but prints nothing, since no index was read that could be called invalid.
TEST(TyplexVariant, ByteReadingRefusesIndicesPastTheAlternatives) {
    const struct {
        Bytes bytes;
        bool result;
        const char* output;
        Shape after;
    } cases[] = {
        {{0x04}, false, "[Typlex] Failed to deserialize variant. Invalid type index.\n", Aabb{{1, 2, 3}, {4, 5, 6}}},
        {{0xFF, 0, 0, 0, 0}, false, "[Typlex] Failed to deserialize variant. Invalid type index.\n",
         Aabb{{1, 2, 3}, {4, 5, 6}}},
        {{}, false, "", Aabb{{1, 2, 3}, {4, 5, 6}}},
    };
    for (const auto& c : cases) {
        Shape shape = Aabb{{1, 2, 3}, {4, 5, 6}};
        // Starting from the opposite of the expected result means the lambda has to assign it for
        // the check to pass.
        bool result = !c.result;
        EXPECT_EQ(CaptureLog([&] { result = ReadBytes(InfoOf<Shape>(), &shape, c.bytes); }), c.output);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(shape, c.after);
    }
}

TEST(TyplexVariant, ValuelessVariantsMakeEveryOperationThrow) {
    IntOrFragile broken = 1;
    // emplace destroys the held int first and then the copy of the temporary throws, so nothing is
    // left inside. The assertion that follows stops the test if the variant is not valueless, as
    // the remaining checks would mean nothing.
    EXPECT_ANY_THROW(broken.emplace<1>(variant_test::Fragile{}));
    ASSERT_TRUE(broken.valueless_by_exception());
    const VariantTypeInfo& info = InfoOf<IntOrFragile>();
    // A valueless std::variant reports variant_npos as its index, which lies beyond every real
    // alternative. That is how the operations below can recognise the state.
    EXPECT_GE(info.GetInnerTypeIndex(&broken), info.innerTypes.size());

    IntOrFragile fine = 2;
    Typlex::VecStreamWriter writer;
    picojson::value json;
    ExpectThrowText([&] { info.SetInner(&broken, &fine); }, "Invalid type index");
    ExpectThrowText([&] { info.IsValid(&broken); }, "Invalid type index");
    ExpectThrowText([&] { info.Serialize(&broken, json); }, "Invalid type index");
    ExpectThrowText([&] { info.SerializeToBytes(&broken, writer); }, "Invalid type index");
    // The bytes are a valid index 0 with the value 1, yet reading throws: a valueless target is
    // not repaired by new input.
    ExpectThrowText([&] { ReadBytes(info, &broken, {0x00, 0x01, 0, 0, 0}); }, "Invalid type index");
    EXPECT_EQ(std::get<int32_t>(fine), 2);

    int issues = -1;
    // Loading JSON differs from the direct calls above: the exception is caught, printed with the
    // full type name and counted as one issue.
    EXPECT_EQ(Load(&broken, info, R"({"int32":4})", issues),
              "[Typlex] Failure while deserializing type 'std::variant<int32,variant_test::Fragile>': Invalid type "
              "index\n");
    EXPECT_EQ(issues, 1);
}

TEST(TyplexVariant, CopyAndValidationFollowTheHeldAlternative) {
    const Shape source = Plane{{1, 0, 0}, 3};
    Shape target = Sphere{};
    // Source and target hold different alternatives, so the copy has to switch the target from
    // Sphere to Plane as well as copy the fields.
    InfoOf<Shape>().Set(&source, &target);
    EXPECT_EQ(target, source);

    const Typlex::Attribute_IntRange range(0, 10);
    // The list stores the address of range, so range has to outlive it.
    const Typlex::AttributeList list{{Typlex::Attribute_IntRange::GetTypeId(), &range}};
    using IntOrFloat = std::variant<int32_t, float>;
    const struct {
        IntOrFloat value;
        bool valid;
    } cases[] = {{5, true}, {20, false}, {20.0f, true}};  // the float ignores an integer range
    for (const auto& c : cases) EXPECT_EQ(InfoOf<IntOrFloat>().IsValidInner(&c.value, list), c.valid);
}

TEST(TyplexVariant, RawBlocksOfMemcpySafeStructsAreCheckedForTheIndex) {
    const Typlex::TypeInfo& info = BoundsInfo();
    ASSERT_TRUE(info.IsMemCopySafe());
    // A struct can be memcpy safe and still need its raw bytes checked, because a variant index in
    // them may be out of range. The property passes from the variant to the struct or pair around
    // it; Point3 has only floats and needs no check.
    EXPECT_TRUE(info.ChecksRawCopies());
    EXPECT_TRUE((TyplexTypeTraits<std::pair<int32_t, Shape>>::GetTypeInfo()->ChecksRawCopies()));
    EXPECT_FALSE(TyplexTypeTraits<Point3>::GetTypeInfo()->ChecksRawCopies());

    Bounds source;
    source.id = 7;
    source.shape = Obb{{1, 2, 3}, {4, 5, 6}, 0.5f};
    const Bytes bytes = ToBytes(info, &source);
    ASSERT_EQ(bytes.size(), sizeof(Bounds));  // one raw block
    Bounds copy;
    EXPECT_TRUE(ReadBytes(info, &copy, bytes));
    EXPECT_EQ(copy.id, 7);
    EXPECT_EQ(copy.shape, source.shape);

    // Bounds is written as one raw block, so an offset inside the object is also the offset inside
    // the bytes.
    const size_t indexAt = Typlex::detail::OffsetOf<Bounds>(&Bounds::shape) + ShapeIndexOffset();
    for (const uint8_t index : {uint8_t(4), uint8_t(0x7F), uint8_t(0xFF)}) {
        Bytes forged = bytes;
        forged[indexAt] = index;
        Bounds target;
        target.id = 1;
        target.shape = Plane{{0, 1, 0}, 2};
        EXPECT_FALSE(ReadBytes(info, &target, forged)) << int(index);
        // id lies outside the variant, so finding it unchanged shows that the index is checked
        // before any part of the block reaches the target.
        EXPECT_EQ(target.id, 1);
        EXPECT_EQ(target.shape, (Shape{Plane{{0, 1, 0}, 2}}));
    }
}

}  // namespace variant_type_info_test
