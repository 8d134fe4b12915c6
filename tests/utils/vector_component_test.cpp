/*
 * Checks runtime type records against the C++ types they describe, then uses one such record to
 * clone and delete a vector. The first test builds a table in which each row ties a type to its
 * expected full name, two flags, a check of the default state and a function that fills in values,
 * and hands the rows to a shared checker. The other tests fetch a TypeInfo through
 * TyplexTypeTraits and read its names, attributes, bases or callbacks directly. The last one
 * counts allocator calls, so the order of its steps matters.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/vector_component.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"
#include "support/vectors.h"

#include <cstring>

namespace tavik {
namespace vector_component_test {

using test::Values;

using DispDefault = DisplacementVectorMetadata<DisplacementLayer::Default>;
using VelSkinned = VelocityVectorMetadata<DisplacementLayer::Skinned>;

TEST(VectorComponentRecords, DefaultsCopiesAndRoundTrips) {
    // The default state has no rows and no storage, yet the allocator is already set, so a record
    // that merely zeroed the memory would fail here.
    const auto emptyVector = [](const auto& c) {
        EXPECT_EQ(c.value.Rows(), 0);
        EXPECT_EQ(c.value.data(), nullptr);
        EXPECT_EQ(c.value.GetAllocator(), GetDefaultAllocator());
    };
    // These values differ from the empty default and are exact in float, so they can be compared
    // without a tolerance.
    const auto fill = [](auto& c) { c.value = Values({1, -2, 3.5f}); };
    const test::RecordRow rows[] = {
        test::Row<VectorComponent<float, DispDefault>>(
            "tavik::VectorComponent<float,tavik::DisplacementVectorMetadata<tavik::DisplacementLayer::Default>>", false,
            true, emptyVector, fill),
        test::Row<VectorComponent<float, VelSkinned>>(
            "tavik::VectorComponent<float,tavik::VelocityVectorMetadata<tavik::DisplacementLayer::Skinned>>", false,
            true, emptyVector, fill),
        test::Row<CVectorComponent<float, VelSkinned>>(
            "tavik::CVectorComponent<float,tavik::VelocityVectorMetadata<tavik::DisplacementLayer::Skinned>>", false,
            false, emptyVector, fill),
        test::Row<CTimeSlice<float, DispDefault, TimeStep::Current>>(
            "tavik::CTimeSlice<float,tavik::DisplacementVectorMetadata<tavik::DisplacementLayer::Default>,"
            "tavik::TimeStep::Current>",
            false, false, emptyVector, fill),
        test::Row<CTimeSlice<float, VelSkinned, TimeStep::StageStart>>(
            "tavik::CTimeSlice<float,tavik::VelocityVectorMetadata<tavik::DisplacementLayer::Skinned>,"
            "tavik::TimeStep::StageStart>",
            false, false, emptyVector, fill),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

TEST(VectorComponentRecords, ShortNameDropsQualifiers) {
    using Slice = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Skinned>, TimeStep::Previous>;
    // Enum arguments lose their enum's name as well as the namespace:
    // tavik::DisplacementLayer::Skinned becomes Skinned.
    EXPECT_STREQ(TyplexTypeTraits<Slice>::GetTypeInfo()->name,
                 "CTimeSlice<float,DisplacementVectorMetadata<Skinned>,Previous>");
}

TEST(VectorComponentRecords, OnlyCurrentSliceIsCaptured) {
    const auto captured = [](const Typlex::TypeInfo* info) {
        return info->GetAttribute(attribute::CaptureState::GetTypeId()) != nullptr;
    };
    // The first two types differ in their time step alone, so the differing results must come from
    // that argument.
    EXPECT_TRUE(captured(TyplexTypeTraits<CTimeSlice<float, VelSkinned, TimeStep::Current>>::GetTypeInfo()));
    EXPECT_FALSE(captured(TyplexTypeTraits<CTimeSlice<float, VelSkinned, TimeStep::Previous>>::GetTypeInfo()));
    EXPECT_FALSE(captured(TyplexTypeTraits<CVectorComponent<float, VelSkinned>>::GetTypeInfo()));
}

// the tags are empty: their three callbacks exist and touch nothing
TEST(VectorComponentRecords, MetadataRecordsAreEmptyTags) {
    // A null base skips the base class check for that row.
    const struct {
        const Typlex::TypeInfo* info;
        const char* name;
        const char* base;
    } cases[] = {
        {TyplexTypeTraits<MatrixMetadata<MatrixSemantics::DisplacementVector>>::GetTypeInfo(),
         "tavik::MatrixMetadata<tavik::MatrixSemantics::DisplacementVector>", nullptr},
        {TyplexTypeTraits<MatrixMetadata<MatrixSemantics::TangentSpaceVector>>::GetTypeInfo(),
         "tavik::MatrixMetadata<tavik::MatrixSemantics::TangentSpaceVector>", nullptr},
        {TyplexTypeTraits<DispDefault>::GetTypeInfo(),
         "tavik::DisplacementVectorMetadata<tavik::DisplacementLayer::Default>",
         "tavik::MatrixMetadata<tavik::MatrixSemantics::DisplacementVector>"},
        {TyplexTypeTraits<VelSkinned>::GetTypeInfo(), "tavik::VelocityVectorMetadata<tavik::DisplacementLayer::Skinned>",
         "tavik::MatrixMetadata<tavik::MatrixSemantics::TangentSpaceVector>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast is unchecked, so every row must describe a struct.
        const auto& info = static_cast<const Typlex::StructTypeInfo&>(*c.info);
        EXPECT_STREQ(info.nameWithNamespace, c.name);
        EXPECT_TRUE(info.fields.empty());
        EXPECT_TRUE(info.IsMemCopySafe());
        // These are assertions because the pointers are called just below.
        ASSERT_NE(info._constructInPlace, nullptr);
        ASSERT_NE(info._copyConstructInPlace, nullptr);
        ASSERT_NE(info._destructInPlace, nullptr);
        // An empty class has size 1, so one byte can stand in for an object. The two patterns
        // differ, so copying b into a would leave 0x3C and fail the check.
        unsigned char a = 0x5A, b = 0x3C;
        info._constructInPlace(&a);
        info._copyConstructInPlace(&a, &b);
        info._destructInPlace(&a);
        EXPECT_EQ(a, 0x5A);
        if (c.base) {
            // The size must be confirmed before element 0 is read.
            ASSERT_EQ(info.baseClasses.size(), 1u);
            EXPECT_STREQ(info.baseClasses[0]->nameWithNamespace, c.base);
        }
    }
}

TEST(FloatColumnVector, CopyIsDeepOnTheSourceAllocator) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<VectorXf>::GetTypeInfo();
    // Declared outside the inner scope because source still releases its storage through it when
    // that scope ends.
    test::CountingAllocator allocator;
    {
        const VectorXf source = Values({1, 2, 3, 4, 5}, &allocator);
        // Taken after source is built, so the difference counts the clone's calls alone: one
        // allocation of five floats.
        const size_t before = allocator.Calls().size();
        auto* copy = static_cast<VectorXf*>(info.Clone(&source));
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(allocator.Calls().size(), before + 1);
        EXPECT_EQ(allocator.Calls().back(), test::Alloc(5 * sizeof(float), alignof(float)));
        EXPECT_EQ(copy->GetAllocator(), &allocator);
        EXPECT_NE(copy->data(), source.data());
        (*copy)(2, 0) = -9;
        EXPECT_EQ(source(2, 0), 3);
        // Only elements 0 and 1 are compared, since element 2 of the copy was just overwritten
        // with -9.
        EXPECT_EQ(std::memcmp(copy->data(), source.data(), 2 * sizeof(float)), 0);
        info.Delete(copy);
        // Checked while source is alive; its own release would otherwise be the last call
        // recorded.
        EXPECT_EQ(allocator.Calls().back(), test::Dealloc(5 * sizeof(float), alignof(float)));
    }
}

}  // namespace vector_component_test
}  // namespace tavik
