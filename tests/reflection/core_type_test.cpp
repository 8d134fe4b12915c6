/*
 * Checks the table that turns a core type into its name, the refusal of values outside that table,
 * and the reflection of the enumeration itself. The last test passes one value through JSON and
 * back, then makes and releases a value through its type info alone.
 */
#include <typlex/core_type.h>

#include "support/typlex_io.h"

namespace core_type_test {

TEST(TyplexCoreType, NamesOfEveryKind) {
    // The position is the enumerator's value, so a kind inserted in the middle shifts the later
    // names and fails here.
    const char* expected[] = {"Invalid", "string", "bool",   "uint8", "int8",   "uint16", "int16", "uint32",
                              "int32",   "uint64", "int64",  "float", "double", "enum",   "array", "matrix",
                              "struct",  "field",  "map",    "optional", "variant", "other"};
    for (int i = 0; i < Typlex::X_Count; ++i) EXPECT_STREQ(Typlex::CoreTypeToString(Typlex::CoreType(i)), expected[i]);
}

TEST(TyplexCoreType, CountAndBeyondAreRefused) {
    // 22 is X_Count itself, 23 the first value past it, and -1 catches a check that tests the
    // upper bound alone.
    for (int value : {22, 23, -1})
        tavik::test::ExpectThrowText([&] { Typlex::CoreTypeToString(Typlex::CoreType(value)); },
                                     "Invalid CoreType for CoreTypeToString");
}

}  // namespace core_type_test

#include <typlex/core_type_info.h>
#include <typlex/json_value.h>

namespace core_type_test {

TEST(TyplexCoreType, ReflectedAsAnEnumOverInt32) {
    const auto* info = static_cast<const Typlex::EnumTypeInfo*>(TyplexTypeTraits<Typlex::CoreType>::GetTypeInfo());
    EXPECT_EQ(info->coreType, Typlex::CT_enum);
    EXPECT_STREQ(info->nameWithNamespace, "Typlex::CoreType");
    EXPECT_STREQ(info->name, "CoreType");
    EXPECT_EQ(info->innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    // The 22 kinds plus X_Count, which is listed as an item too.
    ASSERT_EQ(info->items.size(), 23u);
    EXPECT_STREQ(info->items.front().name, "X_Invalid");
    EXPECT_STREQ(info->items.back().name, "X_Count");
    for (size_t i = 0; i < info->items.size(); ++i) EXPECT_EQ(info->items[i].value, i);

    const Typlex::CoreType value = Typlex::CT_struct;
    picojson::value json;
    info->Serialize(&value, json);
    EXPECT_EQ(json.serialize(), "\"CT_struct\"");
    Typlex::CoreType back = Typlex::X_Invalid;
    int issues = -1;
    info->Deserialize(json, &back, Typlex::DeserializeFlags::ReportUnknownFields, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back, 16);

    void* made = info->New();
    EXPECT_EQ(*static_cast<Typlex::CoreType*>(made), Typlex::X_Invalid);
    info->Delete(made);
}

}  // namespace core_type_test
