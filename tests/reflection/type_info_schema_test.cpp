/*
 * Checks the JSON schema text that type infos write about themselves: a root object keyed by full
 * type name, holding the requested type and the types it refers to. Small sample types are
 * declared first with TX_ blocks and reached through Info. The tests turn a type into text and
 * then either compare it exactly or parse it back and look at single members. Later tests fill
 * type infos by hand to reach states such as cycles, equal names, null references and a write that
 * throws halfway.
 */
#include <typlex/attribute.h>
#include <typlex/core_type_info.h>
#include <typlex/declare.h>
#include <typlex/json_value.h>
#include <typlex/matrix_type_info.h>
#include <typlex/type_info_schema.h>

#include "support/typlex_io.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace schema_test {

// A C++ object takes at least one byte, so the schema gives size 1 and alignment 1 even without
// members.
struct Empty {};

// Two four-byte members put mass at offset 0 and radius at 4, for a size of 8. The field test
// spells these numbers out, so a new or reordered member changes its expected text.
struct Body {
    int32_t mass = 1;
    float radius = 0.5f;
};

// The negative value on a one-byte base makes sign extension visible: -1 has to come out as
// ffffffffffffffff, not as ff.
enum class Mode : int8_t { Off = -1, On = 1 };

// an attribute kind whose type is never serialized
class Attribute_Secret : public Typlex::detail::AttributeKind<Attribute_Secret> {
public:
    // The TX_ block below takes its name from this constant, so the class and its declaration
    // cannot drift apart.
    static constexpr const char* kTypeName = "schema_test::Attribute_Secret";
    static const Typlex::TypeInfo* GetTypeInfo();
    // This value must not reach the schema text: the Vault test expects an empty object for the
    // attribute.
    int32_t code = 5;
};

// Carries the secret attribute on the type itself and not on a field, so the attribute shows up
// directly in the type's own entry.
struct Vault {
    int32_t content = 0;
};

}  // namespace schema_test

// In these blocks an attribute belongs to the field or enum item just above it, so the range goes
// to mass and the display name to Off. Before the first field it belongs to the type, as in Vault.
// The last argument of a struct block appears in the schema as isMemCopySafe.
TX_BeginStruct(schema_test::Empty, "schema_test::Empty", true)
TX_EndStruct

TX_BeginStruct(schema_test::Body, "schema_test::Body", true)
    TX_Field(mass)
    TX_Attribute(Typlex::Attribute_IntRange(0, 10))
    TX_Field(radius)
TX_EndStruct

TX_BeginEnum(schema_test::Mode, "schema_test::Mode")
    TX_EnumItem(Off)
    TX_Attribute(Typlex::Attribute_DisplayName("Stopped"))
    TX_EnumItem(On)
TX_EndEnum

TX_BeginMemberStruct(schema_test::Attribute_Secret, schema_test::Attribute_Secret::kTypeName, false)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
    TX_Base(Typlex::Attribute)
    TX_Field(code)
TX_EndMemberStruct

TX_BeginStruct(schema_test::Vault, "schema_test::Vault", true)
    TX_Attribute(schema_test::Attribute_Secret())
    TX_Field(content)
TX_EndStruct

namespace type_info_schema_test {

using tavik::test::ExpectThrowText;

// Works only for types with traits, from a TX_ block above or from the library's headers.
template <typename T>
const Typlex::TypeInfo* Info() {
    return TyplexTypeTraits<T>::GetTypeInfo();
}

// the id as 16 hex digits, formatted independently of the library
std::string Hex(const char* name) {
    // Sixteen digits and the terminating null.
    char text[17];
    // The width of 16 with zero padding keeps leading zeros, and PRIx64 prints lower case, so 255
    // would read 00000000000000ff.
    std::snprintf(text, sizeof(text), "%016" PRIx64, Typlex::ComputeTypeId(name));
    return text;
}

// Fails the calling test softly on a parse error. If the text gave no object, the get call then
// throws and ends the test.
picojson::object Parse(const std::string& text) {
    picojson::value json;
    const std::string error = picojson::parse(json, text);
    EXPECT_EQ(error, "");
    // The object is returned as a copy, because json is gone once the function returns.
    return json.get<picojson::object>();
}

// Comparing the whole key set catches surplus keys as well as missing ones, which single lookups
// would not.
std::set<std::string> Keys(const picojson::object& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object) keys.insert(key);
    return keys;
}

TEST(TyplexSchema, CoreTypeIsTheEnumAndItsUnderlyingInteger) {
    const picojson::object root = Parse(Info<Typlex::CoreType>()->TypeInfoToJson(false));
    EXPECT_EQ(Keys(root), (std::set<std::string>{"Typlex::CoreType", "int32"}));

    // A reference into root, so root has to outlive it.
    const picojson::object& entry = root.at("Typlex::CoreType").get<picojson::object>();
    EXPECT_EQ(Keys(entry), (std::set<std::string>{"alignment", "coreType", "innerType", "items", "name",
                                                  "nameWithNamespace", "sizeInBytes", "typeId"}));
    EXPECT_EQ(entry.at("coreType").get<std::string>(), "CT_enum");
    EXPECT_EQ(entry.at("alignment").get<int64_t>(), 4);
    EXPECT_EQ(entry.at("sizeInBytes").get<int64_t>(), 4);
    EXPECT_EQ(entry.at("name").get<std::string>(), "CoreType");
    EXPECT_EQ(entry.at("innerType").get<std::string>(), "int32");
    EXPECT_EQ(entry.at("typeId").get<std::string>(), Hex("Typlex::CoreType"));
    const picojson::array& items = entry.at("items").get<picojson::array>();
    // Stops the test here if the count is off, since the lines below index into the array. Values
    // start at 0 and end with X_Count at hexadecimal 16, which is 22, and that makes 23 items.
    // Index 15 holds value f, so position and value agree there too.
    ASSERT_EQ(items.size(), 23u);
    EXPECT_EQ(items.front().serialize(), R"({"name":"X_Invalid","value":"0000000000000000"})");
    EXPECT_EQ(items[15].serialize(), R"({"name":"CT_matrix","value":"000000000000000f"})");
    EXPECT_EQ(items.back().serialize(), R"({"name":"X_Count","value":"0000000000000016"})");

    // A primitive's entry has no innerType. Exact comparison works because picojson keeps object
    // members in a sorted map, so the keys come out in alphabetical order and the expected text
    // has to list them that way.
    EXPECT_EQ(root.at("int32").serialize(), R"({"alignment":4,"coreType":"CT_int32","name":"int32",)"
                                            R"("nameWithNamespace":"int32","sizeInBytes":4,"typeId":")" +
                                                Hex("int32") + R"("})");
}

TEST(TyplexSchema, StructEntryWithoutFieldsOrAttributes) {
    // With nothing to list, the keys fields, attributes and baseClasses are left out altogether
    // instead of being written as empty lists.
    EXPECT_EQ(Info<schema_test::Empty>()->TypeInfoToJson(false),
              R"({"schema_test::Empty":{"alignment":1,"coreType":"CT_struct","isMemCopySafe":true,"name":"Empty",)"
              R"("nameWithNamespace":"schema_test::Empty","sizeInBytes":1,"typeId":")" +
                  Hex("schema_test::Empty") + R"("}})");
}

// Two fields lead to six entries: Body itself, int32 and float from the fields, Attribute_IntRange
// from the attribute on mass, Typlex::Attribute as that attribute's base, and int64 as the type of
// its min and max.
TEST(TyplexSchema, FieldsCarryTheirAttributesAndEveryReferencedTypeGetsAnEntry) {
    const picojson::object root = Parse(Info<schema_test::Body>()->TypeInfoToJson(false));
    EXPECT_EQ(Keys(root), (std::set<std::string>{"Typlex::Attribute", "Typlex::Attribute_IntRange", "float", "int32",
                                                 "int64", "schema_test::Body"}));
    // radius has no attributes, so its object lacks that key. The attribute's value is an object
    // too, which is why max is written before min.
    EXPECT_EQ(root.at("schema_test::Body").serialize(),
              R"({"alignment":4,"coreType":"CT_struct","fields":[)"
              R"({"attributes":{"Typlex::Attribute_IntRange":{"max":10,"min":0}},"innerType":"int32","name":"mass",)"
              R"("offset":0},{"innerType":"float","name":"radius","offset":4}],"isMemCopySafe":true,"name":"Body",)"
              R"("nameWithNamespace":"schema_test::Body","sizeInBytes":8,"typeId":")" +
                  Hex("schema_test::Body") + R"("})");

    const picojson::object& range = root.at("Typlex::Attribute_IntRange").get<picojson::object>();
    EXPECT_EQ(range.at("baseClasses").serialize(), R"(["Typlex::Attribute"])");
    EXPECT_EQ(range.at("isMemCopySafe").serialize(), "false");
    const picojson::array& fields = range.at("fields").get<picojson::array>();
    // The fields array keeps declaration order, min before max, unlike the sorted attribute object
    // above.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].get("name").get<std::string>(), "min");
    EXPECT_EQ(fields[0].get("innerType").get<std::string>(), "int64");
    EXPECT_EQ(fields[1].get("name").get<std::string>(), "max");
    EXPECT_EQ(Keys(root.at("Typlex::Attribute").get<picojson::object>()),
              (std::set<std::string>{"alignment", "coreType", "isMemCopySafe", "name", "nameWithNamespace",
                                     "sizeInBytes", "typeId"}));
}

TEST(TyplexSchema, EnumItemsCarryHexValuesAndTheirAttributes) {
    const picojson::object root = Parse(Info<schema_test::Mode>()->TypeInfoToJson(false));
    // Off is -1 in an int8_t and is widened with its sign to 64 bits before it is written as hex.
    // Items stay in declaration order, and On has no attributes key because it has no attributes.
    EXPECT_EQ(root.at("schema_test::Mode").get("items").serialize(),
              R"([{"attributes":{"Typlex::Attribute_DisplayName":{"displayName":"Stopped"}},"name":"Off",)"
              R"("value":"ffffffffffffffff"},{"name":"On","value":"0000000000000001"}])");
    EXPECT_EQ(root.at("schema_test::Mode").get("innerType").get<std::string>(), "int8");
    // the attribute's type and its string field are described too
    EXPECT_EQ(Keys(root), (std::set<std::string>{"Typlex::Attribute", "Typlex::Attribute_DisplayName", "int8",
                                                 "schema_test::Mode", "std::string"}));
}

// A reader can still see that the attribute is present, because its name stays as a key; only its
// content is dropped.
TEST(TyplexSchema, AttributeOfADoNotSerializeTypeIsAnEmptyObject) {
    const picojson::object root = Parse(Info<schema_test::Vault>()->TypeInfoToJson(false));
    EXPECT_EQ(root.at("schema_test::Vault").get("attributes").serialize(), R"({"schema_test::Attribute_Secret":{}})");
    // its own entry still lists the attribute that hides it
    EXPECT_EQ(root.at("schema_test::Attribute_Secret").get("attributes").serialize(),
              R"({"Typlex::Attribute_DoNotSerialize":{}})");
}

// The result depends only on the set of types, so callers may pass lists in whatever order they
// collected them.
TEST(TyplexSchema, ListOrderAndRepeatsDoNotChangeTheText) {
    const Typlex::TypeInfo* body = Info<schema_test::Body>();
    const Typlex::TypeInfo* mode = Info<schema_test::Mode>();
    const Typlex::TypeInfo* empty = Info<schema_test::Empty>();
    const Typlex::TypeInfo* int64 = Typlex::GetPrimitiveInfo(Typlex::CT_int64);
    // The same four types, reversed, shuffled and with repeats. The first list is the reference
    // for the others.
    const std::vector<std::vector<const Typlex::TypeInfo*>> lists = {
        {body, mode, empty, int64},
        {int64, empty, mode, body},
        {mode, body, mode, empty, int64, body},
        {empty, int64, int64, mode, body, body},
    };
    // Each layout gets its own reference text, because compact and indented output differ in white
    // space.
    for (bool pretty : {false, true}) {
        const std::string first = Typlex::TypeInfoListToJson(lists[0].data(), lists[0].size(), pretty);
        for (const auto& list : lists) EXPECT_EQ(Typlex::TypeInfoListToJson(list.data(), list.size(), pretty), first);
        // Body brings six entries. Mode adds itself, int8, Attribute_DisplayName and std::string,
        // while the base Typlex::Attribute is already there. Empty makes eleven, and int64 adds
        // none since Body's range attribute has brought it in.
        EXPECT_EQ(Parse(first).size(), 11u);
    }
    // the indented text is the same schema
    EXPECT_EQ(Parse(Typlex::TypeInfoListToJson(lists[0].data(), 4, true)),
              Parse(Typlex::TypeInfoListToJson(lists[0].data(), 4, false)));
}

TEST(TyplexSchema, ListEdgeCases) {
    // The count decides whether a null array is an error: with 0 it gives an empty object, with 1
    // it throws.
    EXPECT_EQ(Typlex::TypeInfoListToJson(nullptr, 0, false), "{}");
    ExpectThrowText([] { Typlex::TypeInfoListToJson(nullptr, 1, false); }, "Null input array");
    // The null comes second, so a valid first element does not hide it.
    const Typlex::TypeInfo* list[] = {Info<schema_test::Empty>(), nullptr};
    ExpectThrowText([&] { Typlex::TypeInfoListToJson(list, 2, false); }, "Null input");
}

// a kind whose entry refers to itself and to a type of the same full name as another
class LoopInfo final : public Typlex::TypeInfo {
public:
    // Stays null unless a test sets it, which covers the null reference case.
    const Typlex::TypeInfo* other = nullptr;
    // These overrides are stubs. The tests using this class only write schema text and pass no
    // values through them.
    void SetInner(const void*, void*) const override {}
    bool IsValidInner(const void*, const Typlex::AttributeList&) const override { return true; }
    void SerializeInner(const void*, picojson::value&) const override {}
    void DeserializeInner(const picojson::value&, void*, Typlex::DeserializeFlags, int&) const override {}
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override { return true; }
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { return true; }
    // Adds two references to the keys written by the base class. Both calls get the same root, the
    // place where an entry for the referenced type belongs, and their result is the value to
    // store: the type's full name, or null for a null pointer.
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override {
        TypeInfo::SerializeTypeInfoImpl(entry, root);
        // Refers back to the entry still being written. If this started a new description of the
        // same type, the recursion would not end.
        entry.get<picojson::object>()["self"] = Typlex::detail::SchemaReference(this, root);
        entry.get<picojson::object>()["other"] = Typlex::detail::SchemaReference(other, root);
    }
};

TEST(TyplexSchema, EachNameIsDescribedOnceAndCyclesEnd) {
    LoopInfo loop;
    loop.nameWithNamespace = "schema_test::Loop";
    // Set by hand so that the expected text can spell it out: 255 becomes 00000000000000ff.
    loop.typeId = 255;
    LoopInfo twin;  // a second type under the first one's name is not described
    twin.nameWithNamespace = "schema_test::Loop";
    // A marker: were the twin described in place of loop, the text would show size 99 and not 0.
    twin.sizeInBytes = 99;
    loop.other = &twin;
    const std::string text = loop.TypeInfoToJson(false);
    EXPECT_EQ(text, R"({"schema_test::Loop":{"alignment":0,"coreType":"X_Invalid","name":"",)"
                    R"("nameWithNamespace":"schema_test::Loop","other":"schema_test::Loop","self":"schema_test::Loop",)"
                    R"("sizeInBytes":0,"typeId":"00000000000000ff"}})");

    // a missing reference is null and describes nothing
    LoopInfo unnamed;
    EXPECT_EQ(Parse(unnamed.TypeInfoToJson(false)).at("").get("other").serialize(), "null");
}

// The two levels differ. SerializeTypeInfo replaces a root that is not an object, while
// SerializeTypeInfoImpl relies on its caller to pass an object as the entry and throws otherwise.
TEST(TyplexSchema, RootAndEntryMustBeObjects) {
    // The number is discarded, and the root ends up as an object with just the one entry.
    picojson::value root(3.5);
    Info<schema_test::Empty>()->SerializeTypeInfo(root);
    EXPECT_EQ(Keys(root.get<picojson::object>()), std::set<std::string>{"schema_test::Empty"});

    picojson::value entry(int64_t(1));
    picojson::value other{picojson::object()};
    // The expected message is picojson's own text for a get call on a value of another type.
    ExpectThrowText([&] { Info<schema_test::Empty>()->SerializeTypeInfoImpl(entry, other); },
                    "\"type mismatch! call is<type>() before get<type>()\" && is<object>()");
}

struct Unwritable {
    float value = 0;
};

TEST(TyplexSchema, AFailedDescriptionLeavesNoEntryBehind) {
    // Built by direct calls because the test attaches an attribute whose bounds cannot be written.
    Typlex::StructTypeInfo* info = Typlex::detail::MakeStructImpl("schema_test::Unwritable", typeid(Unwritable),
                                                                  sizeof(Unwritable), alignof(Unwritable), true);
    Typlex::detail::AddField(*info, "value", 0, *Typlex::GetPrimitiveInfo(Typlex::CT_float));
    // a NaN has no JSON form (an infinite bound is written as "inf")
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_FloatRange(-nan, nan));
    picojson::value root{picojson::object()};
    ExpectThrowText<std::overflow_error>([&] { info->SerializeTypeInfo(root); }, "json: !finite");
    // A name already in the root is not described again, so a half-written entry left behind would
    // block a later, complete one.
    EXPECT_EQ(root.get<picojson::object>().count("schema_test::Unwritable"), 0u);
}

// The schema is made from the info's own members, such as the flags and counts, so the data access
// methods can be stubs.
class FixedMatrixInfo final : public Typlex::MatrixTypeInfo {
public:
    void* GetData(void*) const override { return nullptr; }
    bool TryResize(void*, uint64_t, uint64_t) const override { return false; }
    Typlex::MatrixLayout GetLayoutImpl(const void*) const override { return {}; }
};

TEST(TyplexSchema, MatrixWritesItsFlagsAndFixedCounts) {
    // The keys text is the middle of the expected entry, from innerType up to the counts. In this
    // table a count of 0 stands for a dynamic dimension, and the dynamic case has no numRows or
    // numColumns key at all.
    const struct {
        uint64_t rows, columns;
        bool rowMajor;
        const char* keys;
    } cases[] = {
        {2, 3, true,
         R"("innerType":"double","isNumColumnsDynamic":false,"isNumRowsDynamic":false,"isRowMajor":true,)"
         R"("name":"","nameWithNamespace":"schema_test::Matrix","numColumns":3,"numRows":2,)"},
        {0, 0, false,
         R"("innerType":"double","isNumColumnsDynamic":true,"isNumRowsDynamic":true,"isRowMajor":false,)"
         R"("name":"","nameWithNamespace":"schema_test::Matrix",)"},
    };
    for (const auto& c : cases) {
        // A fresh info for each case, so no flag or count carries over from the one before.
        FixedMatrixInfo info;
        info.coreType = Typlex::CT_matrix;
        info.nameWithNamespace = "schema_test::Matrix";
        info.innerType = Typlex::GetPrimitiveInfo(Typlex::CT_double);
        info.isRowMajor = c.rowMajor;
        info.isNumRowsDynamic = c.rows == 0;
        info.isNumColumnsDynamic = c.columns == 0;
        info.numRows = c.rows;
        info.numColumns = c.columns;
        const picojson::object root = Parse(info.TypeInfoToJson(false));
        EXPECT_EQ(root.at("schema_test::Matrix").serialize(),
                  std::string(R"({"alignment":0,"coreType":"CT_matrix",)") + c.keys +
                      R"("sizeInBytes":0,"typeId":"0000000000000000"})");
        // The element type gets its own entry next to the matrix.
        EXPECT_EQ(root.count("double"), 1u);
    }
}

TEST(TyplexSchema, HexIsSixteenLowerCaseDigits) {
    EXPECT_EQ(Typlex::detail::SchemaHex(0), "0000000000000000");
    EXPECT_EQ(Typlex::detail::SchemaHex(255), "00000000000000ff");
    // The leading zero is kept and the upper case digits of the literal come out in lower case.
    EXPECT_EQ(Typlex::detail::SchemaHex(0x0123456789ABCDEFull), "0123456789abcdef");
    // The largest value fills all sixteen digits, so no 64-bit id needs more.
    EXPECT_EQ(Typlex::detail::SchemaHex(~uint64_t(0)), "ffffffffffffffff");
}

}  // namespace type_info_schema_test
