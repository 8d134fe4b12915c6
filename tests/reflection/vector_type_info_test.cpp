/*
 * Checks the type info of std::vector for plain, string, record and bool elements: its names,
 * schema entry, byte form, JSON form, copying and validation. ArrayOf fetches the ArrayTypeInfo
 * that the calls go through, and values are compared after each trip. The byte form is an
 * eight-byte count followed by the elements, and much of the checking concerns counts that promise
 * more than the input holds. The bit vector gets tests of its own because its elements cannot be
 * addressed. Reads that fail on bytes must leave the vector unchanged, whereas a JSON read that
 * fails part way may not.
 */
#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/string_type_info.h>
#include <typlex/type_info_schema.h>
#include <typlex/vector_type_info.h>

#include "support/typlex_io.h"

#include <cstring>
#include <string>
#include <vector>

namespace typlex_vector_test {

struct Item {
    // The defaults 1 and 2 are not zero, so a test can tell an element built by the record's
    // constructor from zeroed memory.
    int32_t a = 1;
    int32_t b = 2;

    // ExpectVectorInfo compares whole vectors, which needs equality on the element type.
    friend bool operator==(const Item&, const Item&) = default;
};

// Shared by the whole program and increased by the OnChanged attribute of Watched. A test that
// counts calls has to reset it first.
inline int g_numChanges = 0;
struct Watched {
    int32_t value = 0;
};

// The DoNotSerializeDefaults attribute is declared after items and acts on that field: an empty
// list is left out of the JSON, while other is written even at 0.
struct Inventory {
    std::vector<Item> items;
    int32_t other = 0;
};

}  // namespace typlex_vector_test

namespace tvt = typlex_vector_test;

TX_BeginStruct(tvt::Item, "typlex_vector_test::Item", false)
    TX_Field(a)
    TX_Field(b)
TX_EndStruct

TX_BeginStruct(tvt::Watched, "typlex_vector_test::Watched", true)
    TX_Attribute(Typlex::Attribute_OnChanged([] { ++tvt::g_numChanges; }))
    TX_Field(value)
TX_EndStruct

TX_BeginStruct(tvt::Inventory, "typlex_vector_test::Inventory", false)
    TX_Field(items)
    TX_Attribute(Typlex::Attribute_DoNotSerializeDefaults(true))
    TX_Field(other)
TX_EndStruct

namespace vector_type_info_test {

using Typlex::ArrayTypeInfo;
using tavik::test::Bytes;
using tavik::test::CaptureLog;
using tavik::test::ExpectThrowText;
using tavik::test::Hex;

template <typename T>
const ArrayTypeInfo& ArrayOf() {
    // The cast is unchecked, so T has to be a type whose type info is an ArrayTypeInfo.
    return static_cast<const ArrayTypeInfo&>(*TyplexTypeTraits<T>::GetTypeInfo());
}

template <typename C>
void ExpectVectorInfo(const char* full, const char* shortName, const Typlex::TypeInfo* element) {
    const ArrayTypeInfo& info = ArrayOf<C>();
    // Repeated lookups must give the same object, so type infos can be compared by address, as is
    // done for the element type below.
    EXPECT_EQ(&ArrayOf<C>(), &info);
    EXPECT_STREQ(info.nameWithNamespace, full);
    EXPECT_STREQ(info.name, shortName);
    // The id is the CityHash64 of the full name without its terminating null, so it changes if the
    // name changes in any way.
    EXPECT_EQ(info.typeId, Typlex::CityHash64(full, std::strlen(full)));
    EXPECT_EQ(info.coreType, Typlex::CT_array);
    EXPECT_EQ(info.innerType, element) << full;
    EXPECT_EQ(info.sizeInBytes, sizeof(C));
    EXPECT_EQ(info.alignment, alignof(C));
    EXPECT_TRUE(info.CanResize());
    // A vector owns heap storage, so copying its bytes would leave two vectors owning one buffer.
    EXPECT_FALSE(info.IsMemCopySafe());
    EXPECT_TRUE(info.attributes.empty());
    // An empty vector still writes its eight-byte count, which makes 8 the smallest possible form.
    // For nested vectors this is the minimum that a count can be checked against.
    EXPECT_EQ(Typlex::detail::MinByteFormSize(info), 8u);
    // a new container is empty, a clone holds the source's elements
    auto* made = static_cast<C*>(info.New());
    // New and Clone hand over ownership as untyped pointers, so both objects go back through
    // Delete of the same type info. The resize to 2 matters: a clone of an empty vector would
    // prove nothing about the elements.
    EXPECT_TRUE(made->empty());
    made->resize(2);
    auto* clone = static_cast<C*>(info.Clone(made));
    EXPECT_EQ(*clone, *made);
    info.Delete(clone);
    info.Delete(made);
}

TEST(TyplexVector, NamesCarryTheElementsNames) {
    // The names use the library's own spelling, so int appears as int32. The short form drops the
    // namespace from both the vector and its element.
    ExpectVectorInfo<std::vector<int>>("std::vector<int32>", "vector<int32>",
                                       Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    ExpectVectorInfo<std::vector<float>>("std::vector<float>", "vector<float>",
                                         Typlex::GetPrimitiveInfo(Typlex::CT_float));
    ExpectVectorInfo<std::vector<std::string>>("std::vector<std::string>", "vector<string>",
                                                TyplexTypeTraits<std::string>::GetTypeInfo());
    ExpectVectorInfo<std::vector<bool>>("std::vector<bool>", "vector<bool>", Typlex::GetPrimitiveInfo(Typlex::CT_bool));
    ExpectVectorInfo<std::vector<tvt::Item>>("std::vector<typlex_vector_test::Item>", "vector<Item>",
                                             TyplexTypeTraits<tvt::Item>::GetTypeInfo());
}

TEST(TyplexVector, SchemaEntryIsResizableWithoutACount) {
    picojson::value root;
    ArrayOf<std::vector<std::string>>().SerializeTypeInfo(root);
    // The element type gets its own entry in the same root, so the name in innerType can be looked
    // up there.
    ASSERT_TRUE(root.contains("std::string"));
    const picojson::value& entry = root.get("std::vector<std::string>");
    EXPECT_EQ(entry.get("canResize").serialize(), "true");
    EXPECT_EQ(entry.get("innerType").serialize(), R"("std::string")");
    EXPECT_FALSE(entry.contains("numElements"));
    EXPECT_EQ(ArrayOf<std::vector<bool>>().TypeInfoToJson(false).find("numElements"), std::string::npos);
}

TEST(TyplexVector, InitNamesAndRefusals) {
    struct Plain {};
    struct Long {};
    const Typlex::TypeInfo& f32 = *Typlex::GetPrimitiveInfo(Typlex::CT_float);
    Typlex::VectorTypeInfo<std::vector<float>> plain;
    // With false as the third argument the given name is used as it stands; with true the
    // element's name is appended in angle brackets. Size and alignment are taken from the
    // arguments.
    Typlex::detail::InitDynamicArrayTypeInfoImpl(plain, "typlex_vector_test::Floats", false, f32, typeid(Plain), 24, 8);
    EXPECT_STREQ(plain.nameWithNamespace, "typlex_vector_test::Floats");
    EXPECT_STREQ(plain.name, "Floats");
    EXPECT_EQ(plain.innerType, &f32);
    EXPECT_EQ(plain.sizeInBytes, 24u);

    // "<float>" adds seven characters to the template name
    Typlex::VectorTypeInfo<std::vector<float>> longest;
    // 248 characters plus the seven of "<float>" make 255, the longest name accepted. One
    // character more, 249 + 7 = 256, is refused below.
    Typlex::detail::InitDynamicArrayTypeInfoImpl(longest, std::string(248, 'n').c_str(), true, f32, typeid(Long), 24,
                                                 8);
    EXPECT_EQ(std::strlen(longest.nameWithNamespace), 255u);
    Typlex::VectorTypeInfo<std::vector<float>> refused;
    ExpectThrowText(
        [&] {
            Typlex::detail::InitDynamicArrayTypeInfoImpl(refused, std::string(249, 'n').c_str(), true, f32,
                                                         typeid(Long), 24, 8);
        },
        "Type name is too long");
    ExpectThrowText(
        [&] { Typlex::detail::InitDynamicArrayTypeInfoImpl(refused, nullptr, true, f32, typeid(Long), 24, 8); },
        "Missing type name");
}

TEST(TyplexVector, ByteFormIsTheCountThenEachElement) {
    const std::vector<int> ints{1, 2};
    // The first eight bytes are the count 2, low byte first, followed by two int32 values of four
    // bytes each.
    const Bytes intBytes = Hex("02 00 00 00 00 00 00 00  01 00 00 00  02 00 00 00");
    EXPECT_EQ(tavik::test::ToBytes(ArrayOf<std::vector<int>>(), &ints), intBytes);
    // The target starts with four elements so that reading two has to shrink it. The zero count
    // further down has to empty it.
    std::vector<int> back{9, 9, 9, 9};
    EXPECT_TRUE(tavik::test::ReadBytes(ArrayOf<std::vector<int>>(), &back, intBytes));
    EXPECT_EQ(back, ints);
    EXPECT_TRUE(tavik::test::ReadBytes(ArrayOf<std::vector<int>>(), &back, Hex("00 00 00 00 00 00 00 00")));
    EXPECT_TRUE(back.empty());

    const std::vector<std::string> texts{"ab", ""};
    // Each string carries its own eight-byte length, so "ab" takes ten bytes and the empty string
    // eight, all of them zero.
    const Bytes textBytes =
        Hex("02 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00 61 62  00 00 00 00 00 00 00 00");
    EXPECT_EQ(tavik::test::ToBytes(ArrayOf<std::vector<std::string>>(), &texts), textBytes);
    std::vector<std::string> textsBack{"x"};
    EXPECT_TRUE(tavik::test::ReadBytes(ArrayOf<std::vector<std::string>>(), &textsBack, textBytes));
    EXPECT_EQ(textsBack, texts);
}

// a count whose smallest elements need more bytes than are left is refused before sizing
TEST(TyplexVector, CountsBeyondTheBytesLeftAreRefusedUnchanged) {
    // Count 3 needs 12 bytes but 8 are left. The second count is 2^62, and times 4 that is 2^64,
    // which wraps to 0 in 64 bits, so a check that multiplies would let it through. The third is
    // the largest 64-bit count. In the last case the count itself is cut short and its four bytes
    // stay unread.
    const struct {
        const char* bytes;
        size_t left;
    } cases[] = {
        {"03 00 00 00 00 00 00 00  01 00 00 00  02 00 00 00", 8},
        {"00 00 00 00 00 00 00 40  01 00 00 00", 4},
        {"FF FF FF FF FF FF FF FF", 0},
        {"01 00 00 00", 4},
    };
    for (const auto& c : cases) {
        std::vector<int> ints{7};
        // The preset 99 matches none of the expected values, so the reader has to fill in the
        // number of bytes left.
        size_t left = 99;
        EXPECT_FALSE(tavik::test::ReadBytes(ArrayOf<std::vector<int>>(), &ints, Hex(c.bytes), &left)) << c.bytes;
        EXPECT_EQ(left, c.left) << c.bytes;
        EXPECT_EQ(ints, std::vector<int>{7});
    }
    // two strings need at least sixteen bytes
    std::vector<std::string> texts{"kept"};
    EXPECT_FALSE(tavik::test::ReadBytes(ArrayOf<std::vector<std::string>>(), &texts,
                                        Hex("02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00")));
    EXPECT_EQ(texts, std::vector<std::string>{"kept"});
    // a source that cannot tell its size: the elements are read aside, so a failing one leaves the
    // vector as it was
    std::vector<int> ints{7};
    // The count says 3 but only one int follows. With no size to check against, the shortage shows
    // up only after the 5 has been read.
    tavik::test::UnsizedReader unsized(Hex("03 00 00 00 00 00 00 00  05 00 00 00"));
    EXPECT_FALSE(ArrayOf<std::vector<int>>().DeserializeFromBytes(unsized, &ints));
    EXPECT_EQ(ints, (std::vector<int>{7}));
}

TEST(TyplexVector, JsonReadingSizesToTheJsonArrayFirst) {
    std::vector<float> floats{1, 2, 3, 4, 5};
    // Five elements shrink to two, so the old tail must not survive the read.
    EXPECT_EQ(tavik::test::ReadJson(ArrayOf<std::vector<float>>(), &floats, "[1.5,2]"), 0);
    EXPECT_EQ(floats, (std::vector<float>{1.5f, 2}));
    EXPECT_EQ(tavik::test::ToJson(ArrayOf<std::vector<float>>(), &floats), "[1.5,2]");
    EXPECT_EQ(tavik::test::ReadJson(ArrayOf<std::vector<float>>(), &floats, "[]"), 0);
    EXPECT_TRUE(floats.empty());

    // a kept element is read over, new ones start from the record's defaults
    std::vector<tvt::Item> items{{7, 8}};
    // The first object names only b, so a keeps its 7. The empty second object leaves a new
    // element at 1 and 2, and the third changes only a.
    EXPECT_EQ(tavik::test::ReadJson(ArrayOf<std::vector<tvt::Item>>(), &items, R"([{"b":5},{},{"a":3}])"), 0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].a, 7);
    EXPECT_EQ(items[0].b, 5);
    EXPECT_EQ(items[1].a, 1);
    EXPECT_EQ(items[1].b, 2);
    EXPECT_EQ(items[2].a, 3);
    EXPECT_EQ(items[2].b, 2);
    EXPECT_EQ(tavik::test::ToJson(ArrayOf<std::vector<tvt::Item>>(), &items),
              R"([{"a":7,"b":5},{"a":1,"b":2},{"a":3,"b":2}])");

    std::vector<int> ints{4};
    int issues = -1;
    // The input is a JSON string, not an array. The mismatch is caught, printed and counted as one
    // issue before the vector is resized.
    EXPECT_EQ(CaptureLog([&] { issues = tavik::test::ReadJson(ArrayOf<std::vector<int>>(), &ints, R"("1")"); }),
              "[Typlex] Failure while deserializing type 'std::vector<int32>': " +
                  tavik::test::Mismatch("is<array>()") + "\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(ints, std::vector<int>{4});
}

TEST(TyplexVector, CopyAssignsTheCountAndEveryElement) {
    const std::vector<tvt::Watched> source{{1}, {2}, {3}};
    std::vector<tvt::Watched> target{{9}};
    // The counter keeps its value between uses, so it is cleared just before the copy to be
    // counted.
    tvt::g_numChanges = 0;
    ArrayOf<std::vector<tvt::Watched>>().SetInner(&source, &target);
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target[2].value, 3);
    // Three source elements give three notifications, although the target held just one element
    // beforehand. A copy of the raw block would have skipped the callbacks, even though Watched is
    // registered with the memcpy flag.
    EXPECT_EQ(tvt::g_numChanges, 3);
    // Copying a vector onto itself must not clear or resize it before its elements are read.
    ArrayOf<std::vector<tvt::Watched>>().SetInner(&target, &target);
    EXPECT_EQ(target.size(), 3u);
}

TEST(TyplexVector, DefaultOmissionPrunesEachElementAgainstADefaultElement) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<tvt::Inventory>::GetTypeInfo();
    tvt::Inventory inventory;
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&inventory, info, false), R"({"other":0})");
    // Each element is compared with a default Item of 1 and 2. The first matches fully and becomes
    // {}, which stays in the array so that later elements keep their positions. The other two keep
    // only the field that differs.
    inventory.items = {{1, 2}, {5, 2}, {1, 6}};
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&inventory, info, false), R"({"items":[{},{"a":5},{"b":6}],"other":0})");
}

const ArrayTypeInfo& Bits() { return ArrayOf<std::vector<bool>>(); }

TEST(TyplexBitVector, FormsHoldOneBooleanPerBit) {
    const std::vector<bool> bits{true, false, true};
    EXPECT_EQ(tavik::test::ToJson(Bits(), &bits), "[true,false,true]");
    // The bits are packed in memory but written as one byte each, so three of them take three
    // bytes after the count.
    const Bytes bytes = Hex("03 00 00 00 00 00 00 00 01 00 01");
    EXPECT_EQ(tavik::test::ToBytes(Bits(), &bits), bytes);
    std::vector<bool> fromBytes{false};
    EXPECT_TRUE(tavik::test::ReadBytes(Bits(), &fromBytes, bytes));
    EXPECT_EQ(fromBytes, bits);
    // Starting from five true values shows that the old bits are replaced: with false in the
    // middle and only three left, none of them can leak through.
    std::vector<bool> fromJson(5, true);
    EXPECT_EQ(tavik::test::ReadJson(Bits(), &fromJson, "[true,false,true]"), 0);
    EXPECT_EQ(fromJson, bits);
    // any byte but 0 is true, as for a plain bool
    EXPECT_TRUE(tavik::test::ReadBytes(Bits(), &fromBytes, Hex("03 00 00 00 00 00 00 00 02 01 00")));
    EXPECT_EQ(fromBytes, (std::vector<bool>{true, true, false}));
}

TEST(TyplexBitVector, JsonReadingReplacesTheBitsAndStopsAtANonBoolean) {
    std::vector<bool> bits{false, false, false};
    EXPECT_EQ(tavik::test::ReadJson(Bits(), &bits, "[true]"), 0);
    EXPECT_EQ(bits, std::vector<bool>{true});

    bits = {false, false, false};
    picojson::value json;
    picojson::parse(json, "[true,1]");
    int issues = 0;
    ExpectThrowText([&] { Bits().DeserializeInner(json, &bits, Typlex::DeserializeFlags::None, issues); },
                    tavik::test::Mismatch("is<bool>()"));
    // The old bits are dropped once the input is known to be an array, and new ones are added one
    // by one. The number 1 is not a boolean and throws, which leaves just the first bit. This
    // differs from the byte reader, which keeps the old bits on failure.
    EXPECT_EQ(bits, std::vector<bool>{true});
    picojson::parse(json, "{}");
    bits = {false, true};
    ExpectThrowText([&] { Bits().DeserializeInner(json, &bits, Typlex::DeserializeFlags::None, issues); },
                    tavik::test::Mismatch("is<array>()"));
    // An object is refused before the old bits are cleared, so here they survive.
    EXPECT_EQ(bits, (std::vector<bool>{false, true}));
    // DeserializeInner reports these failures by throwing, not by counting, so issues stays 0.
    EXPECT_EQ(issues, 0);
}

TEST(TyplexBitVector, BytesBeyondTheStreamAreRefusedWithTheBitsUnchanged) {
    std::vector<bool> bits{true, true};
    // The count of 5 exceeds the three bytes that follow. In the next call even the count is
    // incomplete, with three of its eight bytes.
    EXPECT_FALSE(tavik::test::ReadBytes(Bits(), &bits, Hex("05 00 00 00 00 00 00 00 01 01 01")));
    EXPECT_EQ(bits, (std::vector<bool>{true, true}));
    EXPECT_FALSE(tavik::test::ReadBytes(Bits(), &bits, Hex("05 00 00")));
    EXPECT_EQ(bits, (std::vector<bool>{true, true}));
    // a source that cannot tell its size: the bits are read aside, so a failure leaves them as they were
    tavik::test::UnsizedReader unsized(Hex("04 00 00 00 00 00 00 00 00"));
    EXPECT_FALSE(Bits().DeserializeFromBytes(unsized, &bits));
    EXPECT_EQ(bits, (std::vector<bool>{true, true}));

    const std::vector<bool> three{true, false, true};
    // Ten bytes hold the count and two of the three bits. The write fails at the third, and what
    // was written before it stays counted.
    uint8_t storage[10] = {};
    Typlex::SpanStreamWriter writer(Typlex::Span<uint8_t>(storage, 10));
    EXPECT_FALSE(Bits().SerializeToBytes(&three, writer));
    EXPECT_EQ(writer.GetNumBytesWritten(), 10u);
}

TEST(TyplexBitVector, ElementsHaveNoAddress) {
    std::vector<bool> bits{true};
    const std::vector<bool>& constant = bits;
    // std::vector<bool> hands out proxy objects instead of references to bool, so there is no
    // element address to return. The mutable and the const overload both throw.
    ExpectThrowText([&] { Bits().GetElement(&bits, 0); }, "GetElement not supported for type std::vector<bool>");
    ExpectThrowText([&] { Bits().GetElement(&constant, 0); }, "GetElement not supported for type std::vector<bool>");
}

TEST(TyplexBitVector, SizingCopyAndValidation) {
    std::vector<bool> bits{true};
    // Growing fills with false and keeps the front; shrinking later cuts from the back.
    EXPECT_TRUE(Bits().SetNumElements(&bits, 3));
    EXPECT_EQ(bits, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(Bits().GetNumElements(&bits), 3u);
    EXPECT_TRUE(Bits().SetNumElements(&bits, 1));
    EXPECT_EQ(bits, std::vector<bool>{true});

    const std::vector<bool> source{false, true, true, false};
    Bits().SetInner(&source, &bits);
    EXPECT_EQ(bits, source);

    // A bit is checked as the number 0 or 1, so the range from 1 to 1 accepts only true. One false
    // bit makes the whole vector invalid, while an empty vector has nothing to fail.
    const Typlex::Attribute_UIntRange onlyTrue(1, 1);
    const Typlex::AttributeList list = {{onlyTrue.GetFinalTypeId(), &onlyTrue}};
    const struct {
        std::vector<bool> bits;
        bool valid;
    } cases[] = {{{}, true}, {{true, true}, true}, {{true, false, true}, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(Bits().IsValidInner(&c.bits, list), c.valid);
        // Without attributes nothing restricts the bits, so each case is valid.
        EXPECT_TRUE(Bits().IsValidInner(&c.bits, {}));
    }
}

}  // namespace vector_type_info_test

namespace vector_type_info_test {

// Elements written as raw bytes go as blocks: the same bytes whether the writer takes runs, has
// room for the run, or takes element after element; read back over several sizing steps from a
// source of known and of unknown size; a short run is refused with the vector unchanged.
TEST(TyplexVector, RawElementsGoAsBlocksWithTheSameBytes) {
    std::vector<float> floats(10000);
    // Steps of 0.25 are exact in a float at this size, so all 10000 values are distinct and a
    // block written twice, skipped or out of order would show.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(i) * 0.25f - 7.0f;
    const ArrayTypeInfo& type = ArrayOf<std::vector<float>>();
    Bytes expected(sizeof(uint64_t) + floats.size() * sizeof(float));
    const uint64_t count = floats.size();
    // The expected bytes are built by hand from the count and the vector's memory: 8 + 10000 * 4 =
    // 40008 bytes.
    std::memcpy(expected.data(), &count, sizeof(count));
    std::memcpy(expected.data() + sizeof(count), floats.data(), floats.size() * sizeof(float));
    EXPECT_EQ(tavik::test::ToBytes(type, &floats), expected);

    // a span with room for everything, and one that runs out: it holds the elements that fitted
    for (const size_t room : {expected.size(), expected.size() - 2, size_t(20)}) {
        // The filler 0xAB keeps bytes that were not written from looking like zeros in the data.
        Bytes span(room, 0xAB);
        Typlex::SpanStreamWriter writer(Typlex::Span<uint8_t>(span.data(), span.size()));
        EXPECT_EQ(type.SerializeToBytes(&floats, writer), room == expected.size()) << room;
        // Only whole elements count as fitted. With room for 40006 bytes, 39998 remain after the
        // count, which is 9999 floats, so 40004 bytes are written. With room for 20 there are 12
        // left, which is exactly three floats.
        const size_t fitted = sizeof(uint64_t) + (room - sizeof(uint64_t)) / sizeof(float) * sizeof(float);
        EXPECT_EQ(writer.GetNumBytesWritten(), fitted) << room;
        EXPECT_EQ(Bytes(span.begin(), span.begin() + fitted), Bytes(expected.begin(), expected.begin() + fitted));
    }

    std::vector<float> back{1.0f};
    ASSERT_TRUE(tavik::test::ReadBytes(type, &back, expected));
    EXPECT_EQ(back, floats);
    std::vector<float> unsizedBack{1.0f};
    // This reader cannot tell its size, so the vector has to be filled in steps instead of
    // trusting the count of 10000 at once.
    tavik::test::UnsizedReader unsized(expected);
    ASSERT_TRUE(type.DeserializeFromBytes(unsized, &unsizedBack));
    EXPECT_EQ(unsizedBack, floats);

    // Dropping one byte leaves the last float incomplete. The sized reader can refuse from the
    // count alone, while the unsized one has to discard the elements it has already read.
    const Bytes cut(expected.begin(), expected.end() - 1);
    std::vector<float> kept{3.0f};
    EXPECT_FALSE(tavik::test::ReadBytes(type, &kept, cut));
    tavik::test::UnsizedReader unsizedCut(cut);
    EXPECT_FALSE(type.DeserializeFromBytes(unsizedCut, &kept));
    EXPECT_EQ(kept, std::vector<float>{3.0f});
}

}  // namespace vector_type_info_test
