/*
 * Checks PerElementSoftMaterialData as a reflected record: its default state, the order of its
 * fields and the allocator its copies use. The type information returned by GetTypeInfo drives the
 * field and clone tests, while the shared record checks receive one function that inspects a
 * default record and one that fills it.
 */
#include <gtest/gtest.h>
#include <tavik/per_element_material_data.h>
#include <typlex/struct_type_info.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"

#include <iterator>
#include <memory>
#include <new>

namespace tavik {
namespace per_element_material_data_test {

TEST(PerElementMaterialRecord, DefaultsCopiesAndRoundTrips) {
    test::CheckRecord(test::Row<PerElementSoftMaterialData>(
        "tavik::PerElementSoftMaterialData", false, true,
        [](const PerElementSoftMaterialData& d) {
            EXPECT_EQ(d.type, SoftMaterialType::NeoHookean);
            EXPECT_EQ(d.psdStrategy, MaterialPsdStrategy::MaterialDefault);
            // A default record owns no values, and its arrays draw from the default allocator
            // unless rebuilt with another.
            for (const DynamicArray<float>* a : {&d.youngsModulus, &d.poissonRatio, &d.anisoAlpha, &d.anisoLength,
                                                 &d.anisoTheta, &d.anisoPhi, &d.arapStiffness, &d.shapeTargetTensor}) {
                EXPECT_TRUE(a->empty());
                EXPECT_EQ(a->get_allocator(), GetDefaultAllocator());
            }
        },
        [](PerElementSoftMaterialData& d) {
            // These four fields leave their defaults, so a copy that dropped one of them would
            // differ from its source.
            d.type = SoftMaterialType::Arap;
            d.psdStrategy = MaterialPsdStrategy::Projection;
            d.arapStiffness.emplace_back(1000.0f);
            d.shapeTargetTensor.resize(6, 0.5f);
        }));
}

TEST(PerElementMaterialRecord, FieldOrder) {
    const char* names[] = {"type",       "psdStrategy", "youngsModulus", "poissonRatio",  "anisoAlpha",
                           "anisoLength", "anisoTheta", "anisoPhi",      "arapStiffness", "shapeTargetTensor"};
    const auto& info = static_cast<const Typlex::StructTypeInfo&>(*PerElementSoftMaterialData::GetTypeInfo());
    // Stops the test on a count mismatch, as the loop indexes both lists up to the length of
    // names.
    ASSERT_EQ(info.fields.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_STREQ(info.fields[i]->name, names[i]);
}

TEST(PerElementMaterialRecord, CopyTakesTheSourceArraysAllocators) {
    // Declared outside the inner block so that it outlives the arrays that return memory to it.
    test::CountingAllocator allocator;
    {
        PerElementSoftMaterialData source;
        // The array is destroyed and built again in place to give it the counting allocator;
        // source's own destructor later destroys the replacement.
        std::destroy_at(&source.youngsModulus);
        new (&source.youngsModulus) DynamicArray<float>(&allocator);
        source.youngsModulus.emplace_back(2e5f);
        auto* copy = static_cast<PerElementSoftMaterialData*>(PerElementSoftMaterialData::GetTypeInfo()->Clone(&source));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->youngsModulus.get_allocator(), &allocator);
        EXPECT_EQ(copy->youngsModulus.capacity(), 1u);
        EXPECT_NE(copy->youngsModulus.data(), source.youngsModulus.data());
        // Clone hands over ownership, so the copy is deleted here, while the allocator still
        // exists.
        PerElementSoftMaterialData::GetTypeInfo()->Delete(copy);
    }
}

}  // namespace per_element_material_data_test
}  // namespace tavik
