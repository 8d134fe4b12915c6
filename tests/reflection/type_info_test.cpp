/*
 * Checks what a type info does with live objects: creating, cloning and deleting them, assigning
 * through Set, and finding attributes. MakeBare builds infos without fields for two local structs,
 * and a recording memory resource shows which blocks are requested and returned. The last tests
 * cover attribute lookup by type id and finding an attribute's final type through its base.
 */
#include <typlex/attribute.h>
#include <typlex/primitive_type_info.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include "support/typlex_io.h"

#include <memory_resource>
#include <vector>

namespace type_info_test {

using tavik::test::ExpectThrowText;

struct Tracked {
    // Every constructor adds one and the destructor takes one away, so 0 means that all objects
    // were destroyed. The checks count from 0, so no other Tracked may be alive while they run.
    static inline int s_alive = 0;
    // The alignment of 32 also rounds the size up to 32, and it lets the test see whether New
    // honours the alignment of the type.
    alignas(32) int value = 7;
    Tracked() { ++s_alive; }
    // Has to count as well; otherwise destroying a clone would push the counter below the true
    // number.
    Tracked(const Tracked& other) : value(other.value) { ++s_alive; }
    ~Tracked() { --s_alive; }
};

struct NotCopyable {
    int value = 3;
    // Declaring the deleted copy constructor suppresses the implicit default constructor, so it is
    // asked for explicitly. New needs it.
    NotCopyable() = default;
    NotCopyable(const NotCopyable&) = delete;
};

template <typename T>
Typlex::StructTypeInfo* MakeBare(const char* name) {
    Typlex::StructTypeInfo* info = Typlex::detail::MakeStructImpl(name, typeid(T), sizeof(T), alignof(T), false);
    // Fills in the operations that T supports. A missing one stays null, as the copy function does
    // for NotCopyable.
    Typlex::InitTypeInfoFunctionPointers<T>(*info);
    return info;
}

// memory resource that records each request, to check New, Clone and Delete pair up
class RecordingResource : public std::pmr::memory_resource {
public:
    // Each pair is the size in bytes and the alignment, in order of the calls.
    std::vector<std::pair<size_t, size_t>> allocations, deallocations;

private:
    void* do_allocate(size_t bytes, size_t alignment) override {
        allocations.emplace_back(bytes, alignment);
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, size_t bytes, size_t alignment) override {
        deallocations.emplace_back(bytes, alignment);
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    // Only the same object is equal, so memory from one recorder does not count as returnable to
    // another.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

TEST(TyplexTypeInfo, NewCloneDeleteConstructCopyAndDestroy) {
    const Typlex::StructTypeInfo* info = MakeBare<Tracked>("typlex_test::Tracked");
    // First the default path without a resource, then the recorder. The cast gives both list
    // elements the same type, which the loop's braced list needs.
    for (RecordingResource* resource : {static_cast<RecordingResource*>(nullptr), new RecordingResource()}) {
        auto* made = static_cast<Tracked*>(info->New(resource));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(made) % 32, 0u);
        EXPECT_EQ(made->value, 7);
        // Moves the value away from its default of 7, so a clone that was merely constructed anew
        // would be noticed.
        made->value = 11;
        auto* copy = static_cast<Tracked*>(info->Clone(made, resource));
        EXPECT_EQ(copy->value, 11);
        EXPECT_EQ(Tracked::s_alive, 2);
        // Delete gets the same resource that supplied the memory.
        info->Delete(made, resource);
        info->Delete(copy, resource);
        EXPECT_EQ(Tracked::s_alive, 0);
        if (resource) {
            // One block for New and one for Clone. Deallocation must name the same size and
            // alignment as allocation did.
            const std::pair<size_t, size_t> block{sizeof(Tracked), alignof(Tracked)};
            EXPECT_EQ(resource->allocations, (std::vector{block, block}));
            EXPECT_EQ(resource->deallocations, (std::vector{block, block}));
            delete resource;
        }
    }
    // Deleting null is allowed and does nothing.
    info->Delete(nullptr);
}

TEST(TyplexTypeInfo, MissingOperationsGiveNull) {
    const Typlex::StructTypeInfo* info = MakeBare<NotCopyable>("typlex_test::NotCopyable");
    EXPECT_EQ(info->_copyConstructInPlace, nullptr);
    void* made = info->New();
    ASSERT_NE(made, nullptr);
    // An unsupported copy is reported by a null result, not by an exception, so callers have to
    // check it.
    EXPECT_EQ(info->Clone(made), nullptr);
    info->Delete(made);

    Typlex::StructTypeInfo* holder = MakeBare<Tracked>("typlex_test::FieldHolder");
    Typlex::detail::AddField(*holder, "value", 32, *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    EXPECT_EQ(holder->fields[0]->New(), nullptr);
}

TEST(TyplexTypeInfo, BaseConversionsAreNotSupported) {
    const Typlex::StructTypeInfo* info = MakeBare<Tracked>("typlex_test::Tracked2");
    Tracked object;
    ExpectThrowText([&] { info->ToUInt64(&object); }, "TypeInfo::ToUInt64 not supported for this type");
    ExpectThrowText([&] { info->FromUInt64(1, &object); }, "TypeInfo::FromUInt64 not supported for this type");
}

TEST(TyplexTypeInfo, SetAssignsThenCallsTheChangeCallback) {
    Typlex::TypeInfo* info = Typlex::MakePrimitiveInfo(Typlex::CT_int32, "typlex_test::CallbackInt");
    std::vector<int> seen;
    int destination = 0;
    // The callback reads destination when it runs, so seeing 5 proves that the assignment came
    // first. It captures locals by reference and must not run after this test.
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_OnChanged([&] { seen.push_back(destination); }));
    const int source = 5;
    info->Set(&source, &destination);
    info->Set(&source, &destination);
    // The second Set changes nothing but still calls back: there is no comparison with the old
    // value.
    EXPECT_EQ(seen, (std::vector{5, 5}));

    Typlex::TypeInfo* empty = Typlex::MakePrimitiveInfo(Typlex::CT_int32, "typlex_test::EmptyCallbackInt");
    Typlex::detail::AddAttribute(*empty, new Typlex::Attribute_OnChanged(nullptr));
    // The attribute holds an empty std::function, and calling one throws.
    EXPECT_THROW(empty->Set(&source, &destination), std::bad_function_call);
}

TEST(TyplexTypeInfo, AttributeLookupIsByFinalTypeId) {
    Typlex::TypeInfo* info = Typlex::MakePrimitiveInfo(Typlex::CT_int32, "typlex_test::AttributedInt");
    const auto* range = new Typlex::Attribute_IntRange(0, 4);
    Typlex::detail::AddAttribute(*info, range);
    // The lookup returns the very pointer that was added, not a copy.
    EXPECT_EQ(info->GetAttribute(Typlex::Attribute_IntRange::GetTypeId()), range);
    EXPECT_TRUE(info->HasAttribute(Typlex::Attribute_IntRange::GetTypeId()));
    EXPECT_FALSE(info->HasAttribute(Typlex::Attribute_UIntRange::GetTypeId()));
    EXPECT_EQ(Typlex::Attribute_IntRange::GetTypeId(), Typlex::ComputeTypeId("Typlex::Attribute_IntRange"));
    // a null entry is found but does not count as present
    info->attributes.push_back({Typlex::Attribute_JsonString::GetTypeId(), nullptr});
    EXPECT_FALSE(info->HasAttribute(Typlex::Attribute_JsonString::GetTypeId()));
    // The type alone makes it a duplicate; the different bounds do not matter.
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, new Typlex::Attribute_IntRange(1, 2)); },
                    "Adding an attribute of the same type more than once");
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, nullptr); }, "Attribute must not be null.");
}

TEST(TyplexTypeInfo, FinalTypeOfAnAttributeThroughItsBase) {
    const Typlex::Attribute_FloatRange range(0, 1);
    // Only the base is visible here, so the final type has to come from the object itself and not
    // from the static type of the reference.
    const Typlex::BaseObject& base = range;
    EXPECT_EQ(base.GetFinalTypeInfo(), Typlex::Attribute_FloatRange::GetTypeInfo());
    EXPECT_EQ(base.GetFinalTypeId(), Typlex::Attribute_FloatRange::GetTypeInfo()->typeId);
    EXPECT_STREQ(base.GetFinalTypeInfo()->nameWithNamespace, "Typlex::Attribute_FloatRange");
    EXPECT_STREQ(base.GetFinalTypeInfo()->name, "Attribute_FloatRange");
}

}  // namespace type_info_test
