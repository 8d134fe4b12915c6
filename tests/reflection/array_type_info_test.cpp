/*
 * Exercises fixed-size arrays described through reflection: their names, element access, copying,
 * validation, and JSON and byte forms. The records at the top get a TypeInfo either from a
 * hand-written TyplexTypeTraits specialization or from the TX_ macros, and tests reach those
 * through TyplexTypeTraits or ArrayOf. Where a test needs an unusual name, size or element, it
 * calls MakeFixedArrayTypeInfoImpl with an element description written here, such as ProbeInfo or
 * GuardedInfo. Expected log text is compared exactly, so a changed message breaks these tests as
 * surely as changed behavior does. The counter g_numChanges is shared state and has to be reset
 * before it is read.
 */
#include <typlex/array_type_info.h>
#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/string_type_info.h>
#include <typlex/type_info_schema.h>

#include "support/typlex_io.h"

#include <cstring>
#include <string>

namespace typlex_array_test {

struct Vec3 {
    float v[3];
};

// The strings own their storage, so this array covers the case where elements cannot be copied as
// raw bytes.
struct Texts {
    std::string t[2];
};

enum class Color : int32_t { Red = 0, Green = 1 };
struct Colors {
    Color c[3];
};

// Incremented by the OnChanged callback attached to Watched below, so it counts element copies
// that went through the element's type description.
inline int g_numChanges = 0;
struct Watched {
    int32_t value = 0;
};
struct WatchedTriple {
    Watched w[3];
};

// The nonzero defaults let the omission test tell a member left at its default from one that is
// merely zero.
struct Pair {
    int32_t a = 1;
    int32_t b = 2;
};
struct PairDuo {
    Pair p[2];
};

struct Ranged {
    Vec3 point{};
};

// Here pairs carries DoNotSerializeDefaults(true) and other carries no attribute, so the two
// fields show omission and plain writing side by side.
struct Holder {
    PairDuo pairs;
    int32_t other = 0;
};

// The text field is marked DoNotSerialize, which leaves kept as the sole contributor to the byte
// form.
struct Quiet {
    int32_t kept = 0;
    std::string skipped;
};

}  // namespace typlex_array_test

namespace tat = typlex_array_test;

// An explicit specialization has to be declared before the first use that would instantiate the
// template, so these traits stand ahead of the tests.
template <>
struct TyplexTypeTraits<tat::Vec3> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        // The local static is built on the first call and gives the same pointer afterwards, which
        // lets descriptions be compared by address. The false argument means the given name is
        // used as it stands.
        static const Typlex::TypeInfo* s_info =
            Typlex::MakeFixedArrayTypeInfo<tat::Vec3, float, 3>("typlex_array_test::Vec3", false);
        return s_info;
    }
};

template <>
struct TyplexTypeTraits<tat::Texts> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        // Here the flag is true, so the element and count are appended and the full name becomes
        // typlex_array_test::Texts<std::string,2>, as the failure message in a later test shows.
        static const Typlex::TypeInfo* s_info =
            Typlex::MakeFixedArrayTypeInfo<tat::Texts, std::string, 2>("typlex_array_test::Texts", true);
        return s_info;
    }
};

TX_BeginEnum(tat::Color, "typlex_array_test::Color")
    TX_EnumItem(Red)
    TX_EnumItem(Green)
TX_EndEnum

template <>
struct TyplexTypeTraits<tat::Colors> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_info =
            Typlex::MakeFixedArrayTypeInfo<tat::Colors, tat::Color, 3>("typlex_array_test::Colors", false);
        return s_info;
    }
};

// The attribute stands before the first field and so belongs to Watched itself, not to value.
// Copying a whole Watched through its description runs the callback.
TX_BeginStruct(tat::Watched, "typlex_array_test::Watched", true)
    TX_Attribute(Typlex::Attribute_OnChanged([] { ++tat::g_numChanges; }))
    TX_Field(value)
TX_EndStruct

template <>
struct TyplexTypeTraits<tat::WatchedTriple> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_info = Typlex::MakeFixedArrayTypeInfo<tat::WatchedTriple, tat::Watched, 3>(
            "typlex_array_test::WatchedTriple", false);
        return s_info;
    }
};

TX_BeginStruct(tat::Pair, "typlex_array_test::Pair", true)
    TX_Field(a)
    TX_Field(b)
TX_EndStruct

template <>
struct TyplexTypeTraits<tat::PairDuo> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_info =
            Typlex::MakeFixedArrayTypeInfo<tat::PairDuo, tat::Pair, 2>("typlex_array_test::PairDuo", false);
        return s_info;
    }
};

// The range follows point and so attaches to that field. The array has no range of its own and
// must pass this one down to its floats.
TX_BeginStruct(tat::Ranged, "typlex_array_test::Ranged", false)
    TX_Field(point)
    TX_Attribute(Typlex::Attribute_FloatRange(0, 1))
TX_EndStruct

TX_BeginStruct(tat::Holder, "typlex_array_test::Holder", false)
    TX_Field(pairs)
    TX_Attribute(Typlex::Attribute_DoNotSerializeDefaults(true))
    TX_Field(other)
TX_EndStruct

TX_BeginStruct(tat::Quiet, "typlex_array_test::Quiet", false)
    TX_Field(kept)
    TX_Field(skipped)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
TX_EndStruct

namespace array_type_info_test {

using Typlex::ArrayTypeInfo;
using Typlex::FixedArrayTypeInfo;
using Typlex::detail::MakeFixedArrayTypeInfoImpl;
using tavik::test::Bytes;
using tavik::test::CaptureLog;
using tavik::test::ExpectThrowText;
using tavik::test::Hex;

// The downcast is unchecked: T must have traits that return an ArrayTypeInfo, or the reference is
// invalid.
template <typename T>
const ArrayTypeInfo& ArrayOf() {
    return static_cast<const ArrayTypeInfo&>(*TyplexTypeTraits<T>::GetTypeInfo());
}
const Typlex::TypeInfo& Float() { return *Typlex::GetPrimitiveInfo(Typlex::CT_float); }

// an int32 element that counts validation calls and is valid when not negative
class ProbeInfo final : public Typlex::TypeInfo {
public:
    // The counters are mutable because validation is a const method and still has to record its
    // calls.
    mutable int numChecks = 0;
    mutable size_t numAttributesSeen = 0;
    ProbeInfo() {
        coreType = Typlex::CT_int32;
        // Size and alignment must agree with int32_t, since IsValidInner reads the element as one
        // and array elements lie a fixed distance apart.
        sizeInBytes = alignment = 4;
        name = "Probe";
        nameWithNamespace = "typlex_array_test::Probe";
    }
    void SetInner(const void*, void*) const override {}
    bool IsValidInner(const void* object, const Typlex::AttributeList& list) const override {
        ++numChecks;
        // Keeps the length of the latest list, so a test can tell whether the array forwarded the
        // attributes it received.
        numAttributesSeen = list.size();
        return *static_cast<const int32_t*>(object) >= 0;
    }
    void SerializeInner(const void*, picojson::value&) const override {}
    void DeserializeInner(const picojson::value&, void*, Typlex::DeserializeFlags, int&) const override {}
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override { return false; }
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { return false; }
};

// an int32 whose raw copies are refused when negative, as a variant refuses an unknown index
class GuardedInfo final : public Typlex::TypeInfo {
public:
    GuardedInfo() {
        coreType = Typlex::CT_other;
        sizeInBytes = alignment = 4;
        name = "Guarded";
        nameWithNamespace = "typlex_array_test::Guarded";
    }
    // Together these three overrides say that raw copying is allowed but that the bytes must first
    // pass IsValidRawCopy. An array or record containing this type has to honor that check as
    // well.
    bool IsMemCopySafe() const override { return true; }
    bool ChecksRawCopies() const override { return true; }
    bool IsValidRawCopy(const void* object) const override { return *static_cast<const int32_t*>(object) >= 0; }
    void SetInner(const void*, void*) const override {}
    bool IsValidInner(const void*, const Typlex::AttributeList&) const override { return true; }
    void SerializeInner(const void*, picojson::value&) const override {}
    void DeserializeInner(const picojson::value&, void*, Typlex::DeserializeFlags, int&) const override {}
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override { return false; }
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { return false; }
};

// a resizable array of at most two int32 values after its count
struct Bounded {
    uint64_t count = 0;
    // The storage holds four values although SetNumElements accepts at most two, so a test can set
    // up an object with a count the type itself would refuse.
    int32_t values[4] = {};
};
class BoundedInfo final : public ArrayTypeInfo {
public:
    BoundedInfo() {
        coreType = Typlex::CT_array;
        innerType = Typlex::GetPrimitiveInfo(Typlex::CT_int32);
        // Both names point to the same literal because the type is given no namespace.
        nameWithNamespace = name = "Bounded";
    }
    bool CanResize() const override { return true; }
    uint64_t GetNumElements(const void* object) const override { return static_cast<const Bounded*>(object)->count; }
    bool SetNumElements(void* object, uint64_t count) const override {
        // Refusal comes before the assignment, so a rejected count leaves the object as it was.
        // For example, asking for 3 returns false and keeps the old count.
        if (count > 2) return false;
        static_cast<Bounded*>(object)->count = count;
        return true;
    }
    // The index is used without a check, so i must stay inside the four-element storage.
    void* GetElement(void* object, uint64_t i) const override { return static_cast<Bounded*>(object)->values + i; }
    const void* GetElement(const void* object, uint64_t i) const override {
        return static_cast<const Bounded*>(object)->values + i;
    }
};

TEST(TyplexFixedArray, NamesFollowTheNameAndTemplateFlag) {
    // Local types give each table row its own typeid without adding names to the namespace.
    struct NullName {};
    struct Template {};
    struct TemplateNoCount {};
    struct Plain {};
    struct OfRecords {};
    const Typlex::TypeInfo& vec3 = *TyplexTypeTraits<tat::Vec3>::GetTypeInfo();
    // With the template flag, the suffix holds the element and count, giving Lanes<float,4>, while
    // a count of 0 drops the number and gives Empty<float>. A null name yields the element name
    // followed by the count in brackets, whatever the flag says. The short name loses the
    // namespace even when it came from the element.
    const struct {
        const char* name;
        bool isTemplate;
        const Typlex::TypeInfo& element;
        const std::type_info& type;
        uint64_t count;
        const char* full;
        const char* shortName;
    } cases[] = {
        {nullptr, false, Float(), typeid(NullName), 3, "float[3]", "float[3]"},
        {"typlex_array_test::Lanes", true, Float(), typeid(Template), 4, "typlex_array_test::Lanes<float,4>",
         "Lanes<float,4>"},
        {"typlex_array_test::Empty", true, Float(), typeid(TemplateNoCount), 0, "typlex_array_test::Empty<float>",
         "Empty<float>"},
        {"typlex_array_test::Plain", false, Float(), typeid(Plain), 2, "typlex_array_test::Plain", "Plain"},
        {nullptr, true, vec3, typeid(OfRecords), 2, "typlex_array_test::Vec3[2]", "Vec3[2]"},
    };
    for (const auto& c : cases) {
        // The capture wraps the whole construction so that the check after it can demand that
        // nothing was logged.
        const std::string out = CaptureLog([&] {
            // The size 64 and alignment 16 are stored as passed, not computed from the element:
            // three floats would need just 12 bytes, yet 64 is expected.
            const FixedArrayTypeInfo* info =
                MakeFixedArrayTypeInfoImpl(c.name, c.isTemplate, c.element, c.type, 64, 16, c.count, true);
            EXPECT_STREQ(info->nameWithNamespace, c.full);
            EXPECT_STREQ(info->name, c.shortName);
            // The id is the hash of the finished name, suffix included, so changing how names are
            // composed changes the ids too.
            EXPECT_EQ(info->typeId, Typlex::CityHash64(c.full, std::strlen(c.full)));
            EXPECT_EQ(info->coreType, Typlex::CT_array);
            EXPECT_EQ(info->innerType, &c.element);
            EXPECT_EQ(info->numElements, c.count);
            EXPECT_EQ(info->sizeInBytes, 64u);
            EXPECT_EQ(info->alignment, 16u);
            EXPECT_FALSE(info->CanResize());
            EXPECT_TRUE(info->attributes.empty());
            // This function receives no constructor, so the pointer stays null.
            EXPECT_EQ(info->_constructInPlace, nullptr);
        });
        EXPECT_EQ(out, "") << c.full;
    }
}

TEST(TyplexFixedArray, NamesOutsideOneTo255CharactersAreRefused) {
    struct Longest {};
    struct TooLong {};
    // "<float,4>" adds nine characters to the template name
    const std::string longest(246, 'n');
    // The limit applies to the composed name: 246 characters plus the suffix is exactly 255 and
    // passes.
    EXPECT_EQ(std::strlen(MakeFixedArrayTypeInfoImpl(longest.c_str(), true, Float(), typeid(Longest), 16, 4, 4, true)
                              ->nameWithNamespace),
              255u);
    // One character more makes 256 and is refused, although the template name alone is still below
    // the limit.
    const std::string tooLong(247, 'n');
    ExpectThrowText(
        [&] { MakeFixedArrayTypeInfoImpl(tooLong.c_str(), true, Float(), typeid(TooLong), 16, 4, 4, true); },
        "Type name is too long");
    // An empty name is refused with the same text as an overlong one.
    ExpectThrowText([&] { MakeFixedArrayTypeInfoImpl("", false, Float(), typeid(TooLong), 16, 4, 4, true); },
                    "Type name is too long");
}

TEST(TyplexFixedArray, MemCopySafeOnlyWhenRequestedAndTheElementIs) {
    struct A {};
    struct B {};
    struct C {};
    const Typlex::TypeInfo& text = *TyplexTypeTraits<std::string>::GetTypeInfo();
    EXPECT_TRUE(MakeFixedArrayTypeInfoImpl("typlex_array_test::SafeA", false, Float(), typeid(A), 8, 4, 2, true)
                    ->IsMemCopySafe());
    // The caller asks for raw copying, but the string element does not permit it, and the
    // element's answer wins.
    EXPECT_FALSE(MakeFixedArrayTypeInfoImpl("typlex_array_test::SafeB", false, text, typeid(B), 64, 8, 2, true)
                     ->IsMemCopySafe());
    // The reverse case: floats would permit raw copying, but the caller did not request it.
    EXPECT_FALSE(MakeFixedArrayTypeInfoImpl("typlex_array_test::SafeC", false, Float(), typeid(C), 8, 4, 2, false)
                     ->IsMemCopySafe());
    // The typed factory takes no such request from its caller, so here the answer depends on the
    // array type and its element.
    EXPECT_TRUE(ArrayOf<tat::Vec3>().IsMemCopySafe());
    EXPECT_FALSE(ArrayOf<tat::Texts>().IsMemCopySafe());
}

TEST(TyplexFixedArray, CountIsFixedAndElementsSitBackToBack) {
    const ArrayTypeInfo& info = ArrayOf<tat::Vec3>();
    EXPECT_STREQ(info.nameWithNamespace, "typlex_array_test::Vec3");
    EXPECT_STREQ(info.name, "Vec3");
    // A null object is fine here because the count is part of the description and is not read from
    // the object.
    EXPECT_EQ(info.GetNumElements(nullptr), 3u);
    tat::Vec3 value{{1, 2, 3}};
    // Setting the count it already has succeeds, which lets copying and reading treat fixed and
    // resizable arrays alike. Other counts are refused and the elements stay untouched.
    EXPECT_TRUE(info.SetNumElements(&value, 3));
    for (uint64_t count : {0u, 2u, 4u}) EXPECT_FALSE(info.SetNumElements(&value, count));
    EXPECT_EQ(value.v[2], 3.0f);
    EXPECT_EQ(info.GetElement(&value, 2), &value.v[2]);
    // The const reference selects the const overload of GetElement, which must find the same
    // addresses.
    const tat::Vec3& constant = value;
    EXPECT_EQ(info.GetElement(&constant, 1), &value.v[1]);
    // The string case checks the distance between elements for a type larger than a float.
    tat::Texts texts;
    EXPECT_EQ(ArrayOf<tat::Texts>().GetElement(&texts, 1), &texts.t[1]);
}

TEST(TyplexFixedArray, ElementRunHelpersConstructCopyAndDestroyInOrder) {
    const Typlex::TypeInfo& text = *TyplexTypeTraits<std::string>::GetTypeInfo();
    // These buffers are plain bytes without string objects in them. The helpers must construct
    // before the strings are used and destroy them afterwards, since the buffers will not do so.
    alignas(std::string) unsigned char made[3 * sizeof(std::string)];
    alignas(std::string) unsigned char copies[3 * sizeof(std::string)];
    Typlex::detail::ArrayConstructInPlace(text, made, 3);
    auto* strings = reinterpret_cast<std::string*>(made);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(strings[i], "");
    strings[0] = "zero";
    // The long text needs an allocation of its own, so a copy that merely duplicated the object's
    // bytes would share it, and the two destroy calls below would release it twice.
    strings[2] = "a text too long to be kept inside the string object";
    Typlex::detail::ArrayConstructInPlaceByCopy(text, copies, 3, made);
    auto* copied = reinterpret_cast<std::string*>(copies);
    EXPECT_EQ(copied[0], "zero");
    EXPECT_EQ(copied[1], "");
    EXPECT_EQ(copied[2], strings[2]);
    // Both runs are destroyed separately because each holds its own strings.
    Typlex::detail::ArrayDestructInPlace(text, made, 3);
    Typlex::detail::ArrayDestructInPlace(text, copies, 3);
}

TEST(TyplexFixedArray, JsonAndBytesGoElementByElement) {
    const tat::Vec3 value{{1.5f, -2, 0}};
    EXPECT_EQ(tavik::test::ToJson(ArrayOf<tat::Vec3>(), &value), "[1.5,-2,0]");
    // An eight-byte count of 3 comes first, low byte first, followed by the floats at four bytes
    // each, 20 bytes in all.
    const Bytes bytes = Hex("03 00 00 00 00 00 00 00  00 00 C0 3F  00 00 00 C0  00 00 00 00");
    EXPECT_EQ(tavik::test::ToBytes(ArrayOf<tat::Vec3>(), &value), bytes);
    // Starting from 9 in every element makes one that was not written show up in the comparison.
    tat::Vec3 fromJson{{9, 9, 9}};
    EXPECT_EQ(tavik::test::ReadJson(ArrayOf<tat::Vec3>(), &fromJson, "[1.5,-2,0]"), 0);
    EXPECT_EQ(std::memcmp(&fromJson, &value, sizeof(value)), 0);
    tat::Vec3 fromBytes{{9, 9, 9}};
    EXPECT_TRUE(tavik::test::ReadBytes(ArrayOf<tat::Vec3>(), &fromBytes, bytes));
    EXPECT_EQ(std::memcmp(&fromBytes, &value, sizeof(value)), 0);

    // In byte form each string brings its own eight-byte length: "a" takes nine bytes and the
    // empty string takes eight zero bytes.
    const tat::Texts texts{{"a", ""}};
    EXPECT_EQ(tavik::test::ToJson(ArrayOf<tat::Texts>(), &texts), R"(["a",""])");
    EXPECT_EQ(tavik::test::ToBytes(ArrayOf<tat::Texts>(), &texts),
              Hex("02 00 00 00 00 00 00 00  01 00 00 00 00 00 00 00 61  00 00 00 00 00 00 00 00"));
}

TEST(TyplexFixedArray, JsonOfTheWrongSizeIsReportedAndChangesNothing) {
    const struct {
        const char* json;
        const char* report;
    } cases[] = {
        {"[1,2]", "[Typlex] Array is the wrong size (got:2, expected:3)\n"},
        {"[]", "[Typlex] Array is the wrong size (got:0, expected:3)\n"},
        {"[1,2,3,4]", "[Typlex] Array is the wrong size (got:4, expected:3)\n"},
    };
    for (const auto& c : cases) {
        tat::Vec3 value{{7, 8, 9}};
        // The starting value of -1 cannot be mistaken for a real issue count if the lambda never
        // assigns it.
        int issues = -1;
        EXPECT_EQ(CaptureLog([&] { issues = tavik::test::ReadJson(ArrayOf<tat::Vec3>(), &value, c.json); }),
                  c.report);
        EXPECT_EQ(issues, 1) << c.json;
        // The old values survive because the sizes are compared before an element is read, even
        // where the JSON had enough values to fill part of the array.
        EXPECT_EQ(value.v[0], 7.0f);
        EXPECT_EQ(value.v[2], 9.0f);
    }
    // inside a struct the field reader adds the array's count
    tat::Ranged ranged{{{0.5f, 0.5f, 0.5f}}};
    int issues = -1;
    EXPECT_EQ(CaptureLog([&] {
                  issues = tavik::test::ReadJson(*TyplexTypeTraits<tat::Ranged>::GetTypeInfo(), &ranged,
                                                 R"({"point":[1]})");
              }),
              "[Typlex] Array is the wrong size (got:1, expected:3)\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(ranged.point.v[0], 0.5f);
}

TEST(TyplexFixedArray, JsonThatIsNotAnArrayThrowsTheMismatch) {
    tat::Vec3 value{{7, 8, 9}};
    int issues = -1;
    // An object in place of an array makes the JSON library's type check fail. The failure
    // surfaces as one log line naming the array type and one issue, not as an exception from
    // ReadJson.
    EXPECT_EQ(CaptureLog([&] { issues = tavik::test::ReadJson(ArrayOf<tat::Vec3>(), &value, "{}"); }),
              "[Typlex] Failure while deserializing type 'typlex_array_test::Vec3': " +
                  tavik::test::Mismatch("is<array>()") + "\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(value.v[1], 8.0f);
}

TEST(TyplexFixedArray, ElementIssuesAddUpAndAFailingElementEndsTheRead) {
    tat::Colors colors{{tat::Color::Green, tat::Color::Green, tat::Color::Green}};
    int issues = -1;
    const std::string out = CaptureLog(
        [&] { issues = tavik::test::ReadJson(ArrayOf<tat::Colors>(), &colors, R"(["Blue","Red","Pink"])"); });
    // An unknown enum name is a recoverable issue, so reading goes on: Blue and Pink add one each,
    // and Red between them is still stored.
    EXPECT_EQ(out,
              "[Typlex] Enum value 'Blue' not found, using default\n"
              "[Typlex] Enum value 'Pink' not found, using default\n");
    EXPECT_EQ(issues, 2);
    EXPECT_EQ(colors.c[1], tat::Color::Red);

    tat::Texts texts{{"old0", "old1"}};
    // A number where text is expected fails outright. The first element has already been replaced
    // by then and is not rolled back, while the second keeps its old text.
    const std::string failed =
        CaptureLog([&] { issues = tavik::test::ReadJson(ArrayOf<tat::Texts>(), &texts, R"(["new0",5])"); });
    EXPECT_EQ(failed, "[Typlex] Failure while deserializing type 'typlex_array_test::Texts<std::string,2>': " +
                          tavik::test::Mismatch("is<std::string>()") + "\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(texts.t[0], "new0");
    EXPECT_EQ(texts.t[1], "old1");
}

TEST(TyplexFixedArray, BytesWithAnotherCountAreRefusedBeforeAnyElement) {
    const struct {
        const char* bytes;
        // Bytes that should remain unread after the refusal. A 20-byte input whose count is
        // consumed leaves 12.
        size_t left;
    } cases[] = {
        // a count the array refuses: nothing more is read
        {"02 00 00 00 00 00 00 00  00 00 80 3F  00 00 80 3F  00 00 80 3F", 12},
        {"04 00 00 00 00 00 00 00  00 00 80 3F  00 00 80 3F  00 00 80 3F", 12},
        // the right count with too few bytes behind it: refused before the elements
        {"03 00 00 00 00 00 00 00  00 00 80 3F  00 00 80 3F", 8},
        {"03 00 00 00", 4},
    };
    for (const auto& c : cases) {
        tat::Vec3 value{{7, 8, 9}};
        size_t left = 0;
        // In the last case four bytes cannot supply the eight-byte count, so nothing is consumed
        // and all four remain.
        EXPECT_FALSE(tavik::test::ReadBytes(ArrayOf<tat::Vec3>(), &value, Hex(c.bytes), &left)) << c.bytes;
        EXPECT_EQ(left, c.left) << c.bytes;
        EXPECT_EQ(value.v[0], 7.0f);
    }
    // a source that cannot tell its size reads elements up to the first that fails
    tat::Vec3 value{{7, 8, 9}};
    tavik::test::UnsizedReader unsized(Hex("03 00 00 00 00 00 00 00  00 00 80 3F  00 00 80 3F"));
    // Without a known size the missing bytes cannot be noticed in advance. The first two elements
    // become 1 before the third read fails and leaves 9 in place.
    EXPECT_FALSE(ArrayOf<tat::Vec3>().DeserializeFromBytes(unsized, &value));
    EXPECT_EQ(value.v[1], 1.0f);
    EXPECT_EQ(value.v[2], 9.0f);
}

TEST(TyplexFixedArray, WritingStopsAtTheFirstFailedWrite) {
    const tat::Vec3 value{{1, 2, 3}};
    // The complete form needs 20 bytes, 8 for the count and 12 for the floats, so each room in the
    // table falls short of it.
    uint8_t storage[20] = {};
    // Values go in whole or not at all. Room 7 cannot hold the count, room 12 takes the count and
    // one float, and room 19 takes two floats and leaves three bytes unused.
    const struct {
        size_t room;
        size_t written;
    } cases[] = {{7, 0}, {12, 12}, {19, 16}};
    for (const auto& c : cases) {
        Typlex::SpanStreamWriter writer(Typlex::Span<uint8_t>(storage, c.room));
        EXPECT_FALSE(ArrayOf<tat::Vec3>().SerializeToBytes(&value, writer));
        EXPECT_EQ(writer.GetNumBytesWritten(), c.written);
    }
}

TEST(TyplexFixedArray, CopyAssignsEveryElementThroughItsType) {
    tat::Vec3 target{{0, 0, 0}};
    const tat::Vec3 source{{1, 2, 3}};
    ArrayOf<tat::Vec3>().Set(&source, &target);
    EXPECT_EQ(std::memcmp(&target, &source, sizeof(source)), 0);

    const tat::WatchedTriple watchedSource{{{4}, {5}, {6}}};
    tat::WatchedTriple watched{};
    // Reset right before the copy, since the counter is global and outlives a single test.
    tat::g_numChanges = 0;
    // The callback has to run once per element, giving 3. Copying the block as raw bytes would
    // leave the counter at 0.
    ArrayOf<tat::WatchedTriple>().SetInner(&watchedSource, &watched);
    EXPECT_EQ(tat::g_numChanges, 3);
    EXPECT_EQ(watched.w[2].value, 6);
}

TEST(TyplexFixedArray, CopyBetweenCountsThatCannotMatchThrows) {
    const BoundedInfo info;
    // The count of 3 is written straight into the object and so bypasses the limit that
    // SetNumElements enforces.
    const Bounded source{3, {1, 2, 3, 0}};
    Bounded target{1, {9, 9, 9, 9}};
    // Copying first tries to give the target the source's count, and the refusal of 3 throws
    // before an element is assigned. That is why the target keeps its count of 1 and its first
    // value of 9.
    ExpectThrowText([&] { info.SetInner(&source, &target); },
                    "SetNumElements should always succeed in this context. They are either both dynamic vectors or "
                    "both equal sized arrays.");
    EXPECT_EQ(target.count, 1u);
    EXPECT_EQ(target.values[0], 9);
    // the wrong-size report covers resizable arrays that refuse a count too
    int issues = 0;
    picojson::value json;
    picojson::parse(json, "[1,2,3]");
    // The expected size in the message is the target's present count, 1, not the limit of 2 the
    // type would accept.
    EXPECT_EQ(CaptureLog([&] { info.DeserializeInner(json, &target, Typlex::DeserializeFlags::None, issues); }),
              "[Typlex] Array is the wrong size (got:3, expected:1)\n");
    EXPECT_EQ(issues, 1);
}

TEST(TyplexFixedArray, ValidationChecksEveryElementAgainstTheFieldsRange) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<tat::Ranged>::GetTypeInfo();
    // Both bounds are inclusive, so 0 and 1 pass. The invalid values sit in the middle and at the
    // end, so checking the first element alone would not be enough.
    const struct {
        tat::Vec3 point;
        bool valid;
    } cases[] = {
        {{{0, 0.5f, 1}}, true},
        {{{0, 2, 0.5f}}, false},
        {{{0.5f, 0.5f, -1}}, false},
    };
    for (const auto& c : cases) {
        const tat::Ranged value{c.point};
        EXPECT_EQ(info.IsValid(&value), c.valid);
    }
    // the walk ends at the first invalid element and hands each the list it was given
    struct Probes {};
    const ProbeInfo probe;
    const FixedArrayTypeInfo* probes =
        MakeFixedArrayTypeInfoImpl("typlex_array_test::Probes", false, probe, typeid(Probes), 16, 4, 4, false);
    // The second value is the first negative one, so exactly two checks are expected. The probe
    // ignores the range and judges by sign alone.
    const int32_t values[4] = {1, -1, -1, 1};
    const Typlex::Attribute_IntRange range(0, 1);
    // The list is built by hand from a type id and a pointer, so range must stay alive during the
    // call.
    EXPECT_FALSE(probes->IsValidInner(values, {{range.GetFinalTypeId(), &range}}));
    EXPECT_EQ(probe.numChecks, 2);
    EXPECT_EQ(probe.numAttributesSeen, 1u);
}

TEST(TyplexFixedArray, RawCopiesAreCheckedWhenTheElementsAre) {
    struct GuardedPair {
        int32_t v[2];
    };
    struct GuardedHolder {
        GuardedPair pair;
    };
    // An array description keeps its element's address as innerType, and static storage keeps that
    // address valid after the test returns.
    static const GuardedInfo guarded;
    const FixedArrayTypeInfo* pair = MakeFixedArrayTypeInfoImpl("typlex_array_test::GuardedPair", false, guarded,
                                                                typeid(GuardedPair), 8, 4, 2, true);
    // The array takes this answer from its element: guarded integers need the check and floats do
    // not.
    EXPECT_TRUE(pair->ChecksRawCopies());
    EXPECT_FALSE(ArrayOf<tat::Vec3>().ChecksRawCopies());
    const GuardedPair valid{{1, 2}};
    const GuardedPair invalid{{1, -1}};
    EXPECT_TRUE(pair->IsValidRawCopy(&valid));
    EXPECT_FALSE(pair->IsValidRawCopy(&invalid));

    // a memcpy-safe record holding the array refuses a raw block with an invalid element
    Typlex::StructTypeInfo* holder = Typlex::detail::MakeStructImpl(
        "typlex_array_test::GuardedHolder", typeid(GuardedHolder), sizeof(GuardedHolder), alignof(GuardedHolder), true);
    Typlex::detail::AddField(*holder, "pair", 0, *pair);
    Typlex::FinalizeStruct(*holder);
    // The rest of the test relies on the record being read as one raw block, so it stops here if
    // that does not hold.
    ASSERT_TRUE(holder->IsMemCopySafe());
    GuardedHolder value{{{5, 6}}};
    // No count precedes the elements, because the record is read as its plain eight bytes. They
    // hold 1 and -1, so the block is refused and the old 6 stays.
    EXPECT_FALSE(tavik::test::ReadBytes(*holder, &value, Hex("01 00 00 00 FF FF FF FF")));
    EXPECT_EQ(value.pair.v[1], 6);
    EXPECT_TRUE(tavik::test::ReadBytes(*holder, &value, Hex("01 00 00 00 02 00 00 00")));
    EXPECT_EQ(value.pair.v[1], 2);
}

TEST(TyplexFixedArray, DefaultOmissionPrunesElementByElement) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<tat::Holder>::GetTypeInfo();
    tat::Holder holder;
    // With both pairs at their defaults the whole array is left out, while other is written
    // although it is 0.
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&holder, info, false), R"({"other":0})");
    holder.pairs.p[1].b = 5;
    // Once one member differs, the array is written with both elements so that positions are kept.
    // The unchanged first pair becomes an empty object and the second holds just b.
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&holder, info, false), R"({"other":0,"pairs":[{},{"b":5}]})");
}

TEST(TyplexFixedArray, SchemaEntryNamesTheElementAndTheCount) {
    picojson::value root;
    // Writing the array's schema also adds an entry for its element type, so a reader of the
    // result can resolve innerType.
    ArrayOf<tat::Vec3>().SerializeTypeInfo(root);
    ASSERT_TRUE(root.contains("float"));
    const picojson::value& entry = root.get("typlex_array_test::Vec3");
    // The id is formatted at run time from the description, so the expected text does not hardcode
    // a hash. The size of 12 is three floats of four bytes.
    EXPECT_EQ(entry.serialize(),
              R"({"alignment":4,"canResize":false,"coreType":"CT_array","innerType":"float","name":"Vec3",)"
              R"("nameWithNamespace":"typlex_array_test::Vec3","numElements":3,"sizeInBytes":12,"typeId":")" +
                  Typlex::detail::SchemaHex(ArrayOf<tat::Vec3>().typeId) + "\"}");
}

TEST(TyplexFixedArray, SmallestByteFormsBoundCounts) {
    // The smallest form of a string is its eight-byte length with no characters. An array adds its
    // own eight-byte count, so two strings need 8 + 2 * 8 = 24 bytes. Ranged contributes nothing
    // beyond its one array field, hence 20.
    const struct {
        const Typlex::TypeInfo& type;
        uint64_t bytes;
    } cases[] = {
        {Float(), 4},
        {*Typlex::GetPrimitiveInfo(Typlex::CT_bool), 1},
        {*TyplexTypeTraits<tat::Color>::GetTypeInfo(), 4},
        {*TyplexTypeTraits<std::string>::GetTypeInfo(), 8},
        {ArrayOf<tat::Vec3>(), 8 + 12},
        {ArrayOf<tat::Texts>(), 8 + 2 * 8},
        {*TyplexTypeTraits<tat::Pair>::GetTypeInfo(), sizeof(tat::Pair)},
        // the skipped text adds nothing
        {*TyplexTypeTraits<tat::Quiet>::GetTypeInfo(), 4},
        {*TyplexTypeTraits<tat::Ranged>::GetTypeInfo(), 20},
    };
    for (const auto& c : cases) EXPECT_EQ(Typlex::detail::MinByteFormSize(c.type), c.bytes) << c.type.nameWithNamespace;
}

}  // namespace array_type_info_test
