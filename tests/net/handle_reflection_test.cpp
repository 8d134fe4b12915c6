/*
 * Checks what reflection reports for three handle types: name, type id, layout, JSON text and
 * bytes. HandleRows pairs the expected names with the type infos, and the first test runs the same
 * checks over each row. The later tests cover the link from derived handles to their base and how
 * large values appear in JSON.
 */
#include <tavik/handle.h>

#include <typlex/struct_type_info.h>

#include "support/record_checks.h"


namespace handle_reflection_test {

using tavik::test::ExpectRoundTrips;
using tavik::test::kReportBoth;
using tavik::test::ReadJson;
using tavik::test::ToBytes;
using tavik::test::ToJson;

// The cast is unchecked, so callers may pass only type infos that describe structs.
const Typlex::StructTypeInfo& StructOf(const Typlex::TypeInfo* info) {
    return static_cast<const Typlex::StructTypeInfo&>(*info);
}

struct HandleRow {
    const char* name;
    const Typlex::TypeInfo* info;
};

std::vector<HandleRow> HandleRows() {
    return {{"tavik::Handle", tavik::Handle::GetTypeInfo()},
            {"tavik::SceneHandle", tavik::SceneHandle::GetTypeInfo()},
            {"tavik::ActorHandle", tavik::ActorHandle::GetTypeInfo()}};
}

TEST(HandleReflection, EveryHandleIsTheEightByteValue) {
    for (const HandleRow& row : HandleRows()) {
        SCOPED_TRACE(row.name);
        const Typlex::StructTypeInfo& info = StructOf(row.info);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_TRUE(info.IsMemCopySafe());
        EXPECT_EQ(info.sizeInBytes, 8u);
        ASSERT_EQ(info.fields.size(), 1u);
        EXPECT_STREQ(info.fields[0]->name, "value");
        EXPECT_EQ(info.fields[0]->offset, 0u);

        // New returns untyped memory, and derived rows are viewed as Handle too. That relies on
        // the value being at offset 0 of an 8-byte object, as checked above.
        auto* handle = static_cast<tavik::Handle*>(info.New());
        EXPECT_EQ(handle->value, 0u);
        EXPECT_EQ(ToJson(info, handle), R"({"value":0})");
        EXPECT_EQ(ToBytes(info, handle), std::vector<uint8_t>(8, 0));

        // The low 32 bits are 0x00100003, index 3 with the version from bit 20 up, and the scene
        // fills the high 32 bits. Little-endian output therefore starts with 03 00 10 00.
        handle->value = 0x0000000200100003ull;  // scene 2, entity index 3 version 1
        EXPECT_EQ(ToBytes(info, handle), std::vector<uint8_t>({0x03, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00}));
        ExpectRoundTrips(info, handle);
        info.Delete(handle);
    }
}

TEST(HandleReflection, DerivedHandlesHaveTheHandleAsTheirBase) {
    for (const Typlex::TypeInfo* derived : {tavik::SceneHandle::GetTypeInfo(), tavik::ActorHandle::GetTypeInfo()}) {
        const Typlex::StructTypeInfo& info = StructOf(derived);
        ASSERT_EQ(info.baseClasses.size(), 1u);
        EXPECT_EQ(info.baseClasses[0], tavik::Handle::GetTypeInfo());
        // Compares pointers: a derived handle lists the base's own field record, not a second one
        // with equal contents.
        EXPECT_EQ(info.fields[0], StructOf(tavik::Handle::GetTypeInfo()).fields[0]);
    }
    EXPECT_NE(tavik::SceneHandle::GetTypeInfo()->typeId, tavik::ActorHandle::GetTypeInfo()->typeId);
}

TEST(HandleReflection, ValuesFromTwoToTheSixtyThreeUpAreNegativeInJson) {
    const Typlex::TypeInfo& info = *tavik::ActorHandle::GetTypeInfo();
    tavik::ActorHandle handle;
    EXPECT_EQ(ReadJson(info, &handle, R"({"value":-1})", kReportBoth), 0);
    EXPECT_EQ(handle.value, UINT64_MAX);
    EXPECT_EQ(ToJson(info, &handle), R"({"value":-1})");
    tavik::ActorHandle copy;
    // Starts different from handle, so the comparison below cannot pass unless Set did something.
    copy.value = 7;
    info.Set(&handle, &copy);
    EXPECT_EQ(copy, handle);
}

}  // namespace handle_reflection_test
