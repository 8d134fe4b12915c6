/*
 * Checks that four attribute kinds from the state attributes header reflect as Typlex structs
 * without fields, and that such attributes reach the type info of a struct they are written on.
 * ExpectFieldlessKind holds the shared checks, run once per kind. A small pose struct, registered
 * at global scope with two attributes and one field, serves the last test, which reads the
 * attributes back and confirms that the struct still copies and saves as plain data.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/declare.h>
#include <typlex/json.h>

#include <string>

namespace state_attributes_test {

struct CPose {
    float angle = 0;
};

}  // namespace state_attributes_test

// The macro block stands outside any namespace, so the type is spelled in full. The attribute
// lines come before the field line and thereby belong to the struct; the 7 is the value the last
// test finds again.
TX_BeginStruct(state_attributes_test::CPose, "state_attributes_test::CPose", true)
    TX_Attribute(tavik::attribute::CaptureState(7))
    TX_Attribute(tavik::attribute::HasOldTarget())
    TX_Field(angle)
TX_EndStruct

namespace tavik::attribute {
namespace state_attributes_test {

template <typename Kind>
void ExpectFieldlessKind(const char* name) {
    SCOPED_TRACE(name);
    const auto& info = static_cast<const Typlex::StructTypeInfo&>(*Kind::GetTypeInfo());
    EXPECT_STREQ(info.nameWithNamespace, name);
    EXPECT_EQ(Kind::GetTypeId(), Typlex::ComputeTypeId(name));
    EXPECT_EQ(info.typeId, Kind::GetTypeId());
    EXPECT_EQ(info.baseClasses,
              (std::vector<const Typlex::StructTypeInfo*>{
                  &static_cast<const Typlex::StructTypeInfo&>(*Typlex::Attribute::GetTypeInfo())}));
    EXPECT_TRUE(info.fields.empty());
    EXPECT_FALSE(info.IsMemCopySafe());
    EXPECT_NE(info._constructInPlace, nullptr);
    const Kind attribute;
    EXPECT_EQ(attribute.GetFinalTypeInfo(), &info);
    EXPECT_EQ(attribute.GetFinalTypeId(), info.typeId);
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&attribute, info, false), "{}");
}

TEST(StateAttributes, KindsAreFieldlessAttributeStructs) {
    ExpectFieldlessKind<CaptureState>("tavik::attribute::CaptureState");
    ExpectFieldlessKind<CaptureStateCtx>("tavik::attribute::CaptureStateCtx");
    ExpectFieldlessKind<HasOldTarget>("tavik::attribute::HasOldTarget");
    ExpectFieldlessKind<HasAdjoint>("tavik::attribute::HasAdjoint");
}

TEST(StateAttributes, RequiredComponentIsKeptByCopiesButNotWritten) {
    EXPECT_EQ(CaptureState().requiredComponent, 0u);
    const CaptureState tagged(42);
    const Typlex::TypeInfo& info = *CaptureState::GetTypeInfo();
    // Clone goes through the type info with an untyped pointer, so the cast must name the same
    // type, and the copy has to go back through info.Delete.
    auto* copy = static_cast<CaptureState*>(info.Clone(&tagged));
    EXPECT_EQ(copy->requiredComponent, 42u);
    info.Delete(copy);
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&tagged, info, false), "{}");
}

TEST(StateAttributes, AttachedToTheStructBeforeItsFields) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<::state_attributes_test::CPose>::GetTypeInfo();
    const auto* capture = Typlex::FindAttributeOf<CaptureState>(info.attributes);
    // ASSERT stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->requiredComponent, 7u);
    EXPECT_TRUE(info.HasAttribute(HasOldTarget::GetTypeId()));
    EXPECT_FALSE(info.HasAttribute(HasAdjoint::GetTypeId()));
    EXPECT_FALSE(info.HasAttribute(CaptureStateCtx::GetTypeId()));
    // the attributes leave the struct's own forms alone
    EXPECT_TRUE(info.IsMemCopySafe());
    const ::state_attributes_test::CPose pose{0.5f};
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&pose, info, false), R"({"angle":0.5})");
}

}  // namespace state_attributes_test
}  // namespace tavik::attribute
