/*
 * Checks the reflection type infos of DynamicString, of the fixed arrays (Quaternion, Simd,
 * NdArray) and of DynamicArray. StringInfo, FixedOf and ListOf fetch the shared info object of a
 * type, and the tests drive it through JSON and byte helpers or call its operations directly. In
 * bytes, a string or array is an eight-byte little-endian count followed by its contents.
 * Allocation behaviour is judged from the call log of a CountingAllocator, which has to outlive
 * the strings and arrays built on it.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/declare.h>

#include "support/typlex_io.h"
#include "support/counting_allocator.h"

#include <cstring>
#include <string>
#include <vector>

namespace tavik_reflection_test {

// Both members can be copied as plain memory, and so can the whole record. The rotation must stay
// first, because QuaternionForms compares the leading 16 bytes with it. The members take 16 + 12
// bytes, and the 16-byte alignment of the quaternion pads the record to 32.
struct Pose {
    tavik::Quaternion rotation;
    tavik::NdArray<float, 3> position{};
};

}  // namespace tavik_reflection_test

TX_BeginStruct(tavik_reflection_test::Pose, "tavik_reflection_test::Pose", true)
    TX_Field(rotation)
    TX_Field(position)
TX_EndStruct

namespace tavik {
namespace reflection_test {

using tavik::test::Bytes;
using tavik::test::Hex;

// An array rather than a pointer, so that sizeof counts the text and its terminator: 51 + 1 = 52
// bytes. The allocation checks below use that size, and they need the text to stay too long for
// the string object itself.
const char kLongText[] = "a text too long to be kept inside the string object";

// The downcast is unchecked. It relies on the info being of the string kind, which the first test
// confirms through coreType.
const Typlex::StringTypeInfo& StringInfo() {
    return static_cast<const Typlex::StringTypeInfo&>(*TyplexTypeTraits<DynamicString>::GetTypeInfo());
}
const Typlex::TypeInfo& StdStringInfo() { return *TyplexTypeTraits<std::string>::GetTypeInfo(); }

TEST(ReflectionDynamicString, OneStringKindObjectNamedDynamicString) {
    const Typlex::TypeInfo* info = TyplexTypeTraits<DynamicString>::GetTypeInfo();
    // Asking twice must give the same object, because the tests further down compare element types
    // by address.
    EXPECT_EQ(TyplexTypeTraits<DynamicString>::GetTypeInfo(), info);
    EXPECT_NE(info, &StdStringInfo());
    EXPECT_EQ(info->coreType, Typlex::CT_string);
    EXPECT_STREQ(info->nameWithNamespace, "tavik::DynamicString");
    EXPECT_STREQ(info->name, "DynamicString");
    // The id is the hash of the full name, and 20 is the length of that name without its
    // terminator.
    EXPECT_EQ(info->typeId, Typlex::CityHash64("tavik::DynamicString", 20));
    EXPECT_EQ(info->sizeInBytes, sizeof(DynamicString));
    EXPECT_EQ(info->alignment, alignof(DynamicString));
    EXPECT_TRUE(info->attributes.empty());
    EXPECT_FALSE(info->IsMemCopySafe());
    EXPECT_TRUE(StringInfo().isNullTerminated);
    EXPECT_FALSE(StringInfo().isReadOnly);
}

// both string classes share one JSON and one byte form, so each loads what the other saved
TEST(ReflectionDynamicString, FormsAreThoseOfStdString) {
    // The third text is built with an explicit length, since a plain literal would end at the
    // embedded null. It shows that the count, not a terminator, decides where a string ends.
    const struct {
        std::string text;
        const char* json;
        const char* bytes;
    } cases[] = {
        {"abc", "\"abc\"", "03 00 00 00 00 00 00 00 61 62 63"},
        {"", "\"\"", "00 00 00 00 00 00 00 00"},
        {std::string("a\0b", 3), "\"a\\u0000b\"", "03 00 00 00 00 00 00 00 61 00 62"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(tavik::test::ToJson(StdStringInfo(), &c.text), c.json);
        ASSERT_EQ(tavik::test::ToBytes(StdStringInfo(), &c.text), Hex(c.bytes));
        // The target starts with a longer text, so a read that only overwrote the front or failed
        // to shrink the string would be noticed.
        DynamicString fromJson = kLongText;
        EXPECT_EQ(tavik::test::ReadJson(StringInfo(), &fromJson, c.json), 0);
        EXPECT_EQ(std::string_view(fromJson), c.text);
        DynamicString fromBytes = kLongText;
        size_t left = 99;
        EXPECT_TRUE(tavik::test::ReadBytes(StringInfo(), &fromBytes, Hex(c.bytes), &left));
        EXPECT_EQ(std::string_view(fromBytes), c.text);
        EXPECT_EQ(left, 0u);

        // The sources are crossed: what came from bytes is written as JSON and what came from JSON
        // is written as bytes, so both loaded strings are checked in the other form too.
        EXPECT_EQ(tavik::test::ToJson(StringInfo(), &fromBytes), c.json);
        EXPECT_EQ(tavik::test::ToBytes(StringInfo(), &fromJson), Hex(c.bytes));
        std::string back = "old";
        EXPECT_TRUE(tavik::test::ReadBytes(StdStringInfo(), &back, tavik::test::ToBytes(StringInfo(), &fromJson)));
        EXPECT_EQ(back, c.text);
    }
}

TEST(ReflectionDynamicString, ShortOrAbsurdLengthsLeaveTheStringUnchanged) {
    // This length says ten characters (0A) while four follow. The next one sets only the top bit
    // of the count, which is 2^63, and the third input in the loop ends after four of the eight
    // length bytes.
    const Bytes shortText = Hex("0A 00 00 00 00 00 00 00 61 62 63 64");
    const Bytes absurd = Hex("00 00 00 00 00 00 00 80 61 62 63");
    for (const Bytes& bytes : {shortText, absurd, Hex("03 00 00 00")}) {
        test::CountingAllocator allocator;
        DynamicString text("old", StlAllocator<char>(&allocator));
        EXPECT_FALSE(tavik::test::ReadBytes(StringInfo(), &text, bytes));
        EXPECT_EQ(text, "old");
        // a source that cannot tell its size is read in chunks: storage follows the bytes that come
        tavik::test::UnsizedReader unsized(bytes);
        EXPECT_FALSE(StringInfo().DeserializeFromBytes(unsized, &text));
        EXPECT_EQ(text, "old");
        // Neither reader may ask for storage. "old" and the few bytes that do arrive fit inside
        // the object, so an allocation here would mean that the claimed length was acted on before
        // the bytes came.
        EXPECT_TRUE(allocator.Calls().empty());
    }
}

// reading and assigning keep the target's allocator: new storage comes from it
TEST(ReflectionDynamicString, TargetsKeepTheirAllocator) {
    const std::string longText = kLongText;
    const std::string json = tavik::test::ToJson(StdStringInfo(), &longText);
    const Bytes bytes = tavik::test::ToBytes(StdStringInfo(), &longText);
    const DynamicString source(kLongText);
    // The leading plus turns each captureless lambda into a plain function pointer. Without it the
    // four lambdas would have four different types and could not share one list, and for the same
    // reason each takes all the parameters, even those it ignores.
    const auto readers = {
        +[](DynamicString& s, const std::string& j, const Bytes&, const DynamicString&) {
            EXPECT_EQ(tavik::test::ReadJson(StringInfo(), &s, j), 0);
        },
        +[](DynamicString& s, const std::string&, const Bytes& b, const DynamicString&) {
            EXPECT_TRUE(tavik::test::ReadBytes(StringInfo(), &s, b));
        },
        +[](DynamicString& s, const std::string&, const Bytes&, const DynamicString& from) {
            StringInfo().Set(&from, &s);
        },
        +[](DynamicString& s, const std::string&, const Bytes&, const DynamicString& from) {
            EXPECT_TRUE(StringInfo().SetFromStringView(&s, from));
        },
    };
    for (const auto& read : readers) {
        test::CountingAllocator allocator;
        {
            DynamicString text("short", StlAllocator<char>(&allocator));
            read(text, json, bytes, source);
            EXPECT_EQ(text, kLongText);
            EXPECT_EQ(text.get_allocator().allocator(), &allocator);
            // "short" fits inside the object, so the one expected call is the block for the long
            // text. An extra call would mean a temporary string was built on this allocator or the
            // storage grew in steps.
            ASSERT_EQ(allocator.Calls().size(), 1u);
            EXPECT_EQ(allocator.Calls()[0].kind, test::AllocatorCall::Kind::Allocate);
            EXPECT_EQ(allocator.Calls()[0].block, text.data());
        }
        // The second round starts from an empty string on another kind of allocator. `filo` is
        // declared before `scratch`, so the string is destroyed first and can still give its block
        // back.
        FiloAllocator filo;
        DynamicString scratch{StlAllocator<char>(&filo)};
        read(scratch, json, bytes, source);
        EXPECT_EQ(scratch, kLongText);
        EXPECT_EQ(scratch.get_allocator().allocator(), &filo);
        // The right side is 51, the characters alone. The terminator is stored as well, so at
        // least 52 bytes must be in use.
        EXPECT_GT(filo.BytesInUse(), sizeof(kLongText) - 1);
    }
}

// The only logged call is the allocation made by the constructor. Reading "hi" must not move the
// text back into the object, free the block or ask for another one.
TEST(ReflectionDynamicString, ShortTextInAStringWithOutsideStorageReusesIt) {
    test::CountingAllocator allocator;
    DynamicString text(kLongText, StlAllocator<char>(&allocator));
    const char* storage = text.data();
    EXPECT_TRUE(tavik::test::ReadBytes(StringInfo(), &text, Hex("02 00 00 00 00 00 00 00 68 69")));
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(text.data(), storage);
    EXPECT_EQ(allocator.Calls().size(), 1u);
}

TEST(ReflectionDynamicString, NewIsEmptyOnTheDefaultAllocatorAndCopiesTakeTheSourceAllocator) {
    const Typlex::TypeInfo& info = StringInfo();
    auto* made = static_cast<DynamicString*>(info.New());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->empty());
    EXPECT_EQ(made->get_allocator().allocator(), GetDefaultAllocator());
    // The object came from New, so it goes back through Delete of the same info. The clone below
    // is paired in the same way.
    info.Delete(made);

    test::CountingAllocator allocator;
    const DynamicString source(kLongText, StlAllocator<char>(&allocator));
    auto* copy = static_cast<DynamicString*>(info.Clone(&source));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*copy, kLongText);
    EXPECT_EQ(copy->get_allocator().allocator(), &allocator);
    // One allocation for the source and one for the copy.
    EXPECT_EQ(allocator.Calls().size(), 2u);
    // The source is still alive here, so the last logged call can only be the release of the
    // copy's 52 bytes.
    info.Delete(copy);
    // the copy's storage went back to the source's allocator
    EXPECT_EQ(allocator.Calls().back(), test::Dealloc(sizeof(kLongText), 1));
}

TEST(ReflectionDynamicString, ViewsAndValidation) {
    DynamicString text = "fives";
    const std::string_view view = StringInfo().GetStringView(&text);
    EXPECT_EQ(view.size(), 5u);
    EXPECT_EQ(view.data(), text.data());
    // The new text is a view into the string being assigned: characters 1 and 2 of "fives" are
    // "iv". The assignment has to cope with this overlap, just as SetInner below has to cope with
    // a string assigned to itself.
    EXPECT_TRUE(StringInfo().SetFromStringView(&text, std::string_view(text).substr(1, 2)));
    EXPECT_EQ(text, "iv");
    StringInfo().SetInner(&text, &text);
    EXPECT_EQ(text, "iv");
    // The text is two characters long and the range allows only 1, yet validation passes: an
    // integer range attribute does not limit a string or its length.
    const Typlex::Attribute_UIntRange range(1, 1);
    EXPECT_TRUE(StringInfo().IsValidInner(&text, {{range.GetFinalTypeId(), &range}}));
}

TEST(ReflectionDynamicString, NonStringJsonIsReportedAndChangesNothing) {
    DynamicString text = "kept";
    int issues = 0;
    // CaptureLog returns the printed text, so the number of issues leaves the lambda through the
    // captured reference. A JSON number where a string is expected counts as one issue and prints
    // one line.
    EXPECT_EQ(tavik::test::CaptureLog([&] { issues = tavik::test::ReadJson(StringInfo(), &text, "5"); }),
              "[Typlex] Failure while deserializing type 'tavik::DynamicString': " +
                  tavik::test::Mismatch("is<std::string>()") + "\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(text, "kept");
}

// The downcast is unchecked, so T must be a type whose info is a fixed array. The reference is to
// the shared info object, which lets callers compare addresses to recognise a type.
template <typename T>
const Typlex::FixedArrayTypeInfo& FixedOf() {
    return static_cast<const Typlex::FixedArrayTypeInfo&>(*TyplexTypeTraits<T>::GetTypeInfo());
}

TEST(ReflectionFixedArrays, NamesCountsAndLayouts) {
    const Typlex::TypeInfo* simd = TyplexTypeTraits<Simd<float, 4>>::GetTypeInfo();
    const Typlex::TypeInfo* f32 = Typlex::GetPrimitiveInfo(Typlex::CT_float);
    const Typlex::TypeInfo* i32 = Typlex::GetPrimitiveInfo(Typlex::CT_int32);
    // Full names carry the namespace at every level while short names drop it everywhere, and int
    // is spelled int32. The last rows show this for nesting:
    // "tavik::NdArray<tavik::Simd<float,4>,2>" becomes "NdArray<Simd<float,4>,2>". Sizes alone do
    // not tell types apart: NdArray<float,4> and Simd<float,4> both take 16 bytes, but their
    // alignments are 4 and 16.
    const struct {
        const Typlex::FixedArrayTypeInfo& info;
        const char* full;
        const char* shortName;
        const Typlex::TypeInfo* element;
        uint64_t count;
        size_t size;
        size_t alignment;
    } cases[] = {
        {FixedOf<Quaternion>(), "tavik::Quaternion", "Quaternion", f32, 4, 16, 16},
        {FixedOf<Simd<float, 4>>(), "tavik::Simd<float,4>", "Simd<float,4>", f32, 4, 16, 16},
        {FixedOf<NdArray<float, 2>>(), "tavik::NdArray<float,2>", "NdArray<float,2>", f32, 2, 8, 4},
        {FixedOf<NdArray<float, 3>>(), "tavik::NdArray<float,3>", "NdArray<float,3>", f32, 3, 12, 4},
        {FixedOf<NdArray<float, 4>>(), "tavik::NdArray<float,4>", "NdArray<float,4>", f32, 4, 16, 4},
        {FixedOf<NdArray<float, 6>>(), "tavik::NdArray<float,6>", "NdArray<float,6>", f32, 6, 24, 4},
        {FixedOf<NdArray<int, 2>>(), "tavik::NdArray<int32,2>", "NdArray<int32,2>", i32, 2, 8, 4},
        {FixedOf<NdArray<int, 3>>(), "tavik::NdArray<int32,3>", "NdArray<int32,3>", i32, 3, 12, 4},
        {FixedOf<NdArray<Simd<float, 4>, 2>>(), "tavik::NdArray<tavik::Simd<float,4>,2>", "NdArray<Simd<float,4>,2>",
         simd, 2, 32, 16},
        {FixedOf<NdArray<Simd<float, 4>, 3>>(), "tavik::NdArray<tavik::Simd<float,4>,3>", "NdArray<Simd<float,4>,3>",
         simd, 3, 48, 16},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.info.nameWithNamespace, c.full);
        EXPECT_STREQ(c.info.name, c.shortName);
        EXPECT_EQ(c.info.typeId, Typlex::CityHash64(c.full, std::strlen(c.full)));
        EXPECT_EQ(c.info.coreType, Typlex::CT_array);
        EXPECT_EQ(c.info.innerType, c.element) << c.full;
        EXPECT_EQ(c.info.numElements, c.count);
        // The count belongs to the type, so no object is needed to ask for it.
        EXPECT_EQ(c.info.GetNumElements(nullptr), c.count);
        EXPECT_EQ(c.info.sizeInBytes, c.size) << c.full;
        EXPECT_EQ(c.info.alignment, c.alignment) << c.full;
        EXPECT_TRUE(c.info.IsMemCopySafe()) << c.full;
        EXPECT_FALSE(c.info.CanResize());
        // a new value is all zero, but for the w of the identity rotation
        void* made = c.info.New();
        // The value is inspected as raw floats whatever its type is, which works because each
        // listed type is made of four-byte numbers and an integer zero has the same bits as 0.0f.
        // The 48-byte case gives 48 / 4 = 12 values.
        std::vector<float> expected(c.size / sizeof(float), 0.0f);
        // The type is recognised by the address of its info, since Simd<float,4> has the same
        // element type, count and size but starts as all zeros.
        if (&c.info == &FixedOf<Quaternion>()) expected.back() = 1.0f;
        std::vector<float> values(c.size / sizeof(float));
        std::memcpy(values.data(), made, c.size);
        EXPECT_EQ(values, expected) << c.full;
        c.info.Delete(made);
    }
}

TEST(ReflectionFixedArrays, QuaternionForms) {
    const Typlex::TypeInfo& info = FixedOf<Quaternion>();
    const Quaternion identity;
    EXPECT_EQ(tavik::test::ToJson(info, &identity), "[0,0,0,1]");
    // The count 4 takes eight bytes, then come x, y and z as zeros and w as 1.0f, which is
    // 3F800000 and so 00 00 80 3F in little-endian order: 24 bytes in all.
    const Bytes identityBytes = Hex("04 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 80 3F");
    EXPECT_EQ(tavik::test::ToBytes(info, &identity), identityBytes);

    const Quaternion turn{0.5f, -0.5f, 0.5f, -0.5f};
    Quaternion fromJson;
    EXPECT_EQ(tavik::test::ReadJson(info, &fromJson, "[0.5,-0.5,0.5,-0.5]"), 0);
    EXPECT_EQ(fromJson, turn);
    EXPECT_EQ(tavik::test::ToJson(info, &turn), "[0.5,-0.5,0.5,-0.5]");
    // Starts as `turn`, because a default quaternion would already equal the identity and the
    // check would prove nothing.
    Quaternion fromBytes = turn;
    size_t left = 99;
    EXPECT_TRUE(tavik::test::ReadBytes(info, &fromBytes, identityBytes, &left));
    EXPECT_EQ(fromBytes, identity);
    EXPECT_EQ(left, 0u);

    // inside a memcpy-safe record only the value bytes appear, without a count
    const Typlex::TypeInfo& pose = *TyplexTypeTraits<tavik_reflection_test::Pose>::GetTypeInfo();
    EXPECT_TRUE(pose.IsMemCopySafe());
    const tavik_reflection_test::Pose value{identity, {1, 2, 3}};
    const Bytes poseBytes = tavik::test::ToBytes(pose, &value);
    // The 32 bytes include the padding at the end of the record. With a count before each field
    // there would be 2 * 8 bytes more.
    ASSERT_EQ(poseBytes.size(), sizeof(value));
    EXPECT_EQ(Bytes(poseBytes.begin(), poseBytes.begin() + 16),
              Hex("00 00 00 00  00 00 00 00  00 00 00 00  00 00 80 3F"));
    // The JSON puts position before rotation although the record declares and registers them the
    // other way round, so the keys do not follow declaration order.
    EXPECT_EQ(tavik::test::ToJson(pose, &value), R"({"position":[1,2,3],"rotation":[0,0,0,1]})");
}

TEST(ReflectionFixedArrays, QuaternionJsonOfTheWrongSizeIsReported) {
    const struct {
        const char* json;
        const char* report;
    } cases[] = {
        {"[1,2,3]", "[Typlex] Array is the wrong size (got:3, expected:4)\n"},
        {"[]", "[Typlex] Array is the wrong size (got:0, expected:4)\n"},
    };
    for (const auto& c : cases) {
        // Four equal non-default values, so a partial write of 1, 2, 3 or a reset to the identity
        // would both show up.
        Quaternion value{0.5f, 0.5f, 0.5f, 0.5f};
        int issues = -1;
        const std::string printed =
            tavik::test::CaptureLog([&] { issues = tavik::test::ReadJson(FixedOf<Quaternion>(), &value, c.json); });
        EXPECT_EQ(printed, c.report);
        EXPECT_EQ(issues, 1);
        EXPECT_EQ(value, (Quaternion{0.5f, 0.5f, 0.5f, 0.5f}));
    }
}

// The stored count is 3 and the data for three floats is there, but the type holds four. The read
// stops after the eight count bytes, which leaves the 3 * 4 = 12 value bytes unread and the target
// as it was.
TEST(ReflectionFixedArrays, BytesWithAnotherCountReadNothingMore) {
    NdArray<float, 4> value{1, 2, 3, 4};
    size_t left = 0;
    EXPECT_FALSE(tavik::test::ReadBytes(FixedOf<NdArray<float, 4>>(), &value,
                                        Hex("03 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"), &left));
    EXPECT_EQ(left, 12u);
    EXPECT_EQ(value, (NdArray<float, 4>{1, 2, 3, 4}));
}

TEST(ReflectionFixedArrays, LanesAndPointsCopyAndRoundTrip) {
    const auto lanes = Simd<float, 4>::Set(1, 2, 3, 4);
    EXPECT_EQ(tavik::test::ToJson(FixedOf<Simd<float, 4>>(), &lanes), "[1,2,3,4]");
    NdArray<Simd<float, 4>, 2> rows{};
    EXPECT_EQ(tavik::test::ReadJson(FixedOf<NdArray<Simd<float, 4>, 2>>(), &rows, "[[1,2,3,4],[5,6,7,8]]"), 0);
    alignas(16) float stored[8];
    // Copying into plain floats shows that the two rows lie one after the other without gaps, in
    // the order of the JSON.
    std::memcpy(stored, &rows, sizeof(stored));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stored[i], float(i + 1));
    // The outer count takes 8 bytes and each row has its own count before its 16 value bytes, 56
    // in all. Elements of an array keep their counts, unlike the fields of the Pose record above.
    EXPECT_EQ(tavik::test::ToBytes(FixedOf<NdArray<Simd<float, 4>, 2>>(), &rows).size(), 8u + 2 * (8 + 16));

    const NdArray<float, 3> source{1, 2, 3};
    NdArray<float, 3> target{};
    // The source comes first and the target second, the reverse of SetFromStringView.
    FixedOf<NdArray<float, 3>>().SetInner(&source, &target);
    EXPECT_EQ(target, source);
}

// The same unchecked downcast as in FixedOf, but to the general array info, because the number of
// elements here belongs to each object and can change.
template <typename T>
const Typlex::ArrayTypeInfo& ListOf() {
    return static_cast<const Typlex::ArrayTypeInfo&>(*TyplexTypeTraits<DynamicArray<T>>::GetTypeInfo());
}

TEST(ReflectionDynamicArray, NamesCarryTheElementsNames) {
    const struct {
        const Typlex::ArrayTypeInfo& info;
        const Typlex::TypeInfo* element;
        const char* full;
        const char* shortName;
    } cases[] = {
        {ListOf<float>(), Typlex::GetPrimitiveInfo(Typlex::CT_float), "tavik::DynamicArray<float>",
         "DynamicArray<float>"},
        {ListOf<int>(), Typlex::GetPrimitiveInfo(Typlex::CT_int32), "tavik::DynamicArray<int32>",
         "DynamicArray<int32>"},
        {ListOf<unsigned char>(), Typlex::GetPrimitiveInfo(Typlex::CT_uint8), "tavik::DynamicArray<uint8>",
         "DynamicArray<uint8>"},
        {ListOf<DynamicString>(), &StringInfo(), "tavik::DynamicArray<tavik::DynamicString>",
         "DynamicArray<DynamicString>"},
        {ListOf<NdArray<float, 3>>(), &FixedOf<NdArray<float, 3>>(), "tavik::DynamicArray<tavik::NdArray<float,3>>",
         "DynamicArray<NdArray<float,3>>"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.info.nameWithNamespace, c.full);
        EXPECT_STREQ(c.info.name, c.shortName);
        EXPECT_EQ(c.info.typeId, Typlex::CityHash64(c.full, std::strlen(c.full)));
        // Elements are compared by address, so a list must refer to the very info object that the
        // element type itself returns, not to an equal copy.
        EXPECT_EQ(c.info.innerType, c.element) << c.full;
        EXPECT_EQ(c.info.coreType, Typlex::CT_array);
        // The size of DynamicArray<int> stands for every row, since the array object has the same
        // size whatever its elements are.
        EXPECT_EQ(c.info.sizeInBytes, sizeof(DynamicArray<int>));
        EXPECT_TRUE(c.info.CanResize());
        EXPECT_FALSE(c.info.IsMemCopySafe());
    }
}

TEST(ReflectionDynamicArray, SizingValueInitializesThroughTheArraysAllocator) {
    DynamicArray<unsigned char> bytes;
    EXPECT_TRUE(ListOf<unsigned char>().SetNumElements(&bytes, 10));
    EXPECT_EQ(bytes.size(), 10u);
    for (unsigned char b : bytes) EXPECT_EQ(b, 0);
    EXPECT_EQ(ListOf<unsigned char>().GetElement(&bytes, 3), bytes.data() + 3);

    test::CountingAllocator allocator;
    {
        DynamicArray<DynamicString> names(&allocator);
        EXPECT_TRUE(ListOf<DynamicString>().SetNumElements(&names, 2));
        // One block for exactly two strings with no spare capacity, and nothing else, as the empty
        // strings need no storage of their own.
        EXPECT_EQ(allocator.Calls(), (std::vector<test::AllocatorCall>{test::Alloc(2 * sizeof(DynamicString), 8)}));
        // new strings are empty on the default allocator
        EXPECT_EQ(names[1], "");
        // The elements do not inherit the allocator of the array that holds them. Text put into
        // them later would come from the default allocator, not from `allocator`.
        EXPECT_EQ(names[1].get_allocator().allocator(), GetDefaultAllocator());
    }
}

TEST(ReflectionDynamicArray, LifetimeOperationsFollowTheAllocatorRules) {
    const Typlex::TypeInfo& info = ListOf<int>();
    auto* made = static_cast<DynamicArray<int>*>(info.New());
    EXPECT_TRUE(made->empty());
    EXPECT_EQ(made->get_allocator(), GetDefaultAllocator());
    info.Delete(made);

    test::CountingAllocator allocator;
    const int values[] = {1, 2, 3};
    const DynamicArray<int> source(values, values + 3, &allocator);
    auto* copy = static_cast<DynamicArray<int>*>(info.Clone(&source));
    EXPECT_EQ(copy->get_allocator(), &allocator);
    EXPECT_EQ(copy->size(), 3u);
    // The clone reserves just what it holds, which is why the release below is 3 * sizeof(int)
    // bytes.
    EXPECT_EQ(copy->capacity(), 3u);
    info.Delete(copy);
    // The source still holds its own block, so the last call is the clone returning its storage to
    // the allocator it took over from the source.
    EXPECT_EQ(allocator.Calls().back(), test::Dealloc(3 * sizeof(int), alignof(int)));
}

TEST(ReflectionDynamicArray, JsonAndBytesResizeToTheData) {
    DynamicArray<float> floats;
    // Five elements to begin with, so reading two has to shrink the array and not just overwrite
    // its front. The three sevens below serve the same purpose for a byte form whose count is
    // zero.
    floats.resize(5);
    EXPECT_EQ(tavik::test::ReadJson(ListOf<float>(), &floats, "[1.5,2]"), 0);
    ASSERT_EQ(floats.size(), 2u);
    EXPECT_EQ(floats[0], 1.5f);
    EXPECT_EQ(floats[1], 2.0f);
    EXPECT_EQ(tavik::test::ReadJson(ListOf<float>(), &floats, "[]"), 0);
    EXPECT_TRUE(floats.empty());

    DynamicArray<int> ints;
    ints.resize(3, 7);
    EXPECT_TRUE(tavik::test::ReadBytes(ListOf<int>(), &ints, Hex("00 00 00 00 00 00 00 00")));
    EXPECT_TRUE(ints.empty());

    DynamicArray<DynamicString> names;
    EXPECT_EQ(tavik::test::ReadJson(ListOf<DynamicString>(), &names, R"(["ab",""])"), 0);
    // The outer count 2 is followed by each string in its own form: length 2 with "ab", then
    // length 0 with nothing after it.
    const Bytes nameBytes = Hex("02 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00 61 62  00 00 00 00 00 00 00 00");
    EXPECT_EQ(tavik::test::ToBytes(ListOf<DynamicString>(), &names), nameBytes);
    // the same bytes as a standard vector of standard strings
    const std::vector<std::string> standard{"ab", ""};
    EXPECT_EQ(tavik::test::ToBytes(*TyplexTypeTraits<std::vector<std::string>>::GetTypeInfo(), &standard),
              nameBytes);

    DynamicArray<NdArray<float, 3>> points;
    EXPECT_EQ(tavik::test::ReadJson(ListOf<NdArray<float, 3>>(), &points, "[[1,2,3],[4,5,6]]"), 0);
    EXPECT_EQ(tavik::test::ToJson(ListOf<NdArray<float, 3>>(), &points), "[[1,2,3],[4,5,6]]");
    const Bytes pointBytes = tavik::test::ToBytes(ListOf<NdArray<float, 3>>(), &points);
    // 8 bytes for the outer count and 8 + 12 for each point, 48 in all.
    EXPECT_EQ(pointBytes.size(), 8u + 2 * (8 + 12));
    DynamicArray<NdArray<float, 3>> back;
    EXPECT_TRUE(tavik::test::ReadBytes(ListOf<NdArray<float, 3>>(), &back, pointBytes));
    // An assertion and not an expectation, because the next line indexes the second element.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], (NdArray<float, 3>{4, 5, 6}));
}

// an absurd count is refused before the array asks its allocator for anything
TEST(ReflectionDynamicArray, CountsBeyondTheBytesLeftAllocateNothing) {
    test::CountingAllocator allocator;
    DynamicArray<int> ints(&allocator);
    // The 01 is the sixth byte of the count, so it claims 2^40 integers while only four bytes, a
    // single integer, follow.
    EXPECT_FALSE(tavik::test::ReadBytes(ListOf<int>(), &ints, Hex("00 00 00 00 00 01 00 00  01 00 00 00")));
    DynamicArray<NdArray<float, 3>> points(&allocator);
    // each point needs 8 + 12 bytes
    EXPECT_FALSE(tavik::test::ReadBytes(ListOf<NdArray<float, 3>>(), &points,
                                        Hex("02 00 00 00 00 00 00 00  03 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 "
                                            "00 00 00 00  03 00 00 00 00 00 00 00")));
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_TRUE(ints.empty());
    EXPECT_TRUE(points.empty());
}

}  // namespace reflection_test
}  // namespace tavik
