/*
 * Checks the geometry records and their reflection data. One table runs each record through the
 * shared record checks with a function that tests its defaults and another that fills it. The
 * remaining tests work on std::optional wrappers through type-erased type info, covering names,
 * creation, clearing, assignment and cloning, and finally on field units and JSON output. Counting
 * allocators show which allocator an array holds and whether its memory is given back.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/optional_type_info.h>
#include <typlex/struct_type_info.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"

#include <memory>
#include <new>
#include <optional>

namespace tavik {
namespace model_data_test {

using V3 = NdArray<float, 3>;

// Changes the allocator by destroying the array and constructing an empty one in the same storage.
// Earlier elements are lost, so call it before filling the array, and keep the allocator alive for
// as long as the array.
template <typename T>
void Rebind(DynamicArray<T>& array, Allocator* allocator) {
    std::destroy_at(&array);
    new (&array) DynamicArray<T>(allocator);
}

void ExpectEmptyMesh(const MeshData& m) {
    EXPECT_EQ(m.nodesPerElement, 0);
    EXPECT_TRUE(m.coordinates.empty());
    EXPECT_TRUE(m.connectivity.empty());
    // Compares allocator pointers: a mesh nobody has configured must draw from the default
    // allocator.
    EXPECT_EQ(m.coordinates.get_allocator(), GetDefaultAllocator());
    EXPECT_FALSE(m.skinning.has_value());
}

// Sets every field of the mesh, the optional skinning included, so that a copy or round trip has
// something to lose in each. One weight per node and three nodes call for three indices and three
// weights.
void Triangle(MeshData& m) {
    m.nodesPerElement = 3;
    m.coordinates = std::initializer_list<float>{0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.connectivity = std::initializer_list<int32_t>{0, 1, 2};
    m.skinning.emplace();
    m.skinning->weightsPerNode = 1;
    m.skinning->indices = std::initializer_list<int32_t>{0, 0, 1};
    m.skinning->weights = std::initializer_list<float>{1, 1, 1};
}

// The default box is 2 on each side, as half extents are 1, and its rotation is the identity with
// w stored last. The Ensure test below relies on the same check.
void ExpectBoxDefault(const Box& b) {
    EXPECT_EQ(b.center, (V3{0, 0, 0}));
    EXPECT_EQ(b.halfExtents, (V3{1, 1, 1}));
    EXPECT_EQ(b.rotation, (Quaternion{0, 0, 0, 1}));
}

void ExpectSdfDefault(const GridSdfData& d) {
    EXPECT_EQ(d.dims, (NdArray<int32_t, 3>{0, 0, 0}));
    EXPECT_TRUE(d.values.empty());
    EXPECT_EQ(d.bounds.min, (V3{0, 0, 0}));
    EXPECT_EQ(d.negativeValueBounds.max, (V3{0, 0, 0}));
    // The three optionals are tested in one expression, which is false only when all of them are
    // empty.
    EXPECT_FALSE(d.scale || d.rotation || d.translation);
}

TEST(ModelDataRecords, DefaultsCopiesAndRoundTrips) {
    // Each row gives the type, its expected qualified name, two flags, a check of a
    // default-constructed value and a function that changes it. A new record type needs only a new
    // row.
    const test::RecordRow rows[] = {
        test::Row<SkinningData>(
            "tavik::SkinningData", false, true,
            [](const SkinningData& s) {
                EXPECT_EQ(s.weightsPerNode, 0);
                EXPECT_TRUE(s.indices.empty());
                EXPECT_TRUE(s.weights.empty());
            },
            [](SkinningData& s) {
                s.weightsPerNode = 2;
                s.indices = std::initializer_list<int32_t>{0, 1};
                s.weights = std::initializer_list<float>{0.25f, 0.75f};
            }),
        test::Row<MeshData>("tavik::MeshData", false, true, ExpectEmptyMesh, Triangle),
        test::Row<BlendingData>(
            "tavik::BlendingData", false, true,
            [](const BlendingData& b) {
                EXPECT_TRUE(b.sourceShape.empty());
                EXPECT_TRUE(b.indices.empty());
                EXPECT_TRUE(b.weights.empty());
            },
            [](BlendingData& b) {
                b.sourceShape = "arm";
                b.indices = std::initializer_list<int32_t>{3, 4};
                b.weights = std::initializer_list<float>{0.5f, 0.5f};
            }),
        test::Row<Box>("tavik::Box", true, true, ExpectBoxDefault, [](Box& b) { b.halfExtents = {0.5f, 2, 3}; }),
        test::Row<GridSdfData>("tavik::GridSdfData", false, true, ExpectSdfDefault,
                               [](GridSdfData& d) {
                                   d.dims = {2, 2, 2};
                                   // The count has to match dims: 2 * 2 * 2 = 8 values.
                                   d.values.resize(8, -0.5f);
                                   d.bounds.max = {1, 1, 1};
                                   d.rotation.emplace();
                                   d.scale = V3{2, 2, 2};
                               }),
        test::Row<ModelData>(
            "tavik::ModelData", false, true,
            [](const ModelData& m) {
                EXPECT_FALSE(m.mesh || m.visualMesh || m.blending || m.constrainedNodes || m.elementFrameAxes ||
                             m.box || m.plane || m.sphere || m.sdf || m.material);
                EXPECT_FALSE(m.experimentalDataDetected);
            },
            [](ModelData& m) {
                Triangle(m.mesh.emplace());
                // The outer emplace creates the array inside the optional and returns it, and
                // emplace_back then adds one default entry, which the next line names.
                m.blending.emplace().emplace_back();
                m.blending->back().sourceShape = "base";
                // The optional must hold an array before anything can be appended through it, so
                // an empty one is assigned first.
                m.constrainedNodes = DynamicArray<int32_t>{};
                m.constrainedNodes->emplace_back(2);
                m.plane = Plane{{0, 0, 1}, 1};
                m.material.emplace().type = SoftMaterialType::LinearElastic;
            }),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

TEST(ModelDataRecords, WrapperNames) {
    // The short name drops the namespace at every nesting level, not just the outermost:
    // std::optional<tavik::DynamicArray<tavik::BlendingData>> becomes
    // optional<DynamicArray<BlendingData>>. A plain int element appears as int32 in both forms.
    const struct {
        const Typlex::TypeInfo* info;
        const char* fullName;
        const char* shortName;
    } cases[] = {
        {TyplexTypeTraits<std::optional<MeshData>>::GetTypeInfo(), "std::optional<tavik::MeshData>", "optional<MeshData>"},
        {TyplexTypeTraits<std::optional<SkinningData>>::GetTypeInfo(), "std::optional<tavik::SkinningData>",
         "optional<SkinningData>"},
        {TyplexTypeTraits<std::optional<DynamicArray<BlendingData>>>::GetTypeInfo(),
         "std::optional<tavik::DynamicArray<tavik::BlendingData>>", "optional<DynamicArray<BlendingData>>"},
        {TyplexTypeTraits<std::optional<DynamicArray<int>>>::GetTypeInfo(), "std::optional<tavik::DynamicArray<int32>>",
         "optional<DynamicArray<int32>>"},
        {TyplexTypeTraits<std::optional<Box>>::GetTypeInfo(), "std::optional<tavik::Box>", "optional<Box>"},
        {TyplexTypeTraits<std::optional<Plane>>::GetTypeInfo(), "std::optional<tavik::Plane>", "optional<Plane>"},
        {TyplexTypeTraits<std::optional<Sphere>>::GetTypeInfo(), "std::optional<tavik::Sphere>", "optional<Sphere>"},
        {TyplexTypeTraits<std::optional<GridSdfData>>::GetTypeInfo(), "std::optional<tavik::GridSdfData>",
         "optional<GridSdfData>"},
        {TyplexTypeTraits<std::optional<Quaternion>>::GetTypeInfo(), "std::optional<tavik::Quaternion>",
         "optional<Quaternion>"},
        {TyplexTypeTraits<std::optional<PerElementSoftMaterialData>>::GetTypeInfo(),
         "std::optional<tavik::PerElementSoftMaterialData>", "optional<PerElementSoftMaterialData>"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.info->nameWithNamespace, c.fullName);
        EXPECT_STREQ(c.info->name, c.shortName);
    }
}

// The cast is unchecked, so the info must come from a std::optional type; with any other type the
// behaviour is undefined.
const Typlex::OptionalTypeInfo& OptionalOf(const Typlex::TypeInfo* info) {
    return static_cast<const Typlex::OptionalTypeInfo&>(*info);
}

TEST(ModelDataWrappers, EnsureGivesTheInnerDefaultOnce) {
    std::optional<Box> box;
    const auto& boxInfo = OptionalOf(TyplexTypeTraits<std::optional<Box>>::GetTypeInfo());
    EXPECT_EQ(boxInfo.GetOptionalValue(&box), nullptr);
    void* first = boxInfo.EnsureOptionalValue(&box);
    ASSERT_TRUE(box.has_value());
    ExpectBoxDefault(*box);
    // Moves the box away from its default, so that a second Ensure which rebuilt the value would
    // be caught by the center even if the address stayed the same.
    box->center = {1, 1, 1};
    EXPECT_EQ(boxInfo.EnsureOptionalValue(&box), first);
    EXPECT_EQ(box->center, (V3{1, 1, 1}));

    std::optional<Plane> plane;
    OptionalOf(TyplexTypeTraits<std::optional<Plane>>::GetTypeInfo()).EnsureOptionalValue(&plane);
    // The inner default is the record's own and not all zeros: a new plane faces up along y.
    EXPECT_EQ(plane->normal, (V3{0, 1, 0}));
    EXPECT_EQ(plane->distance, 0.0f);
}

TEST(ModelDataWrappers, SetNullEmptiesAndFreesTheMesh) {
    // Declared before the mesh and therefore destroyed after it, because the mesh's arrays return
    // their memory here.
    test::CountingAllocator allocator;
    std::optional<MeshData> mesh;
    mesh.emplace();
    Rebind(mesh->coordinates, &allocator);
    mesh->coordinates.resize(9);
    mesh->skinning.emplace();
    // Binds a nested array as well, so that clearing the optional has to reach through the mesh
    // into its skinning.
    Rebind(mesh->skinning->weights, &allocator);
    mesh->skinning->weights.resize(3);
    OptionalOf(TyplexTypeTraits<std::optional<MeshData>>::GetTypeInfo()).SetOptionalValue(nullptr, &mesh);
    EXPECT_FALSE(mesh.has_value());
    // Looks at the last recorded call only: after the two resizes, clearing the mesh must end with
    // memory being given back.
    EXPECT_EQ(allocator.Calls().back().kind, test::AllocatorCall::Kind::Deallocate);
}

TEST(ModelDataWrappers, SetCopiesIntoNewStorage) {
    SkinningData source;
    source.weightsPerNode = 1;
    source.indices = std::initializer_list<int32_t>{5};
    source.weights = std::initializer_list<float>{1};
    std::optional<SkinningData> target;
    OptionalOf(TyplexTypeTraits<std::optional<SkinningData>>::GetTypeInfo()).SetOptionalValue(&source, &target);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->indices[0], 5);
    // Different addresses prove a deep copy, so source and target can later change or be destroyed
    // independently.
    EXPECT_NE(target->indices.data(), source.indices.data());
}

TEST(ModelDataWrappers, CopyKeepsEmptinessAndSourceAllocator) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<std::optional<DynamicArray<int>>>::GetTypeInfo();
    std::optional<DynamicArray<int>> empty;
    // Clone returns an untyped pointer to a new optional that the caller owns. It goes back
    // through Delete of the same type info, which knows the real type to destroy.
    auto* emptyCopy = static_cast<std::optional<DynamicArray<int>>*>(info.Clone(&empty));
    EXPECT_FALSE(emptyCopy->has_value());
    info.Delete(emptyCopy);

    test::CountingAllocator allocator;
    {
        // The pointer is passed on to the array's constructor. The enclosing block ends the life
        // of the original before that of the allocator, and the copy is deleted inside it for the
        // same reason.
        std::optional<DynamicArray<int>> nodes(std::in_place, &allocator);
        nodes->emplace_back(7);
        auto* copy = static_cast<std::optional<DynamicArray<int>>*>(info.Clone(&nodes));
        ASSERT_TRUE(copy->has_value());
        EXPECT_EQ((*copy)->get_allocator(), &allocator);
        EXPECT_EQ((**copy)[0], 7);
        info.Delete(copy);
    }
}

TEST(ModelDataRecords, UnitsAndHiddenFlag) {
    EXPECT_EQ(test::FieldUnits(MeshData::GetTypeInfo(), "coordinates"), "m");
    EXPECT_EQ(test::FieldUnits(Box::GetTypeInfo(), "halfExtents"), "m");
    // Grid values are distances, so they carry a length unit just like coordinates.
    EXPECT_EQ(test::FieldUnits(GridSdfData::GetTypeInfo(), "values"), "m");
    ModelData model;
    model.experimentalDataDetected = true;
    // The flag is set and the output is still an empty object, so neither the flag nor the absent
    // optional parts are written.
    EXPECT_EQ(tavik::test::ToJson(*ModelData::GetTypeInfo(), &model), "{}");
}

}  // namespace model_data_test
}  // namespace tavik
