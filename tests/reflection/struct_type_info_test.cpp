/*
 * Tests struct descriptions that are put together by hand at run time from Typlex::detail calls
 * instead of the declaration macros. Make creates an empty description for a C++ type, and the
 * tests then add bases, fields and attributes to it, where the order of calls decides the field
 * order and what an attribute lands on. The first group checks the description itself: lookup,
 * ancestry, refused mistakes, callbacks, validation and cloning. The TyplexStructBytes group
 * checks the two byte forms, one raw block for memcpy-safe structs and field after field for the
 * others.
 */
#include <typlex/attribute.h>
#include <typlex/primitive_type_info.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include "support/typlex_io.h"

#include <cstring>
#include <string>
#include <typeindex>
#include <vector>

namespace struct_type_info_test {

using Typlex::StructTypeInfo;
using tavik::test::ExpectThrowText;

// Gives the one shared int32 description, which tests compare by address, so no test may add
// attributes to it.
const Typlex::TypeInfo& Int32Info() { return *Typlex::GetPrimitiveInfo(Typlex::CT_int32); }

struct Base {
    int a = 1;
    int b = 2;
};
struct Derived : Base {
    int c = 3;
};
// With Base and Derived these form a chain of three and a side branch, which the ancestry, cycle
// and diamond cases need.
struct MoreDerived : Derived {};
struct Sibling : Base {};

// The name is independent of T, so several tests describe Base under names of their own.
// `memCopySafe` is a wish that FinalizeStruct may take back. The function pointers are set in a
// separate step because they depend on T itself, which MakeStructImpl knows just by typeid, size
// and alignment.
template <typename T>
StructTypeInfo* Make(const char* name, bool memCopySafe = false) {
    StructTypeInfo* info = Typlex::detail::MakeStructImpl(name, typeid(T), sizeof(T), alignof(T), memCopySafe);
    Typlex::InitTypeInfoFunctionPointers<T>(*info);
    return info;
}

// Each call has to give a fresh description, since adding "a" twice to the same one throws. It is
// not marked memcpy-safe, which the finalize test relies on.
StructTypeInfo* MakeBase() {
    StructTypeInfo* base = Make<Base>("typlex_test::Base");
    Typlex::detail::AddField(*base, "a", offsetof(Base, a), Int32Info());
    Typlex::detail::AddField(*base, "b", offsetof(Base, b), Int32Info());
    return base;
}

// Copies the names into strings so that comparisons go by characters and keep the order of the
// fields.
std::vector<std::string> FieldNames(const StructTypeInfo& info) {
    std::vector<std::string> names;
    for (const Typlex::FieldTypeInfo* field : info.fields) names.push_back(field->name);
    return names;
}

TEST(TyplexStruct, MadeStructHasNamesIdAndEmptyLists) {
    const StructTypeInfo* info = Make<Derived>("typlex_test::ns::Derived", true);
    EXPECT_EQ(info->coreType, Typlex::CT_struct);
    EXPECT_STREQ(info->nameWithNamespace, "typlex_test::ns::Derived");
    // The short name is what follows the last "::", while the type id below is computed from the
    // full name.
    EXPECT_STREQ(info->name, "Derived");
    EXPECT_EQ(info->typeId, Typlex::ComputeTypeId("typlex_test::ns::Derived"));
    EXPECT_EQ(info->sizeInBytes, sizeof(Derived));
    EXPECT_EQ(info->alignment, alignof(Derived));
    EXPECT_TRUE(info->IsMemCopySafe());
    EXPECT_TRUE(info->fields.empty());
    EXPECT_TRUE(info->baseClasses.empty());
}

TEST(TyplexStruct, DerivedStructHoldsTheBaseFieldsFirst) {
    StructTypeInfo* base = MakeBase();
    StructTypeInfo* derived = Make<Derived>("typlex_test::Derived");
    // The base is added before "c", and its fields enter the list at that moment, which puts them
    // first.
    Typlex::detail::AddBaseClass(*derived, *base, 0);
    // Derived has data members in two classes and so is not standard-layout, where offsetof is
    // only conditionally supported; hence the member pointer.
    Typlex::detail::AddField(*derived, "c", Typlex::detail::OffsetOf<Derived>(&Derived::c), Int32Info());
    EXPECT_EQ(FieldNames(*derived), (std::vector<std::string>{"a", "b", "c"}));
    // The very same field object, not a copy: a change made to it through one struct shows in the
    // other.
    EXPECT_EQ(derived->FindField("a"), base->fields[0]);
    EXPECT_EQ(derived->FindField("b")->offset, offsetof(Base, b));
    EXPECT_EQ(derived->FindField("c")->innerType, &Int32Info());
    EXPECT_EQ(derived->FindField("d"), nullptr);
    EXPECT_EQ(derived->FindField(""), nullptr);
    EXPECT_EQ(derived->FindBaseClass(base->typeId), base);
    // A struct is not listed as its own base, unlike in IsSameOrDerivedFrom, which accepts the
    // type itself.
    EXPECT_EQ(derived->FindBaseClass(derived->typeId), nullptr);

    const Typlex::FieldTypeInfo* c = derived->FindField("c");
    EXPECT_EQ(c->coreType, Typlex::CT_field);
    EXPECT_STREQ(c->nameWithNamespace, "c");
    EXPECT_EQ(c->typeId, Typlex::ComputeTypeId("c"));
    // The field entry has no size of its own; the size of the value is found through innerType.
    EXPECT_EQ(c->sizeInBytes, 0u);
    Derived object;
    EXPECT_EQ(c->GetFieldPtr(&object), &object.c);
}

TEST(TyplexStruct, AncestryQueries) {
    StructTypeInfo* base = MakeBase();
    StructTypeInfo* derived = Make<Derived>("typlex_test::Derived2");
    Typlex::detail::AddBaseClass(*derived, *base, 0);
    StructTypeInfo* more = Make<MoreDerived>("typlex_test::MoreDerived");
    Typlex::detail::AddBaseClass(*more, *derived, 0);
    StructTypeInfo* sibling = Make<Sibling>("typlex_test::Sibling");
    Typlex::detail::AddBaseClass(*sibling, *base, 0);

    // Only `derived` was added directly, yet `base` is listed too: the list is flat, with the
    // nearest ancestor first.
    EXPECT_EQ(more->baseClasses, (std::vector<const StructTypeInfo*>{derived, base}));
    for (const StructTypeInfo* ancestor : {more, derived, base}) {
        EXPECT_TRUE(more->IsSameOrDerivedFrom(ancestor->typeId));
        // Ancestry can be asked by Typlex type id or by C++ type, and both must agree for each of
        // the three.
        EXPECT_TRUE(more->IsSameOrDerivedFrom(std::type_index(*ancestor->nativeType)));
    }
    // Sharing `base` does not make the sibling an ancestor, and below, the relation does not hold
    // from base to derived.
    EXPECT_FALSE(more->IsSameOrDerivedFrom(sibling->typeId));
    EXPECT_FALSE(more->IsSameOrDerivedFrom(std::type_index(typeid(Sibling))));
    EXPECT_FALSE(base->IsSameOrDerivedFrom(derived->typeId));
}

TEST(TyplexStruct, BaseClassMistakesAreRefused) {
    StructTypeInfo* base = MakeBase();
    StructTypeInfo* derived = Make<Derived>("typlex_test::Derived3");
    Typlex::detail::AddBaseClass(*derived, *base, 0);

    // Offset 8 says that the base does not lie at the start of the object, as a second base with
    // data would.
    ExpectThrowText([&] { Typlex::detail::AddBaseClass(*derived, *base, 8); },
                    "Multiple inheritence of non-empty base classes is not supported!");
    ExpectThrowText([&] { Typlex::detail::AddBaseClass(*derived, *derived, 0); }, "Cannot add a base class to itself.");
    // a base whose own bases hold the derived type
    StructTypeInfo* cyclic = Make<MoreDerived>("typlex_test::Cyclic");
    StructTypeInfo* baseOfBase = Make<Base>("typlex_test::BaseOfCyclic");
    // Written into the list directly, so that the cycle already exists when AddBaseClass is
    // called: `cyclic` would get a base that has `cyclic` as its own base.
    baseOfBase->baseClasses.push_back(cyclic);
    ExpectThrowText([&] { Typlex::detail::AddBaseClass(*cyclic, *baseOfBase, 0); }, "Cannot add a base class cycle.");
    // a second base sharing an ancestor with the first
    StructTypeInfo* sibling = Make<Sibling>("typlex_test::Sibling2");
    Typlex::detail::AddBaseClass(*sibling, *base, 0);
    StructTypeInfo* diamond = Make<MoreDerived>("typlex_test::Diamond");
    Typlex::detail::AddBaseClass(*diamond, *derived, 0);
    // `diamond` already holds `derived` and `base`. The sibling itself is new to it, but brings
    // `base` a second time.
    ExpectThrowText([&] { Typlex::detail::AddBaseClass(*diamond, *sibling, 0); }, "Diamond inheritence is not supported");
}

TEST(TyplexStruct, FieldsAreUniqueAndReplaceable) {
    StructTypeInfo* base = MakeBase();
    StructTypeInfo* derived = Make<Derived>("typlex_test::Derived4");
    Typlex::detail::AddBaseClass(*derived, *base, 0);
    Typlex::detail::AddField(*derived, "c", Typlex::detail::OffsetOf<Derived>(&Derived::c), Int32Info());
    // "a" came in from the base and "c" was added here; both count as taken.
    for (const char* name : {"a", "c"})
        ExpectThrowText([&] { Typlex::detail::AddField(*derived, name, 0, Int32Info()); },
                        "Adding the same field more than once");
    // removal compares characters, not the identity of the name string
    const std::string a = "a";
    // The string has its own buffer, so a comparison of pointers would not find the field.
    Typlex::detail::RemoveField(*derived, a);
    Typlex::detail::AddField(*derived, "a", Typlex::detail::OffsetOf<Derived>(&Derived::a), Int32Info());
    // A field that is removed and added again goes to the end, which also moves it in the byte
    // form of a struct written field by field.
    EXPECT_EQ(FieldNames(*derived), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_NE(derived->FindField("a"), base->fields[0]);
    // Removing an inherited field changes the list of the derived struct alone.
    EXPECT_EQ(FieldNames(*base), (std::vector<std::string>{"a", "b"}));
    ExpectThrowText([&] { Typlex::detail::RemoveField(*derived, "zz"); }, "Field not found");
}

TEST(TyplexStruct, AttributesLandOnTheStructThenOnTheLastField) {
    StructTypeInfo* info = Make<Base>("typlex_test::Attributed");
    const auto* onStruct = new Typlex::Attribute_IgnoreExtraneousFields();
    // No field exists yet, so this goes to the struct; after the first AddField the same call
    // reaches the newest field instead.
    Typlex::detail::AddAttribute(*info, onStruct);
    Typlex::detail::AddField(*info, "a", offsetof(Base, a), Int32Info());
    const auto* onA = new Typlex::Attribute_IntRange(0, 9);
    Typlex::detail::AddAttribute(*info, onA);
    // The range differs, but one attribute of each type is the limit, so the first must stay in
    // force.
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, new Typlex::Attribute_IntRange(1, 2)); },
                    "Adding an attribute of the same type more than once");
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, static_cast<const Typlex::Attribute*>(nullptr)); },
                    "Attribute must not be null.");
    EXPECT_EQ(info->GetAttribute(Typlex::Attribute_IgnoreExtraneousFields::GetTypeId()), onStruct);
    EXPECT_EQ(info->attributes.size(), 1u);
    EXPECT_EQ(info->fields[0]->GetAttribute(Typlex::Attribute_IntRange::GetTypeId()), onA);
    // Still one, so neither refused call left anything behind on the field.
    EXPECT_EQ(info->fields[0]->attributes.size(), 1u);
}

// The struct member sits between two ints, so the check has to look past a good first field, and a
// good last one must not restore the flag.
struct Triple {
    int a = 0;
    Base b;
    int c = 0;
};

TEST(TyplexStruct, FinalizeClearsTheMemCopyWishAtTheFirstUnsafeField) {
    StructTypeInfo* unsafeInner = MakeBase();  // declared not memcpy-safe
    for (bool wish : {true, false}) {
        StructTypeInfo* info = Make<Triple>(wish ? "typlex_test::TripleSafe" : "typlex_test::TripleUnsafe", wish);
        Typlex::detail::AddField(*info, "a", offsetof(Triple, a), Int32Info());
        Typlex::detail::AddField(*info, "b", offsetof(Triple, b), *unsafeInner);
        Typlex::detail::AddField(*info, "c", offsetof(Triple, c), Int32Info());
        // Comes after the last AddField, because the flag is settled from the fields present at
        // this point.
        Typlex::FinalizeStruct(*info);
        EXPECT_FALSE(info->IsMemCopySafe());
    }
    StructTypeInfo* allSafe = Make<Base>("typlex_test::AllSafe", true);
    // `b` is left undescribed, and the struct stays memcpy-safe all the same: the described fields
    // are what is checked.
    Typlex::detail::AddField(*allSafe, "a", offsetof(Base, a), Int32Info());
    Typlex::FinalizeStruct(*allSafe);
    EXPECT_TRUE(allSafe->IsMemCopySafe());
    StructTypeInfo* empty = Make<Base>("typlex_test::EmptySafe", true);
    Typlex::FinalizeStruct(*empty);
    EXPECT_TRUE(empty->IsMemCopySafe());
}

TEST(TyplexStruct, SetCopiesFieldsAndFiresCallbacksInnerFirst) {
    std::vector<std::string> calls;
    // An int32 description of its own, as a callback on the shared one would fire for other int32
    // fields too.
    Typlex::TypeInfo* callbackInt = Typlex::MakePrimitiveInfo(Typlex::CT_int32, "typlex_test::CallbackInt32");
    // The callbacks refer to the local `calls`, so these descriptions must not be used for Set
    // once the test has ended.
    Typlex::detail::AddAttribute(*callbackInt, new Typlex::Attribute_OnChanged([&] { calls.push_back("type"); }));
    StructTypeInfo* info = Make<Base>("typlex_test::Callbacks");
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_OnChanged([&] { calls.push_back("struct"); }));
    Typlex::detail::AddField(*info, "a", offsetof(Base, a), *callbackInt);
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_OnChanged([&] { calls.push_back("field a"); }));
    Typlex::detail::AddField(*info, "b", offsetof(Base, b), Int32Info());
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DoNotSerialize());

    const Base source{5, 6};
    Base destination{0, 0};
    info->Set(&source, &destination);
    EXPECT_EQ(destination.a, 5);
    EXPECT_EQ(destination.b, 6);  // do-not-serialize fields are copied too
    // One entry per level: first the field's type, then the field, then the struct. `b` has no
    // callback and adds none.
    EXPECT_EQ(calls, (std::vector<std::string>{"type", "field a", "struct"}));
}

TEST(TyplexStruct, ValidationUsesEachFieldsAttributes) {
    StructTypeInfo* info = Make<Base>("typlex_test::Ranged");
    Typlex::detail::AddField(*info, "a", offsetof(Base, a), Int32Info());
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_IntRange(0, 10));
    Typlex::detail::AddField(*info, "b", offsetof(Base, b), Int32Info());
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_IntRange(-5, -1));
    // Both ends of each range are valid: 0 and 10 for `a`, -5 and -1 for `b`. The failing rows
    // step just outside one range, and the last one leaves both.
    const struct {
        Base value;
        bool valid;
    } cases[] = {{{0, -5}, true}, {{10, -1}, true}, {{11, -1}, false}, {{5, 0}, false}, {{-1, -6}, false}};
    for (const auto& c : cases) EXPECT_EQ(info->IsValid(&c.value), c.valid) << c.value.a << "," << c.value.b;
    // The value {11, -1} failed above, but passes here because a struct without fields has nothing
    // to check.
    EXPECT_TRUE(Make<Base>("typlex_test::NoFields")->IsValid(&cases[2].value));
}

TEST(TyplexStruct, CloneSharesFieldsAndBasesButIsNotRegistered) {
    StructTypeInfo* base = MakeBase();
    StructTypeInfo* derived = Make<Derived>("typlex_test::Derived5", true);
    Typlex::detail::AddAttribute(*derived, new Typlex::Attribute_JsonString());
    Typlex::detail::AddBaseClass(*derived, *base, 0);
    const StructTypeInfo* copy = Typlex::detail::CloneStructImpl(*derived);
    // The lists hold pointers, so equal lists mean that the clone is shallow and shares the field
    // objects with its source.
    EXPECT_EQ(copy->fields, derived->fields);
    EXPECT_EQ(copy->baseClasses, derived->baseClasses);
    EXPECT_EQ(copy->attributes.size(), 1u);
    EXPECT_EQ(copy->typeId, derived->typeId);
    EXPECT_EQ(copy->nativeType, derived->nativeType);
    EXPECT_TRUE(copy->IsMemCopySafe());
    EXPECT_EQ(copy->_constructInPlace, derived->_constructInPlace);
}

}  // namespace struct_type_info_test

namespace struct_type_info_test {

struct TwoInts {
    int32_t first = 0;
    int32_t second = 0;
};
struct Twelve {
    int32_t a;
    float b;
    uint32_t c;
};
struct Pair2f {
    float x = 0, y = 0;
};
// In memory `a` takes 0 to 3, `b` takes 4, and `c` starts at 8, so 5 to 7 are padding and the size
// is 16.
struct Mixed {
    int32_t a = 0;
    bool b = false;
    Pair2f c;
};

TEST(TyplexStructBytes, MemCopySafeStructIsOneRawBlock) {
    StructTypeInfo* info = Make<Twelve>("typlex_test::Twelve", true);
    Typlex::detail::AddField(*info, "a", offsetof(Twelve, a), Int32Info());
    Typlex::detail::AddField(*info, "b", offsetof(Twelve, b), *Typlex::GetPrimitiveInfo(Typlex::CT_float));
    Typlex::detail::AddField(*info, "c", offsetof(Twelve, c), *Typlex::GetPrimitiveInfo(Typlex::CT_uint32));
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DoNotSerialize());  // ignored by the raw block
    Typlex::FinalizeStruct(*info);
    ASSERT_TRUE(info->IsMemCopySafe());
    const Twelve value{-7, 2.5f, 0xDEADBEEF};
    Typlex::VecStreamWriter writer;
    ASSERT_TRUE(info->SerializeToBytes(&value, writer));
    // Twelve and not eight: `c` is in the block although it is marked as not serialized.
    ASSERT_EQ(writer.GetNumBytesWritten(), 12u);
    EXPECT_EQ(std::memcmp(writer.GetBytes().data(), &value, 12), 0);
    Twelve back{};
    Typlex::SpanStreamReader reader(writer.GetBytes());
    ASSERT_TRUE(info->DeserializeFromBytes(reader, &back));
    EXPECT_EQ(std::memcmp(&back, &value, 12), 0);
}

TEST(TyplexStructBytes, FieldByFieldFormHasNoPadding) {
    StructTypeInfo* pair = Make<Pair2f>("typlex_test::Pair2f", true);
    Typlex::detail::AddField(*pair, "x", offsetof(Pair2f, x), *Typlex::GetPrimitiveInfo(Typlex::CT_float));
    Typlex::detail::AddField(*pair, "y", offsetof(Pair2f, y), *Typlex::GetPrimitiveInfo(Typlex::CT_float));
    StructTypeInfo* info = Make<Mixed>("typlex_test::Mixed");
    Typlex::detail::AddField(*info, "a", offsetof(Mixed, a), Int32Info());
    Typlex::detail::AddField(*info, "b", offsetof(Mixed, b), *Typlex::GetPrimitiveInfo(Typlex::CT_bool));
    Typlex::detail::AddField(*info, "c", offsetof(Mixed, c), *pair);
    const Mixed value{-2, true, {1.0f, -2.0f}};
    Typlex::VecStreamWriter writer;
    ASSERT_TRUE(info->SerializeToBytes(&value, writer));
    // In little-endian order: -2 is FE FF FF FF, true is 01, 1.0f is 00 00 80 3F and -2.0f is 00
    // 00 00 C0. That makes 13 bytes against 16 in memory.
    const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0};
    const auto bytes = writer.GetBytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    Mixed back;
    Typlex::SpanStreamReader reader(bytes);
    ASSERT_TRUE(info->DeserializeFromBytes(reader, &back));
    EXPECT_EQ(back.a, -2);
    EXPECT_TRUE(back.b);
    EXPECT_EQ(back.c.y, -2.0f);
}

TEST(TyplexStructBytes, ShortInputStopsAtTheFirstFieldThatCannotBeRead) {
    // Enough for one int32 of value 1 and half of the next, while the raw form needs all 8 bytes
    // at once.
    const uint8_t six[6] = {1, 0, 0, 0, 2, 0};
    for (bool memCopySafe : {false, true}) {
        StructTypeInfo* info = Make<TwoInts>(memCopySafe ? "typlex_test::TwoIntsRaw" : "typlex_test::TwoInts", memCopySafe);
        Typlex::detail::AddField(*info, "first", offsetof(TwoInts, first), Int32Info());
        Typlex::detail::AddField(*info, "second", offsetof(TwoInts, second), Int32Info());
        TwoInts value{-1, -1};
        Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(six, 6));
        EXPECT_FALSE(info->DeserializeFromBytes(reader, &value));
        // Read field by field, `first` is already 1 when the read of `second` fails; the raw form
        // changes nothing. After a failed read the object may therefore be half updated.
        EXPECT_EQ(value.first, memCopySafe ? -1 : 1);
        EXPECT_EQ(value.second, -1);
    }
}

TEST(TyplexStructBytes, DoNotSerializeFieldsAreSkippedAndEmptyStructsWriteNothing) {
    StructTypeInfo* info = Make<TwoInts>("typlex_test::TwoIntsSkip");
    Typlex::detail::AddField(*info, "first", offsetof(TwoInts, first), Int32Info());
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DoNotSerialize());
    Typlex::detail::AddField(*info, "second", offsetof(TwoInts, second), Int32Info());
    const TwoInts value{5, 6};
    Typlex::VecStreamWriter writer;
    ASSERT_TRUE(info->SerializeToBytes(&value, writer));
    EXPECT_EQ(writer.GetNumBytesWritten(), 4u);
    TwoInts back{0, 0};
    Typlex::SpanStreamReader reader(writer.GetBytes());
    ASSERT_TRUE(info->DeserializeFromBytes(reader, &back));
    // The skipped field keeps what it held before the read, and the four bytes go to `second`.
    EXPECT_EQ(back.first, 0);
    EXPECT_EQ(back.second, 6);

    const StructTypeInfo* empty = Make<TwoInts>("typlex_test::NoFieldsBytes");
    ASSERT_TRUE(empty->SerializeToBytes(&value, writer));
    // The same writer as above, still at 4 bytes. TwoInts has two members, but none are described,
    // so nothing is added and the write still succeeds.
    EXPECT_EQ(writer.GetNumBytesWritten(), 4u);
}

}  // namespace struct_type_info_test
