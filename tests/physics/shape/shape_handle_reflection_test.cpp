/*
 * Checks the reflected type info of ShapeHandle: its name, base class and single field, its JSON
 * and byte forms, and how objects are created, cloned and deleted through it. The tests reach the
 * type through Info() and the support helpers. HandleWithToken supplies a handle that owns a
 * shared token, whose use count then shows whether a copy took or gave up ownership.
 */
#include <tavik/shape_handle.h>

#include <typlex/struct_type_info.h>

#include "support/record_checks.h"

#include <memory>

namespace shape_handle_reflection_test {

using tavik::ShapeHandle;

const Typlex::TypeInfo& Info() { return *ShapeHandle::GetTypeInfo(); }

// The token is newly made here, so the returned handle is its sole owner and the use count starts
// at 1.
ShapeHandle HandleWithToken(uint64_t value) {
    ShapeHandle handle;
    handle.value = value;
    handle.autoReleaseToken = std::make_shared<ShapeHandle::AutoCleanup>();
    return handle;
}

TEST(ShapeHandleReflection, IsTheHandleValueAlone) {
    const auto& info = static_cast<const Typlex::StructTypeInfo&>(Info());
    EXPECT_STREQ(info.nameWithNamespace, "tavik::ShapeHandle");
    EXPECT_FALSE(info.IsMemCopySafe());
    ASSERT_EQ(info.baseClasses.size(), 1u);
    EXPECT_EQ(info.baseClasses[0], tavik::Handle::GetTypeInfo());
    ASSERT_EQ(info.fields.size(), 1u);
    EXPECT_STREQ(info.fields[0]->name, "value");

    const ShapeHandle handle = HandleWithToken(0x1234567890ull);
    // The value needs more than 32 bits, so truncation would show in both forms. The handle
    // carries a token, yet neither output may contain a trace of it.
    EXPECT_EQ(tavik::test::ToJson(Info(), &handle), R"({"value":78187493520})");
    EXPECT_EQ(tavik::test::ToBytes(Info(), &handle), (std::vector<uint8_t>{0x90, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}));
}

TEST(ShapeHandleReflection, ReadingGivesTheValueWithoutToken) {
    int issues = 0;
    const tavik::test::ObjectPtr read = tavik::test::FromJson(Info(), R"({"value":17})", issues);
    EXPECT_EQ(issues, 0);
    const auto& handle = *static_cast<const ShapeHandle*>(read.get());
    EXPECT_EQ(handle.value, 17u);
    EXPECT_EQ(handle.autoReleaseToken, nullptr);
}

TEST(ShapeHandleReflection, NewCopyAndDeleteManageTheToken) {
    const tavik::test::ObjectPtr fresh = tavik::test::NewObject(Info());
    EXPECT_EQ(static_cast<const ShapeHandle*>(fresh.get())->value, 0u);
    EXPECT_EQ(static_cast<const ShapeHandle*>(fresh.get())->autoReleaseToken, nullptr);

    const ShapeHandle handle = HandleWithToken(5);
    // Clone hands back a raw pointer that the test must release with Delete. The copy shares the
    // token, so the count goes from 1 to 2 and back to 1.
    void* copy = Info().Clone(&handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<const ShapeHandle*>(copy)->value, 5u);
    EXPECT_EQ(static_cast<const ShapeHandle*>(copy)->autoReleaseToken, handle.autoReleaseToken);
    EXPECT_EQ(handle.autoReleaseToken.use_count(), 2);
    Info().Delete(copy);
    EXPECT_EQ(handle.autoReleaseToken.use_count(), 1);
}

}  // namespace shape_handle_reflection_test
