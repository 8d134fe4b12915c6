#include <gtest/gtest.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/city_hash.h>
#include <typlex/variant_type_info.h>

#include "support/record_checks.h"
#include "support/vectors.h"

#include <array>
#include <cstring>
#include <variant>

namespace tavik {
namespace {

using test::Lanes;
using test::LanesOf;

void ExpectIdentity(const MatrixTransformRT& t) {
    EXPECT_EQ(LanesOf(t.rotation[0]), (Lanes{1, 0, 0, 0}));
    EXPECT_EQ(LanesOf(t.rotation[1]), (Lanes{0, 1, 0, 0}));
    EXPECT_EQ(LanesOf(t.rotation[2]), (Lanes{0, 0, 1, 0}));
    EXPECT_EQ(LanesOf(t.translation), (Lanes{0, 0, 0, 1}));
}

TEST(BoundingVolumeRecords, DefaultsCopiesAndRoundTrips) {
    using V3 = NdArray<float, 3>;
    const test::RecordRow rows[] = {
        test::Row<Aabb>(
            "tavik::Aabb", true, true,
            [](const Aabb& a) {
                EXPECT_EQ(a.min, (V3{0, 0, 0}));
                EXPECT_EQ(a.max, (V3{0, 0, 0}));
                EXPECT_EQ(a.minW, 1.0f);
                EXPECT_EQ(a.maxW, 1.0f);
            },
            [](Aabb& a) { a.min = {-1, -2, -3}, a.max = {4, 5, 6}; }),
        test::Row<Sphere>(
            "tavik::Sphere", true, true,
            [](const Sphere& s) {
                EXPECT_EQ(s.center, (V3{0, 0, 0}));
                EXPECT_EQ(s.radius, 0.0f);
            },
            [](Sphere& s) { s.center = {1, 2, 3}, s.radius = 0.25f; }),
        test::Row<Plane>(
            "tavik::Plane", true, true,
            [](const Plane& p) {
                EXPECT_EQ(p.normal, (V3{0, 1, 0}));
                EXPECT_EQ(p.distance, 0.0f);
            },
            [](Plane& p) { p.normal = {0, 0, -1}, p.distance = 2.5f; }),
        test::Row<MatrixTransformRT>("tavik::MatrixTransformRT", true, true, ExpectIdentity,
                                     [](MatrixTransformRT& t) {
                                         t.rotation[0] = Simd<float, 4>::Set(0, 1, 0, 0);
                                         t.rotation[1] = Simd<float, 4>::Set(-1, 0, 0, 0);
                                         t.translation = Simd<float, 4>::Set(3, 4, 5, 1);
                                     }),
        test::Row<Obb>(
            "tavik::Obb", true, true,
            [](const Obb& o) {
                ExpectIdentity(o.transform);
                EXPECT_EQ(LanesOf(o.halfExtents), (Lanes{0, 0, 0, 0}));
            },
            [](Obb& o) {
                o.transform.translation = Simd<float, 4>::Set(1, 1, 1, 1);
                o.halfExtents = Simd<float, 4>::Set(0.5f, 1, 2, 0);
            }),
        test::Row<BoundingVolume>(
            "std::variant<tavik::Sphere,tavik::Aabb,tavik::Obb,tavik::Plane>", true, true,
            [](const BoundingVolume& v) {
                ASSERT_EQ(v.index(), 0u);
                EXPECT_EQ(std::get<Sphere>(v).radius, 0.0f);
                EXPECT_EQ(std::get<Sphere>(v).center, (V3{0, 0, 0}));
            },
            [](BoundingVolume& v) { v = Plane{{1, 0, 0}, -3}; }),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

TEST(BoundingVolumeRecords, FieldUnits) {
    EXPECT_EQ(test::FieldUnits(Sphere::GetTypeInfo(), "center"), "m");
    EXPECT_EQ(test::FieldUnits(Sphere::GetTypeInfo(), "radius"), "m");
    EXPECT_EQ(test::FieldUnits(Plane::GetTypeInfo(), "normal"), "");
    EXPECT_EQ(test::FieldUnits(Plane::GetTypeInfo(), "distance"), "m");
    EXPECT_EQ(test::FieldUnits(TyplexTypeTraits<Aabb>::GetTypeInfo(), "min"), "");
}

TEST(BoundingVolumeRecords, AabbJsonHoldsOnlyTheCorners) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<Aabb>::GetTypeInfo();
    const Aabb box{{1, 2, 3}, 1, {4, 5, 6}, 1};
    EXPECT_EQ(tavik::test::ToJson(info, &box), "{\"max\":[4,5,6],\"min\":[1,2,3]}");
    // one raw block of the two 16-byte slots
    EXPECT_EQ(tavik::test::ToBytes(info, &box).size(), 32u);
}

TEST(BoundingVolumeRecords, AabbFourthFloatsTravelInTheBytes) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<Aabb>::GetTypeInfo();
    // they are values of the box, not padding to be cleared
    for (float w : {1.0f, -2.5f}) {
        const Aabb box{{1, 2, 3}, w, {4, 5, 6}, w};
        Aabb read{};
        read.minW = read.maxW = 0;
        ASSERT_TRUE(tavik::test::ReadBytes(info, &read, tavik::test::ToBytes(info, &box)));
        EXPECT_EQ(read.minW, w);
        EXPECT_EQ(read.maxW, w);
        EXPECT_EQ(read.max[2], 6.0f);
    }
}

TEST(BoundingVolumeRecords, FieldArrayNames) {
    using Points = NdArray<float, 3>;
    using Rows = NdArray<Simd<float, 4>, 3>;
    EXPECT_STREQ(TyplexTypeTraits<Points>::GetTypeInfo()->nameWithNamespace, "tavik::NdArray<float,3>");
    const char* lanes2 = "tavik::NdArray<tavik::Simd<float,4>,2>";
    using Lanes2 = NdArray<Simd<float, 4>, 2>;
    const Typlex::TypeInfo* info = TyplexTypeTraits<Lanes2>::GetTypeInfo();
    EXPECT_STREQ(info->nameWithNamespace, lanes2);
    EXPECT_STREQ(info->name, "NdArray<Simd<float,4>,2>");
    EXPECT_EQ(info->typeId, Typlex::CityHash64(lanes2, std::strlen(lanes2)));
    EXPECT_STREQ(TyplexTypeTraits<Rows>::GetTypeInfo()->nameWithNamespace, "tavik::NdArray<tavik::Simd<float,4>,3>");
}

TEST(BoundingVolumeVariant, NewValueIsAllZeroBytes) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<BoundingVolume>::GetTypeInfo();
    EXPECT_STREQ(info.name, "variant<Sphere,Aabb,Obb,Plane>");
    const auto& variant = static_cast<const Typlex::VariantTypeInfo&>(info);
    ASSERT_EQ(variant.innerTypes.size(), 4u);
    EXPECT_EQ(variant.innerTypes[1], TyplexTypeTraits<Aabb>::GetTypeInfo());
    EXPECT_EQ(variant.innerTypes[2], Obb::GetTypeInfo());

    // raw memory poisoned first: construct leaves no byte undefined
    alignas(BoundingVolume) unsigned char storage[sizeof(BoundingVolume)];
    std::memset(storage, 0xA5, sizeof(storage));
    info._constructInPlace(storage);
    auto* value = std::launder(reinterpret_cast<BoundingVolume*>(storage));
    EXPECT_EQ(value->index(), 0u);
    EXPECT_EQ(tavik::test::Bytes(storage, storage + sizeof(storage)), tavik::test::Bytes(sizeof(BoundingVolume), 0));
    // the byte form: the index byte, then the sphere
    EXPECT_EQ(tavik::test::ToBytes(info, value), tavik::test::Bytes(1 + sizeof(Sphere), 0));
    info._destructInPlace(storage);
}

TEST(BoundingVolumeVariant, CopyKeepsTheAlternative) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<BoundingVolume>::GetTypeInfo();
    BoundingVolume source = Aabb{{-1, -1, -1}, 1, {1, 1, 1}, 1};
    auto* copy = static_cast<BoundingVolume*>(info.Clone(&source));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->index(), 1u);
    EXPECT_EQ(std::get<Aabb>(*copy).max, (NdArray<float, 3>{1, 1, 1}));
    info.Delete(copy);
}

}  // namespace
}  // namespace tavik
